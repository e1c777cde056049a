// The version record, termination and the entry point of fenmark64.
#include "sparsesolver/libraryservices.h"

#include <dirent.h>
#include <limits.h>
#include <sched.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

#include "platform/module.h"
#include "shared/blasprovider.h"
#include "sparsesolver/fenmarkversion.h"
#include "sparsesolver/libraryservicesprivate.h"

extern "C" {
// OpenBLAS's own controls, present in its serial, pthreads and OpenMP builds.
int openblas_get_num_threads(void);
int openblas_get_num_procs(void);
char* openblas_get_config(void);
void openblas_set_num_threads(int threads);
}

namespace fenmark {

namespace detail {

void* moduleHandle = nullptr;
bool libraryAttached = false;
bool libraryTerminated = false;

}  // namespace detail

OvVersion getDllVersion() {
  const OvString text(FENMARK_VERSION_EXTRA);
  // The record's text is copy-constructed from the temporary, which throws
  // std::bad_alloc when the copy receives no storage.
  const int32_t major = FENMARK_VERSION_MAJOR;
  const int32_t minor = FENMARK_VERSION_MINOR;
  const int32_t revision = FENMARK_VERSION_REVISION;
  return OvVersion{major, minor, revision, FENMARK_VERSION_BUILD, FENMARK_VERSION_REPOSITORY, text};
}

void terminate() { detail::libraryTerminated = true; }

namespace detail {

bool blasThreadsNamed(const char* (*lookup)(const char* name)) {
  // The variables OpenBLAS reads, with its reading: a leading positive integer.
  for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
    const char* value = lookup(name);
    if (value != nullptr && std::atoi(value) > 0) return true;
  }
  return false;
}

int blasOwnThreadCount(int processors, const char* config) {
  constexpr const char* kMaximum = "MAX_THREADS=";
  const char* maximum = config == nullptr ? nullptr : std::strstr(config, kMaximum);
  const int bound = maximum == nullptr ? 0 : std::atoi(maximum + std::strlen(kMaximum));
  return bound > 0 ? std::min(processors, bound) : processors;
}

int blasLoadProcessors() {
  // OpenBLAS's reading on load: the processors configured, fewer when the
  // affinity allows fewer. Its worker threads start then and keep that
  // affinity, whatever the host or its OpenMP runtime binds afterwards (an
  // OMP_PROC_BIND or OMP_PLACES setting binds the main thread to one place
  // when libgomp is loaded), so the widest affinity among the process's
  // threads is the one that OpenBLAS read.
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (configured <= 0) return 1;
  const std::size_t setSize = CPU_ALLOC_SIZE(std::max<long>(configured, CPU_SETSIZE));
  cpu_set_t* set = CPU_ALLOC(std::max<long>(configured, CPU_SETSIZE));
  if (set == nullptr) return static_cast<int>(configured);
  int widest = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const int task = std::atoi(entry->d_name);
      // A thread that ended meanwhile is skipped.
      if (task > 0 && sched_getaffinity(task, setSize, set) == 0) {
        widest = std::max(widest, CPU_COUNT_S(setSize, set));
      }
    }
    closedir(tasks);
  }
  if (widest == 0 && sched_getaffinity(0, setSize, set) == 0) widest = CPU_COUNT_S(setSize, set);
  CPU_FREE(set);
  return widest > 0 && widest < configured ? widest : static_cast<int>(configured);
}

}  // namespace detail

