// The calling-thread wrapper: the only source of the library compiled with
// OpenMP, against the same runtime (GCC's libgomp) that CHOLMOD uses.
#include "sparsesolver/callingthread.h"

#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fenmark {
namespace detail {

// CHOLMOD asks for a fixed 4 threads in some loops of the supernodal
// factorisation. They gain nothing on the matrices this library sees, and
// cost many times the work when the cores are busy with other processes or
// when several callers factorise at once. A host teams region of one team
// runs on this thread and lowers the thread limit of the regions nested in it
// to 1, without touching any other thread's or the process's settings.
#ifdef _OPENMP
void runOnCallingThread(void (*body)(void*), void* context) {
  if (omp_get_level() != 0 || omp_get_num_teams() != 1) {
    body(context);
    return;
  }
  // An exception must not leave the OpenMP region: it is carried out of it.
  std::exception_ptr failure;
#pragma omp teams num_teams(1) thread_limit(1)
  {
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
