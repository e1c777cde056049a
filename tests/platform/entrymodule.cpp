// A loadable module whose entry point appends each call to the file named by
// PLATFORM_ENTRY_LOG, one line per call: reason, reserved non-null, handle.
#include <cstdio>
#include <cstdlib>

#include "platform/module.h"

namespace {

int entryPoint(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  const char* path = std::getenv("PLATFORM_ENTRY_LOG");
  if (path == nullptr) return 1;
  if (FILE* log = std::fopen(path, "a")) {
    std::fprintf(log, "%lu %d %p\n", reason, reserved != nullptr ? 1 : 0, module);
    std::fclose(log);
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(entryPoint)

// The module's own file name, as the library asks for it.
extern "C" __attribute__((visibility("default"))) std::size_t entryModuleFileName(char* buffer,
                                                                                  std::size_t size) {
  return platform::moduleFileName(platform::moduleOf(reinterpret_cast<const void*>(&entryModuleFileName)),
                                  buffer, size);
}
