// The version record, termination and the entry point of fenmark64.
#include "sparsesolver/libraryservices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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
  if (openblas_get_num_threads() !=
      detail::blasOwnThreadCount(openblas_get_num_procs(), openblas_get_config())) {
    return false;
  }
  openblas_set_num_threads(1);
  return true;
}

[[maybe_unused]] const bool blasThreadsLimited = limitBlasThreads();

}  // namespace

namespace {

// Called on load (reason 1) and on unload (reason 0; reserved null while the
// process goes on, not null at process exit). Never fails a load.
int fenmarkMain(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  detail::moduleHandle = module;
  if (reason == platform::kProcessAttach) {
    detail::libraryAttached = true;
  } else if (reason == platform::kProcessDetach && reserved == nullptr) {
    terminate();
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(fenmarkMain)

}  // namespace fenmark
