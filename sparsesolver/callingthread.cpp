// The calling-thread wrapper: the only source of the library compiled with
// OpenMP, against the same runtime (GCC's libgomp) that CHOLMOD and OpenBLAS's
// OpenMP build use.
#include "sparsesolver/callingthread.h"

#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fenmark {
namespace detail {

// CHOLMOD asks for a fixed 4 threads in some loops of the supernodal
// factorisation. They gain nothing on the matrices this library sees, and
// cost many times the work when the cores are busy or when several callers
// factorise at once; nested in a host's region of one thread they would be
// the first active level and get their 4 threads too.
//
// OpenBLAS's OpenMP build splits a call for the caller's OpenMP thread count
// and waits for every part in a region of its own; where the host's settings
// give that region fewer threads (OMP_DYNAMIC, OMP_THREAD_LIMIT,
// OMP_MAX_ACTIVE_LEVELS=0) the parts run one after another and the first
// waits forever for the next. It runs a call alone, and leaves its
// process-wide count untouched, when the caller's count is 1 (it resets that
// count to the caller's only when the caller's is above 1; that reset is why
// lowering the process-wide count would race with the host's own calls).
//
// So the work runs in a region of one thread: it starts no thread (nothing
// for a fork to lose, a thread limit of 1 is kept), and its implicit task has
// its own thread count and maximum of active levels (libgomp keeps both per
// task), set here to 1 and 0. Every BLAS call then runs alone and every
// region nested in the work gets the calling thread alone, at the top level
// as inside any region of the host's; the host's task keeps its values.
#ifdef _OPENMP
void runOnCallingThread(void (*body)(void*), void* context) {
  // An exception must not leave the OpenMP region: it is carried out of it.
  std::exception_ptr failure;
#pragma omp parallel num_threads(1)
  {
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
    try {
      body(context);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}
#else
// A build without OpenMP (clang's fuzzing build) leaves CHOLMOD's regions as
// CHOLMOD sets them.
void runOnCallingThread(void (*body)(void*), void* context) { body(context); }
#endif

}  // namespace detail
}  // namespace fenmark
