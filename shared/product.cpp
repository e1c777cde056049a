// Dense product of namespace orvane: the CBLAS provider from 16 output entries on,
// below it the library's own kernel, whose paths all give the same fused
// multiply-add chain C(i, j) = fma(a(i, K-1), b(K-1, j), ... fma(a(i, 0), b(0, j), 0.0)).
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "shared/blasprovider.h"
#include "shared/densekernels.h"
#include "shared/matrix.h"

namespace orvane {

namespace detail {

namespace {

CpuFeatures probeCpu() {
  CpuFeatures features{false, false};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    return features;
  }
  features.sse3 = (ecx & bit_SSE3) != 0;
  const unsigned needed = bit_FMA | bit_AVX | bit_OSXSAVE;
  if ((ecx & needed) == needed) {
    // XCR0 bits 1 and 2: the operating system saves the SSE and AVX state, so
    // VEX-encoded instructions may run.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    features.fma = (lo & 0x6u) == 0x6u;
  }
  return features;
}

// Two-lane steps with the processor's fused multiply-add. Not forced inline: the
// kernel template below is instantiated without the target, and these calls are
// inlined once the template lands in the function that has it.
struct FmaLanes {
  __attribute__((target("avx,fma"))) static __m128d step(__m128d a, __m128d b, __m128d s) {
    return _mm_fmadd_pd(a, b, s);
  }
};

// The same steps one lane at a time, for processors without the instructions.
struct PortableLanes {
  static __m128d step(__m128d a, __m128d b, __m128d s) {
    const double lo = std::fma(_mm_cvtsd_f64(a), _mm_cvtsd_f64(b), _mm_cvtsd_f64(s));
    const double hi = std::fma(_mm_cvtsd_f64(_mm_unpackhi_pd(a, a)), _mm_cvtsd_f64(_mm_unpackhi_pd(b, b)),
                               _mm_cvtsd_f64(_mm_unpackhi_pd(s, s)));
    return _mm_set_pd(hi, lo);
  }
};

// C(i, j) for one entry, k four at a time and then one at a time; the sum lives
// at *out, stored after every step.
__attribute__((always_inline)) inline void columnAlone(double* out, const double* ai, const double* bj,
                                                       std::size_t bStride, std::size_t depth) {
  std::size_t k = 0;
  for (; k + 4 <= depth; k += 4) {
    *out = std::fma(ai[k], bj[k * bStride], *out);
    *out = std::fma(ai[k + 1], bj[(k + 1) * bStride], *out);
    *out = std::fma(ai[k + 2], bj[(k + 2) * bStride], *out);
    *out = std::fma(ai[k + 3], bj[(k + 3) * bStride], *out);
  }
  for (; k < depth; ++k) {
    *out = std::fma(ai[k], bj[k * bStride], *out);
  }
}

// Vector path: even strides and 16-byte aligned data put every pair of b and C
// entries that starts at an even column on a 16-byte boundary. Writes every entry
// of C and reads none.
template <class Lanes>
__attribute__((always_inline)) inline void vectorPath(Matrix& c, const Matrix& a, const Matrix& b) {
  const std::size_t m = c.rows, n = c.cols, depth = a.cols;
  for (std::size_t i = 0; i < m; ++i) {
    const double* ai = a.data + i * a.stride;
    double* ci = c.data + i * c.stride;
    std::size_t j = 0;
    for (; j + 12 <= n; j += 12) {
      __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
      for (std::size_t k = 0; k < depth; ++k) {
        const __m128d aik = _mm_set1_pd(ai[k]);
        const double* bk = b.data + k * b.stride + j;
        s0 = Lanes::step(aik, _mm_load_pd(bk), s0);
        s1 = Lanes::step(aik, _mm_load_pd(bk + 2), s1);
        s2 = Lanes::step(aik, _mm_load_pd(bk + 4), s2);
        s3 = Lanes::step(aik, _mm_load_pd(bk + 6), s3);
        s4 = Lanes::step(aik, _mm_load_pd(bk + 8), s4);
        s5 = Lanes::step(aik, _mm_load_pd(bk + 10), s5);
      }
      _mm_store_pd(ci + j, s0);
      _mm_store_pd(ci + j + 2, s1);
      _mm_store_pd(ci + j + 4, s2);
      _mm_store_pd(ci + j + 6, s3);
      _mm_store_pd(ci + j + 8, s4);
      _mm_store_pd(ci + j + 10, s5);
    }
    for (; j + 4 <= n; j += 4) {
      __m128d s0 = _mm_setzero_pd(), s1 = s0;
      for (std::size_t k = 0; k < depth; ++k) {
        const __m128d aik = _mm_set1_pd(ai[k]);
        const double* bk = b.data + k * b.stride + j;
        s0 = Lanes::step(aik, _mm_load_pd(bk), s0);
        s1 = Lanes::step(aik, _mm_load_pd(bk + 2), s1);
      }
      _mm_store_pd(ci + j, s0);
      _mm_store_pd(ci + j + 2, s1);
    }
    for (; j < n; ++j) {
      double sum = 0.0;
      columnAlone(&sum, ai, b.data + j, b.stride, depth);
      ci[j] = sum;
    }
  }
}

// Scalar path: C is zeroed and then accumulated in place, in strips of five
// columns for a full row of 15, every other column alone.
__attribute__((always_inline)) inline void scalarPath(Matrix& c, const Matrix& a, const Matrix& b) {
  OvMatrix_setZero(&c);
  const std::size_t m = c.rows, n = c.cols, depth = a.cols;
  std::size_t firstAlone = 0;
  if (n >= 15) {
    firstAlone = n / 5 * 5;
    for (std::size_t j = 0; j < firstAlone; j += 5) {
      for (std::size_t i = 0; i < m; ++i) {
        const double* ai = a.data + i * a.stride;
        double* cij = c.data + i * c.stride + j;
        for (std::size_t k = 0; k < depth; ++k) {
          const double aik = ai[k];
          const double* bk = b.data + k * b.stride + j;
          cij[0] = std::fma(aik, bk[0], cij[0]);
          cij[1] = std::fma(aik, bk[1], cij[1]);
          cij[2] = std::fma(aik, bk[2], cij[2]);
          cij[3] = std::fma(aik, bk[3], cij[3]);
          cij[4] = std::fma(aik, bk[4], cij[4]);
        }
      }
    }
  }
  for (std::size_t j = firstAlone; j < n; ++j) {
    for (std::size_t i = 0; i < m; ++i) {
      columnAlone(c.data + i * c.stride + j, a.data + i * a.stride, b.data + j, b.stride, depth);
    }
  }
}

// Inside these two, std::fma compiles to the processor's instruction.
__attribute__((target("avx,fma"))) void vectorPathFma(Matrix& c, const Matrix& a, const Matrix& b) {
  vectorPath<FmaLanes>(c, a, b);
}

__attribute__((target("avx,fma"))) void scalarPathFma(Matrix& c, const Matrix& a, const Matrix& b) {
  scalarPath(c, a, b);
}

void vectorPathPortable(Matrix& c, const Matrix& a, const Matrix& b) { vectorPath<PortableLanes>(c, a, b); }

void scalarPathPortable(Matrix& c, const Matrix& a, const Matrix& b) { scalarPath(c, a, b); }

bool aligned16(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// The provider refuses leading dimensions below max(1, columns) even for a
// matrix it never reads (an empty one has stride 0); the smallest legal value is
// passed then, which changes nothing for a matrix that has entries.
int leadingDimension(const Matrix& m) {
  return static_cast<int>(std::max<std::size_t>({m.stride, m.cols, 1}));
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = probeCpu();
  return features;
}

SmallProductPath smallProductPath(const Matrix& c, const Matrix& a, const Matrix& b) {
  if (c.stride % 2 != 0 || a.stride % 2 != 0 || b.stride % 2 != 0) {
    return SmallProductPath::Scalar;
  }
  if (!aligned16(c.data) || !aligned16(a.data) || !aligned16(b.data)) {
    return SmallProductPath::Scalar;
  }
  return cpuFeatures().sse3 ? SmallProductPath::Vector : SmallProductPath::Scalar;
}

void smallProduct(Matrix& c, const Matrix& a, const Matrix& b, SmallProductPath path, bool fmaInstructions) {
  if (c.rows == 0 || c.cols == 0) {
    return;
  }
  if (path == SmallProductPath::Vector) {
    fmaInstructions ? vectorPathFma(c, a, b) : vectorPathPortable(c, a, b);
  } else {
    fmaInstructions ? scalarPathFma(c, a, b) : scalarPathPortable(c, a, b);
  }
}

}  // namespace detail

void Matrix::setProductOf(const Matrix& a, const Matrix& b) {
  if (static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) >= 16) {
    setGemmProductOf(a, b);
  } else {
    setSmallProductOf(a, b);
  }
}

}  // namespace orvane

