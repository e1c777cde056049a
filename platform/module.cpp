// Module handles and file names over dladdr, and the load and unload hooks.
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Copies text with its zero into buffer when it fits; the header's contract.
std::size_t copyOut(const char* text, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t length = std::strlen(text);
  if (length + 1 > size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return length;
}

// The path of the file mapped at address, as the kernel resolved it when the
// object was mapped: absolute and free of links, whatever the current
// directory has become since.
bool mappedPath(const void* address, char* path, std::size_t size) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  const uintptr_t target = reinterpret_cast<uintptr_t>(address);
  bool found = false;
  char line[PATH_MAX + 256];
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    int pathStart = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &pathStart) < 2 ||
        pathStart == 0 || target < start || target >= end) {
      continue;
    }
    char* name = line + pathStart;
    name[std::strcspn(name, "\n")] = '\0';
    if (name[0] != '/') break;  // anonymous or pseudo mapping: no file
    found = copyOut(name, path, size) != 0;
  }
  std::fclose(maps);
  return found;
}

// Per module: each shared object links its own copy of this file.
constinit std::atomic<bool> g_processExiting{false};

void recordProcessExit() { g_processExiting.store(true); }

}  // namespace

ModuleHandle moduleOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::size_t moduleFileName(ModuleHandle module, char* buffer, std::size_t size) {
  char resolved[PATH_MAX];
  if (module == nullptr) {
    // The program itself, as the null handle means on the original platform.
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length <= 0) return copyOut("", buffer, size);
    resolved[length] = '\0';
    return copyOut(resolved, buffer, size);
  }
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fbase != module) return copyOut("", buffer, size);
  // A name given to dlopen as a relative path stays relative in dli_fname and
  // would resolve against the current directory of now, not of the load.
  const char* name = info.dli_fname;
  if (name != nullptr && name[0] == '/' && realpath(name, resolved) != nullptr) {
    return copyOut(resolved, buffer, size);
  }
  if (mappedPath(module, resolved, sizeof resolved)) return copyOut(resolved, buffer, size);
  return copyOut("", buffer, size);
}

bool keepLoaded(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  // The flag stays with the module after this handle is closed.
  void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

bool loadedWithProgram(ModuleHandle module, const void* exported) {
  Dl_info info{};
  if (module == nullptr || exported == nullptr || dladdr(exported, &info) == 0 || info.dli_sname == nullptr) {
    return false;
  }
  // The program's handle looks names up in the objects loaded with it, in order.
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (program == nullptr) return false;
  const void* found = dlsym(program, info.dli_sname);
  dlclose(program);
  return found != nullptr && moduleOf(found) == module;
}

namespace detail {

// At exit, the handlers that a dlopen'ed library registered with atexit run
// before the loader's destructors; on dlclose they run after them. The flag
// thus tells the destructor whether the process is ending.
void runAttach(EntryPoint entry, const void* anchor) {
  g_processExiting.store(false);
  std::atexit(recordProcessExit);
  entry(moduleOf(anchor), kProcessAttach, nullptr);
}

void runDetach(EntryPoint entry, const void* anchor) {
  void* reserved = g_processExiting.load() ? reinterpret_cast<void*>(1) : nullptr;
  entry(moduleOf(anchor), kProcessDetach, reserved);
}

}  // namespace detail

}  // namespace platform
