// The library-wide state behind fenmark64's library services; internal to the
// library and its tests.
#pragma once

namespace fenmark::detail {

// Set by the entry point and by terminate; nothing in the library reads them.
extern void* moduleHandle;
extern bool libraryAttached;
extern bool libraryTerminated;

// Whether the environment, read through lookup, names a thread count for
// OpenBLAS: a value of OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or
// OMP_NUM_THREADS that starts with a positive integer. On load the library
// keeps OpenBLAS to one thread unless it does.
bool blasThreadsNamed(const char* (*lookup)(const char* name));

}  // namespace fenmark::detail