// fenmark64's calling-thread wrapper (sparsesolver/callingthread.cpp); the
// plug-in has none, and the reference stays null there.
namespace fenmark::detail {
void runOnCallingThread(void (*body)(void*), void* context) __attribute__((weak, visibility("hidden")));
}  // namespace fenmark::detail

namespace orvane {

namespace {

// In fenmark64, a product that OpenBLAS's OpenMP build may split runs on the
// calling thread as the solver's BLAS calls do (that build then runs it alone,
// whatever the host's OpenMP settings); the plug-in calls the provider as it is.
template <class Call>
void onCallingThread(Call&& call) {
  if (&fenmark::detail::runOnCallingThread == nullptr) {
    call();
    return;
  }
  using Callable = std::remove_reference_t<Call>;
  fenmark::detail::runOnCallingThread([](void* context) { (*static_cast<Callable*>(context))(); }, &call);
}

}  // namespace

void Matrix::setGemmProductOf(const Matrix& a, const Matrix& b) {
  // An empty product never reaches the provider, which refuses the leading
  // dimension of an empty matrix (stored 0 x 0) with a message on the output.
  // The result has C's size, as in the kernel: no entry to write, or, with an
  // operand without entries, an inner count of 0 and every entry 0.0.
  if (rows == 0 || cols == 0) return;
  if (a.rows == 0 || a.cols == 0 || b.rows == 0 || b.cols == 0) {
    OvMatrix_setZero(this);
    return;
  }
  const detail::CblasProvider& provider = detail::cblasProvider();
  auto call = [&] {
    provider.dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(a.rows),
                   static_cast<int>(b.cols), static_cast<int>(a.cols), 1.0, a.data,
                   detail::leadingDimension(a), b.data, detail::leadingDimension(b), 0.0, data,
                   detail::leadingDimension(*this));
  };
  // A product that OpenBLAS runs alone costs no more than the plain call: it
  // starts no region and waits for no thread, so a fork cannot cut it in two
  // (the serial build's fork handler takes the lock that it holds).
  if (detail::productRunsAlone(provider, a.rows, b.cols, a.cols)) {
    const detail::SerialBlasSection section(provider.serial());
    call();
    return;
  }
  const detail::BlasCall blas(provider);
  if (provider.build == detail::kSerialBuild || provider.build == detail::kPthreadsBuild) {
    call();
  } else {
    onCallingThread(call);
  }
}

void Matrix::setSmallProductOf(const Matrix& a, const Matrix& b) {
  detail::smallProduct(*this, a, b, detail::smallProductPath(*this, a, b), detail::cpuFeatures().fma);
}

}  // namespace orvane
