// What the consumer programs share: the reporting of their checks and the
// README's trovex64 example, which loads the plug-in by path as a host loads it
// and drives its C interface.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "orvanedeviceapi/src/trovex.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "ovtypes/ovtime.h"

namespace example {

inline int failures = 0;

inline void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

// trovex64: loaded by path as a host loads it, driven through its C functions.
inline void loadTrovex(const char* path) {
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  check(plugin != nullptr, "trovex64 loads");
  if (plugin == nullptr) {
    std::printf("%s\n", dlerror());
    return;
  }
  auto txVersion = reinterpret_cast<void (*)(OvVersion*)>(dlsym(plugin, "txVersion"));
  auto txDefaultLogFileName = reinterpret_cast<const char* (*)()>(dlsym(plugin, "txDefaultLogFileName"));
  auto construct = reinterpret_cast<Trovex* (*)(uint8_t, uint8_t, double)>(dlsym(plugin, "Trovex_construct"));
  auto destruct = reinterpret_cast<void (*)(Trovex*)>(dlsym(plugin, "Trovex_destruct"));
  auto txTerminate = reinterpret_cast<void (*)()>(dlsym(plugin, "txTerminate"));
  check(txVersion && txDefaultLogFileName && construct && destruct && txTerminate,
        "trovex64 has its C interface");
  if (txVersion && txDefaultLogFileName && construct && destruct && txTerminate) {
    OvVersion version{};
    txVersion(&version);
    check(version.major == 2022 && version.minor == 1 && version.build == 345, "trovex64 2022.1.0 build 345");
    check(std::strcmp(OvString_c_str(&version.extra), "built on 2023-06-13") == 0, "trovex64 build date");
    check(std::strcmp(txDefaultLogFileName(), "quillet.log") == 0, "trovex64 journal name");
    Trovex* processor = construct(16, 0, 100.0);
    check(processor != nullptr, "trovex64 makes a processor for 100 Hz");
    destruct(processor);
    txTerminate();
  }
  check(dlclose(plugin) == 0, "trovex64 unloads");
}

}  // namespace example
