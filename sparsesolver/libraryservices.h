// Library-level services of fenmark64: the version record and termination.
#pragma once

#include "ovtypes/ovtime.h"
#include "sparsesolver/fenmarkexport.h"

namespace fenmark {

// 1.0.0, build 345, repository version 124107, "built on 2023-06-13"; each
// call gives an independent record. Throws std::bad_alloc when the text
// cannot be copied.
FENMARK_API OvVersion getDllVersion();

// Records that the library was terminated; it stays fully usable.
FENMARK_API void terminate();

namespace detail {

// Set by the entry point and by terminate; nothing in the library reads them.
extern void* moduleHandle;
extern bool libraryAttached;
extern bool libraryTerminated;

// Whether the environment, read through lookup, names a thread count for
// OpenBLAS: a value of OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or
// OMP_NUM_THREADS that starts with a positive integer. On load the library
// keeps OpenBLAS to one thread unless it does.
bool blasThreadsNamed(const char* (*lookup)(const char* name));

}  // namespace detail

}  // namespace fenmark
