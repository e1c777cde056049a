// The calling-thread wrapper: the only source of the library compiled with
// OpenMP, against the same runtime (GCC's libgomp) that CHOLMOD and OpenBLAS's
// OpenMP build use.
#include "sparsesolver/callingthread.h"

#include <exception>

#ifdef _OPENMP
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <vector>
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
namespace {

// Under a binding setting (OMP_PROC_BIND, OMP_PLACES, GOMP_CPU_AFFINITY)
// libgomp binds a thread to the first place the first time that thread opens
// a region, whatever CPUs it had: a host's thread would come back from its
// first call on one CPU, with every other such thread, for good. Later
// regions, nested ones included, leave the opening thread's mask alone, and so
// do the end of a region and a region's proc_bind clause. The first call on
// each thread therefore puts back the mask the thread had, first thing inside
// its region, and the work runs on it too. libgomp then takes the thread for
// placed, and a region that the host opens on it later leaves it on its CPUs.
// libgomp offers no query that tells whether a thread is placed without
// placing it (omp_get_place_num places the thread it asks for), hence a flag
// of our own.
thread_local bool placementSettled = false;

// The machine's configured processors; the C library reads them from the
// file system at every query, which costs more than the rest of a first call.
int configuredCpus() {
  static const int count = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
  return count;
}

// A CPU set sized for the machine's configured processors.
class CpuSet {
 public:
  CpuSet()
      : count_(configuredCpus()),
        bytes_(CPU_ALLOC_SIZE(count_ > 0 ? count_ : 1)),
        set_(count_ > 0 ? CPU_ALLOC(count_) : nullptr) {
    if (set_ != nullptr) CPU_ZERO_S(bytes_, set_);
  }
  ~CpuSet() {
    if (set_ != nullptr) CPU_FREE(set_);
  }
  CpuSet(const CpuSet&) = delete;
  CpuSet& operator=(const CpuSet&) = delete;

  // False when the mask cannot be held (more CPUs than configured).
  bool readCallingThread() { return set_ != nullptr && sched_getaffinity(0, bytes_, set_) == 0; }
  void applyToCallingThread() const { sched_setaffinity(0, bytes_, set_); }
  void add(int cpu) {
    if (cpu >= 0 && cpu < count_) CPU_SET_S(static_cast<std::size_t>(cpu), bytes_, set_);
  }
  bool operator==(const CpuSet& other) const { return CPU_EQUAL_S(bytes_, set_, other.set_); }
  bool within(const CpuSet& other) const {
    for (int cpu = 0; cpu < count_; ++cpu) {
      const auto c = static_cast<std::size_t>(cpu);
      if (CPU_ISSET_S(c, bytes_, set_) && !CPU_ISSET_S(c, bytes_, other.set_)) return false;
    }
    return true;
  }

 private:
  int count_;
  std::size_t bytes_;
  cpu_set_t* set_;
};

// Inside the region: where libgomp has just bound the thread to its place,
// the mask the thread had before. A mask that is not libgomp's binding (the
// host's own, set from another thread meanwhile) stays.
void restoreAfterBinding(const CpuSet& before) {
  CpuSet now;
  if (!now.readCallingThread() || now == before) return;
  const int place = omp_get_place_num();
  if (place < 0) return;
  std::vector<int> cpus(static_cast<std::size_t>(omp_get_place_num_procs(place)));
  omp_get_place_proc_ids(place, cpus.data());
  CpuSet bound;
  for (const int cpu : cpus) bound.add(cpu);
  if (now.within(bound)) before.applyToCallingThread();
}

void runInRegion(void (*body)(void*), void* context, const CpuSet* maskBefore) {
  // An exception must not leave the OpenMP region: it is carried out of it.
  std::exception_ptr failure;
#pragma omp parallel num_threads(1)
  {
    try {
      if (maskBefore != nullptr) restoreAfterBinding(*maskBefore);
      omp_set_num_threads(1);
      omp_set_max_active_levels(0);
      body(context);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void runOnCallingThread(void (*body)(void*), void* context) {
  const bool firstCall = !placementSettled;
  placementSettled = true;
  // Without places libgomp binds no thread; the list is fixed when it loads.
  if (firstCall && omp_get_num_places() > 0) {
    CpuSet before;
    if (before.readCallingThread()) {
      runInRegion(body, context, &before);
      return;
    }
  }
  runInRegion(body, context, nullptr);
}
#else
// A build without OpenMP (clang's fuzzing build) leaves CHOLMOD's regions as
// CHOLMOD sets them.
void runOnCallingThread(void (*body)(void*), void* context) { body(context); }
#endif

}  // namespace detail
}  // namespace fenmark
