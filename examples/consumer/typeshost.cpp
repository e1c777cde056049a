// A C++ host of the plug-in that links the types library alone, as the kit's
// device interface layer does: it uses the C++ faces of the records and
// OvException, which the types library defines, runs the trovex64 example of
// consumer.cpp, loading the plug-in with dlopen, and catches by its type an
// OvException that the plug-in lets through. With --count-threads it only loads and unloads the
// plug-in and checks that loading it started no thread in the process.
// Exit status 0 when every result is right, 1 otherwise.
// Arguments: [--count-threads] [the plug-in's file (default: the one the build recorded)].
#include <dirent.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovdatapacket.h"
#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"
#include "shared/ovexception.h"
#include "trovexexample.h"

namespace {

using example::check;

void useStringFaces() {
  const OvString empty;
  check(OvString_empty(&empty) != 0 && empty.descriptor == &g_ovStringDescriptor, "OvString() is empty");
  const OvString name("fenmark::Solver ");
  OvString message(name);
  message.append(OvString("failed")).append(OvString(""));
  check(std::strcmp(OvString_c_str(&message), "fenmark::Solver failed") == 0 && message.data != name.data,
        "OvString copies and appends");
  check(std::strcmp(OvString_c_str(&name), "fenmark::Solver ") == 0, "OvString copy leaves its source");
  OvVersion version{};
  check(OvString_empty(&version.extra) != 0, "OvVersion version{} holds an empty string");
}

void useMatrixFaces() {
  const OvMatrix owned(2, 3);
  check(owned.data != nullptr && owned.rows == 2 && owned.cols == 3 && owned.stride == 3 &&
            (owned.flags & OV_FLAG_OWNS_DATA) != 0,
        "OvMatrix(2, 3) owns storage of stride 3");
  const OvMatrix none(0, 5);
  check(none.data == nullptr && none.rows == 0 && none.cols == 0 && none.flags == 0,
        "OvMatrix(0, 5) is empty");

  double storage[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  {
    const OvMatrix view(2, 2, 3, storage + 1, 0);
    check(view.data == storage + 1 && view.rows == 2 && view.cols == 2 && view.stride == 3 && view.flags == 0,
          "the view constructor stores its fields");
    const OvMatrix copy(view);
    check(copy.data != view.data && copy.stride == 2 && copy.data[0] == 2 && copy.data[1] == 3 &&
              copy.data[2] == 5 && copy.data[3] == 6,
          "OvMatrix copies a view into storage of its own");
  }
  check(storage[1] == 2 && storage[8] == 9, "destroying a view leaves its memory");

  const double values[3] = {3, 0, 4};
  OvVector v;
  OvVector_construct(&v, 3, values);
  check(v.data != nullptr && v.data != values && OvVector_cartesianLength(&v) == 5,
        "OvVector over owned storage");
}

// Trovex_processPacket lets the OvException of a conversion that fails (here a
// non-finite orientation increment) through to its C++ caller.
void catchPluginsException(const char* path) {
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  auto construct = reinterpret_cast<Trovex* (*)(uint8_t, uint8_t, double)>(dlsym(plugin, "Trovex_construct"));
  auto destruct = reinterpret_cast<void (*)(Trovex*)>(dlsym(plugin, "Trovex_destruct"));
  auto processPacket = reinterpret_cast<int (*)(Trovex*, OvDataPacket*)>(dlsym(plugin, "Trovex_processPacket"));
  check(plugin != nullptr && construct && destruct && processPacket, "trovex64 loads with its C interface");
  if (plugin == nullptr || !construct || !destruct || !processPacket) return;
  Trovex* processor = construct(16, 0, 100.0);
  OvDataPacket packet{};
  OvDataPacket_construct(&packet);
  OvSdiData sdi;
  sdi.dq[0] = NAN;
  OvDataPacket_setSdiData(&packet, &sdi);
  bool caught = false;
  try {
    processPacket(processor, &packet);
  } catch (const OvException& e) {
    caught = e.code == 256 && std::strcmp(e.what(), "orvane::Quaternion::toHelical non-finite input") == 0 &&
             &typeid(e) == &typeid(OvException);
  }
  check(caught, "the plug-in's OvException is caught by its type, the types library's");
  OvDataPacket_destruct(&packet);
  destruct(processor);
  check(dlclose(plugin) == 0, "trovex64 unloads");
}

std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

// A host loads the plug-in on its own thread, often before it starts any of
// its own: the load must not start threads behind its back.
void countThreadsOfLoad(const char* path) {
  const std::size_t before = threadCount();
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  const std::size_t after = threadCount();
  check(plugin != nullptr, "trovex64 loads");
  if (plugin == nullptr) {
    std::printf("%s\n", dlerror());
    return;
  }
  std::printf("threads: %zu before loading trovex64, %zu after\n", before, after);
  check(before >= 1 && after == before, "loading trovex64 starts no thread");
  check(dlclose(plugin) == 0, "trovex64 unloads");
}

}  // namespace

int main(int argc, char** argv) {
  const bool countThreads = argc > 1 && std::strcmp(argv[1], "--count-threads") == 0;
  const int first = countThreads ? 2 : 1;
  const char* plugin = argc > first ? argv[first] : TROVEX_PLUGIN;
  if (countThreads) {
    countThreadsOfLoad(plugin);
  } else {
    useStringFaces();
    useMatrixFaces();
    example::loadTrovex(plugin);
    catchPluginsException(plugin);
  }
  std::printf("%s\n", example::failures == 0 ? "typeshost: all results right" : "typeshost: WRONG RESULTS");
  return example::failures == 0 ? 0 : 1;
}
