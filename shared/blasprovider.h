// The CBLAS provider of the dense product and the lock that the serial
// OpenBLAS build needs; internal to each library that compiles shared/.
#pragma once

#include <cblas.h>

#include <cstddef>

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

// findCblasProvider over the system's names, once, on first use.
const CblasProvider& cblasProvider();

// Holds the library's BLAS lock for its scope when the process's BLAS is
// OpenBLAS's serial build, and nothing otherwise. The lock is innermost: no
// other lock is taken while it is held.
class SerialBlasSection {
 public:
  SerialBlasSection();
  explicit SerialBlasSection(bool serial);
  ~SerialBlasSection();
  SerialBlasSection(const SerialBlasSection&) = delete;
  SerialBlasSection& operator=(const SerialBlasSection&) = delete;

 private:
  bool locked_;
};

}  // namespace orvane::detail
