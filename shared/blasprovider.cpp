// The CBLAS provider: fenmark64 links OpenBLAS, so the weak references below
// bind to it; trovex64 links no BLAS (loading one starts its threads in every
// host), and finds one on its first product of 16 entries or more.
#include "shared/blasprovider.h"

#include <dlfcn.h>
#include <pthread.h>

#include <mutex>
#include <string>

#include "shared/ovexception.h"

#pragma weak cblas_dgemm
extern "C" int openblas_get_parallel(void) __attribute__((weak));

namespace orvane::detail {

namespace {

int blasBuild(int (*getParallel)(void)) { return getParallel != nullptr ? getParallel() : kNotOpenBlas; }

std::mutex& blasMutex() {
  static std::mutex mutex;
  return mutex;
}

void lockBlas() { blasMutex().lock(); }

// In the child too, the forking thread itself holds the lock.
void unlockBlas() { blasMutex().unlock(); }

// Prepare handlers run in the reverse order of registration: the gate closes
// first and waits for the library's calls in progress, then the lock is taken
// (a product that runs alone holds it outside the gate), and only then do the
// BLAS's own handlers run, registered when it was loaded. The BLAS lock is
// taken whatever the build: it is free outside the serial one.
void installForkHandlers() {
  pthread_atfork(lockBlas, unlockBlas, unlockBlas);
  platform::installForkGate();
}

}  // namespace

CblasProvider findCblasProvider(const char* const* names, std::size_t count) {
  if (&cblas_dgemm != nullptr) return CblasProvider{&cblas_dgemm, blasBuild(&openblas_get_parallel)};
  for (std::size_t i = 0; i < count; ++i) {
    void* handle = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    void* dgemm = dlsym(handle, "cblas_dgemm");
    if (dgemm == nullptr) {
      dlclose(handle);
      continue;
    }
    // Kept loaded for the rest of the process: products may come at any time.
    auto getParallel = reinterpret_cast<int (*)(void)>(dlsym(handle, "openblas_get_parallel"));
    return CblasProvider{reinterpret_cast<CblasDgemm>(dgemm), blasBuild(getParallel)};
  }
  std::string reason = "no CBLAS provider with cblas_dgemm could be loaded (tried";
  for (std::size_t i = 0; i < count; ++i) reason += std::string(" ") + names[i];
  reason += ")";
  throwOvException("orvane::Matrix::setGemmProductOf ", reason.c_str());
}

const CblasProvider& cblasProvider() {
  // OpenBLAS's own library first, which fenmark64 links; then the system's
  // BLAS and CBLAS, which carry cblas_dgemm on Debian.
  static const char* const kNames[] = {"libopenblas.so.0", "libblas.so.3", "libcblas.so.3"};
  static const CblasProvider provider = [] {
    const CblasProvider found = findCblasProvider(kNames, sizeof kNames / sizeof kNames[0]);
    installForkHandlers();
    return found;
  }();
  return provider;
}

SerialBlasSection::SerialBlasSection(bool serial) : locked_(serial) {
  if (locked_) blasMutex().lock();
}

SerialBlasSection::~SerialBlasSection() {
  if (locked_) blasMutex().unlock();
}

}  // namespace orvane::detail
