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

// The processor count that OpenBLAS's pthreads build read when it was
// loaded: the processors configured, bounded by the widest affinity among the
// process's threads, which OpenBLAS's worker threads keep from then on however
// the host's threads are bound afterwards.
int blasLoadProcessors();

// The count that OpenBLAS's pthreads build takes by itself when the
// environment names none: one thread per processor, bounded by the
// MAX_THREADS that its configuration text (openblas_get_config) names. A
// different count on load is the host's, which the library keeps.
int blasOwnThreadCount(int processors, const char* config);

}  // namespace fenmark::detail