namespace {

// CHOLMOD and UMFPACK call the BLAS on many small dense blocks, where threads
// cost far more than they gain (a factorisation of bcsstk16 takes about 60
// times as long on OpenBLAS's default of one thread per core), and a program
// that solves on threads of its own is better served by one BLAS thread per
// solve. OpenBLAS has no setting per thread, so the count is set for the
// process, once, when the library is loaded, and only where OpenBLAS chose it
// by itself: not when the environment names one, nor when the host set a
// count of its own before loading the library. The pthreads build is the only
// one where it matters (in the OpenMP build the call would also change the
// host's OpenMP thread count).
bool limitBlasThreads() {
  const auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
  if (orvane::detail::cblasProvider().build != orvane::detail::kPthreadsBuild ||
      detail::blasThreadsNamed(lookup)) {
    return false;
  }
  // OpenBLAS's own reading keeps the fewest processors it has seen, which a
  // binding after its load narrows; the threads' affinity keeps what it read.
  const int threads = openblas_get_num_threads();
  const char* config = openblas_get_config();
  if (threads != detail::blasOwnThreadCount(detail::blasLoadProcessors(), config) &&
      threads != detail::blasOwnThreadCount(openblas_get_num_procs(), config)) {
    return false;
  }
  openblas_set_num_threads(1);
  return true;
}

[[maybe_unused]] const bool blasThreadsLimited = limitBlasThreads();

}  // namespace

namespace {

// TBB's worker threads outlive the calls that start them (compress's parallel
// sort, the transpose), and libgomp's pool threads the regions that start
// them; a host that unloads the library while they exist would have them run
// unmapped code. Both runtimes therefore stay in memory for the rest of the
// process (whether they could be stopped is known only at the unload, too late
// to keep them), and an unload while the process goes on waits for TBB's
// workers to end (tbb::finalize), which also lets a worker leave the last
// instructions of a task of ours. TBB refuses that, without waiting, while the
// host's threads or scheduler handles still use its pool; the workers then
// stay, for the host. The handle is taken only then, so that a host's own
// finalize never finds one of ours.
void keepThreadRuntimesLoaded() {
  using Finalize = bool (*)(tbb::detail::d1::task_scheduler_handle&, std::intptr_t);
  const Finalize tbbFunction = &tbb::detail::r1::finalize;
  char tbbFile[PATH_MAX];
  if (platform::moduleFileName(platform::moduleOf(reinterpret_cast<const void*>(tbbFunction)), tbbFile,
                               sizeof tbbFile) != 0) {
    platform::keepLoaded(tbbFile);
  }
  // CHOLMOD's runtime, and the OpenMP OpenBLAS build's.
  platform::keepLoaded("libgomp.so.1");
}

// The process that loaded the library: a child that the host forked has
// none of its TBB workers, only the parent's record of them, which finalize
// would wait on for ever.
pid_t loadingProcess = 0;

// Whether the library came with the program at start-up, so that its unload
// hook runs only at process exit, though with a null reserved pointer.
bool unloadedOnlyAtExit = false;

void endTbbWorkers() {
  if (getpid() != loadingProcess) return;
  try {
    tbb::task_scheduler_handle handle{tbb::attach{}};
    (void)tbb::finalize(handle, std::nothrow);
  } catch (const std::exception&) {
    // No handle: the workers stay, asleep in TBB's code.
  }
}

// Called on load (reason 1) and on unload (reason 0; reserved null while the
// process goes on, not null at process exit). Never fails a load.
int fenmarkMain(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  detail::moduleHandle = module;
  if (reason == platform::kProcessAttach) {
    detail::libraryAttached = true;
    loadingProcess = getpid();
    unloadedOnlyAtExit = platform::loadedWithProgram(module, reinterpret_cast<const void*>(&getDllVersion));
    keepThreadRuntimesLoaded();
  } else if (reason == platform::kProcessDetach && reserved == nullptr) {
    // At exit no code goes away and TBB's workers end with the process, so
    // there is nothing to wait for; and finalize can wait there for ever: a
    // host's global_control that lifted TBB's parallelism above what its CPU
    // mask allows (OMP_PROC_BIND binds the main thread to one CPU) leaves
    // workers asleep in an arena when it ends, which TBB never wakes again.
    if (!unloadedOnlyAtExit) endTbbWorkers();
    terminate();
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(fenmarkMain)

}  // namespace fenmark
