// The calling-thread wrapper: the only source of the library compiled with
// OpenMP, against the same runtime (GCC's libgomp) that CHOLMOD uses.
#include "sparsesolver/callingthread.h"

#include <atomic>
#include <exception>

#include "shared/blasprovider.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fenmark {
namespace detail {

// CHOLMOD asks for a fixed 4 threads in some loops of the supernodal
// factorisation. They gain nothing on the matrices this library sees, and
// cost many times the work when the cores are busy with other processes or
// when several callers factorise at once. A host teams region of one team
// runs on this thread and lowers the thread limit of the regions nested in it,
// without touching any other thread's or the process's settings.
#ifdef _OPENMP
namespace {

// OpenBLAS's OpenMP build splits a call for the caller's OpenMP thread count
// and then waits for every part in a region of its own: under a thread limit
// of 1 the parts run one after another and the first waits forever for the
// next. It runs a call alone only inside an active parallel region, or with
// a process-wide count of 1, which the host may change at any time and which
// OpenBLAS itself resets for the whole process to the caller's OpenMP count
// (lowering that count here would change the host's BLAS, and race with its
// calls). That build therefore gets a region of two threads, the second idle,
// with a thread limit of 2 so that the regions nested in it still get one
// thread.
bool blasSplitsForOpenMp() { return orvane::detail::cblasProvider().build == orvane::detail::kOpenMpBuild; }

}  // namespace

void runOnCallingThread(void (*body)(void*), void* context) {
  if (omp_get_level() != 0 || omp_get_num_teams() != 1) {
    body(context);
    return;
  }
  // An exception must not leave the OpenMP region: it is carried out of it.
  std::exception_ptr failure;
  bool ran = false;
  const auto run = [&] {
    ran = true;
    try {
      body(context);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (blasSplitsForOpenMp()) {
    // The second thread sleeps until the work is done rather than spin in
    // the region's closing barrier meanwhile.
    std::atomic<bool> done{false};
#pragma omp teams num_teams(1) thread_limit(2)
#pragma omp parallel num_threads(2)
    {
      if (omp_get_thread_num() == 0) {
        if (omp_in_parallel()) run();
        done.store(true);
        done.notify_one();
      } else {
        done.wait(false);
      }
    }
  } else {
#pragma omp teams num_teams(1) thread_limit(1)
    run();
  }
  // A host whose settings give fewer threads (dynamic adjustment, a lower
  // process-wide limit) gets the work outside any region of ours, as it
  // would without this wrapper.
  if (!ran) {
    body(context);
    return;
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
