// The loaded module (shared object) that contains this code: its handle, its
// file name, and the entry point that the loader calls on load and unload.
#pragma once

#include <cstddef>

namespace platform {

using ModuleHandle = void*;

// The handle (base address) of the module that contains address.
ModuleHandle moduleOf(const void* address);
// Copies the absolute path of the module with its terminating zero into buffer
// and returns its length; 0 (and an empty buffer when size > 0) when unknown
// or when it does not fit.
std::size_t moduleFileName(ModuleHandle module, char* buffer, std::size_t size);

// Keeps the module that the process has already loaded under fileName (a
// path, or a name as the loader looks it up) in memory until the process
// ends, whoever unloads it; false when no such module is loaded.
bool keepLoaded(const char* fileName);

// Whether module came with the program at start-up (a dependency of the
// program or a preload) rather than from dlopen, told by exported, the address
// of a symbol that module exports: the program's scope then finds it there.
// Only meaningful on load: an object loaded with RTLD_GLOBAL joins that scope
// after its constructors. The loader never unloads such a module, so its
// unload hook runs only at process exit.
bool loadedWithProgram(ModuleHandle module, const void* exported);

// Entry point reasons, as the loader passes them.
constexpr unsigned long kProcessDetach = 0;
constexpr unsigned long kProcessAttach = 1;

// The module's entry point: handle, reason, reserved. On detach, reserved is
// null when the module is unloaded while the process goes on and not null when
// the process is ending.
using EntryPoint = int (*)(ModuleHandle module, unsigned long reason, void* reserved);

namespace detail {
void runAttach(EntryPoint entry, const void* anchor);
void runDetach(EntryPoint entry, const void* anchor);
}  // namespace detail

}  // namespace platform

// Placed once in a shared library: calls entry with kProcessAttach when the
// library is loaded and with kProcessDetach when it is unloaded or the process
// ends. Static objects that the entry point uses must be function-local
// statics, since the order of initialisers across files is not fixed. A library loaded as a start-up
// dependency of the program cannot tell process exit from unloading and sees a null reserved pointer.
#define PLATFORM_DLL_ENTRY(entry)                                                               \
  __attribute__((constructor)) static void platformModuleAttach() {                             \
    ::platform::detail::runAttach(entry, reinterpret_cast<const void*>(&platformModuleAttach)); \
  }                                                                                             \
  __attribute__((destructor)) static void platformModuleDetach() {                              \
    ::platform::detail::runDetach(entry, reinterpret_cast<const void*>(&platformModuleAttach)); \
  }
