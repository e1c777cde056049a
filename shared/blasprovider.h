// The CBLAS provider of the dense product and the lock that the serial
// OpenBLAS build needs; internal to each library that compiles shared/.
#pragma once

#include <cblas.h>

#include <cstddef>

#include "platform/forkgate.h"

namespace orvane::detail {

using CblasDgemm = decltype(&cblas_dgemm);

// What openblas_get_parallel() reports of OpenBLAS's build; kNotOpenBlas for
// another provider.
enum BlasBuild : int { kNotOpenBlas = -1, kSerialBuild = 0, kPthreadsBuild = 1, kOpenMpBuild = 2 };

struct CblasProvider {
  CblasDgemm dgemm;
  int build;
  // OpenBLAS's serial build: no two calls may run at the same time.
  bool serial() const { return build == kSerialBuild; }
};

// The provider that the process has (the library's or the program's link),
// or else the first of names that loads and has cblas_dgemm, kept loaded.
// Throws OvException when there is none.
CblasProvider findCblasProvider(const char* const* names, std::size_t count);

// findCblasProvider over the system's names, once, on first use; the first
// use also registers the library's fork handlers (those of the fork gate and
// of the BLAS lock), after the BLAS that it found was loaded.
const CblasProvider& cblasProvider();

// Products of m x k by k x n with m n k up to this run on the calling thread
// alone in each OpenBLAS build, whatever the thread counts: OpenBLAS splits a
// product only above 65536 times its build's multithreading threshold for
// gemm, a whole number of at least 1 (4 in Debian's builds).
constexpr double kProductAloneVolume = 65536.0;

inline bool productRunsAlone(const CblasProvider& provider, std::size_t m, std::size_t n, std::size_t k) {
  return provider.build != kNotOpenBlas &&
         static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k) <= kProductAloneVolume;
}

// Holds the library's BLAS lock for its scope when the process's BLAS is
// OpenBLAS's serial build, and nothing otherwise. The lock is innermost: no
// other lock is taken while it is held.
class SerialBlasSection {
 public:
  explicit SerialBlasSection(bool serial);
  ~SerialBlasSection();
  SerialBlasSection(const SerialBlasSection&) = delete;
  SerialBlasSection& operator=(const SerialBlasSection&) = delete;

 private:
  bool locked_;
};

// A call that reaches the BLAS and that a fork must not cut in two (a
// factorisation, a solve, a product that OpenBLAS may split for its threads):
// counted in the library's fork gate for its scope, which a fork waits to see
// empty, and holding the BLAS lock in the serial build.
class BlasCall {
 public:
  BlasCall() : BlasCall(cblasProvider()) {}
  explicit BlasCall(const CblasProvider& provider) : serial_(provider.serial()) {}
  BlasCall(const BlasCall&) = delete;
  BlasCall& operator=(const BlasCall&) = delete;

 private:
  platform::ForkGateScope gate_;
  SerialBlasSection serial_;
};

}  // namespace orvane::detail
