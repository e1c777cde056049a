// Dense helpers of namespace orvane: transposes, resizing, sums, axpy and scans.
#include "shared/matrix.h"

#include <immintrin.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "shared/densekernels.h"
#include "shared/ovexception.h"

namespace orvane {

namespace {

// From this size on in both directions a transpose is split into quadrants: three
// pool tasks and the calling thread.
constexpr std::size_t kQuadrantSplit = 256;

bool mayResize(const Matrix& m) { return m.data == nullptr || (m.flags & OV_FLAG_OWNS_DATA) != 0; }

// New storage is built in a zeroed record that, after the exchange with the matrix
// being replaced, releases the old storage when it goes out of scope.
// OvMatrix_construct leaves the record without data when the heap refuses.
void constructOwned(Matrix& fresh, std::size_t rows, std::size_t cols) {
  OvMatrix_construct(&fresh, rows, cols, cols, nullptr, 0);
  if (fresh.data == nullptr) {
    throw std::bad_alloc();
  }
}

void assignOwned(Matrix& m, std::size_t rows, std::size_t cols) {
  OvMatrix_assign(&m, rows, cols, cols, nullptr, 0);
  if (m.data == nullptr && rows != 0 && cols != 0) {
    throw std::bad_alloc();
  }
}

// Single ascending steps, four to a round: every x[i] is read after y[i - 1] is
// written, as in the plain loop, so any overlap of the arrays gives its values.
__attribute__((always_inline)) inline void axpyAscending(double* y, const double* x, double alpha,
                                                         std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    y[i] = std::fma(alpha, x[i], y[i]);
    y[i + 1] = std::fma(alpha, x[i + 1], y[i + 1]);
    y[i + 2] = std::fma(alpha, x[i + 2], y[i + 2]);
    y[i + 3] = std::fma(alpha, x[i + 3], y[i + 3]);
  }
  for (; i < n; ++i) {
    y[i] = std::fma(alpha, x[i], y[i]);
  }
}

// x and y share their 16-byte phase, so x - y is an even number of entries: a pair
// y[i], y[i + 1] never reads x entries that it writes itself (unless x is y, where
// each lane reads only its own entry), and what it reads from earlier pairs is
// already written, as in the plain loop.
__attribute__((target("avx,fma"))) void axpyPairsFma(double* y, const double* x, double alpha,
                                                     std::size_t n) {
  std::size_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(y) % 16 != 0) {
    y[0] = std::fma(alpha, x[0], y[0]);
    i = 1;
  }
  const __m128d a = _mm_set1_pd(alpha);
  for (; i + 2 <= n; i += 2) {
    _mm_store_pd(y + i, _mm_fmadd_pd(a, _mm_load_pd(x + i), _mm_load_pd(y + i)));
  }
  if (i < n) {
    y[i] = std::fma(alpha, x[i], y[i]);
  }
}

// Only for arrays that do not overlap.
__attribute__((target("avx,fma"))) void axpyBlocksFma(double* y, const double* x, double alpha,
                                                      std::size_t n) {
  const __m256d a = _mm256_set1_pd(alpha);
  const std::size_t blocked = n / 16 * 16;
  for (std::size_t i = 0; i < blocked; i += 16) {
    _mm256_storeu_pd(y + i, _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
    _mm256_storeu_pd(y + i + 4, _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4)));
    _mm256_storeu_pd(y + i + 8, _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 8), _mm256_loadu_pd(y + i + 8)));
    _mm256_storeu_pd(y + i + 12,
                     _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + 12), _mm256_loadu_pd(y + i + 12)));
  }
  axpyAscending(y + blocked, x + blocked, alpha, n - blocked);
}

__attribute__((target("avx,fma"))) void axpyAscendingFma(double* y, const double* x, double alpha,
                                                         std::size_t n) {
  axpyAscending(y, x, alpha, n);
}

void axpyAscendingPortable(double* y, const double* x, double alpha, std::size_t n) {
  axpyAscending(y, x, alpha, n);
}

}  // namespace

namespace detail {

void axpy(double* y, const double* x, double alpha, std::size_t n, bool fmaInstructions) {
  const auto yAt = reinterpret_cast<std::uintptr_t>(y);
  const auto xAt = reinterpret_cast<std::uintptr_t>(x);
  const std::uintptr_t bytes = n * sizeof(double);
  // The pairs need whole entries at aligned addresses after at most one single step.
  if ((yAt - xAt) % 16 == 0 && n >= 6 && yAt % sizeof(double) == 0) {
    fmaInstructions ? axpyPairsFma(y, x, alpha, n) : axpyAscendingPortable(y, x, alpha, n);
  } else if (n >= 16 && (yAt + bytes <= xAt || xAt + bytes <= yAt)) {
    fmaInstructions ? axpyBlocksFma(y, x, alpha, n) : axpyAscendingPortable(y, x, alpha, n);
  } else {
    fmaInstructions ? axpyAscendingFma(y, x, alpha, n) : axpyAscendingPortable(y, x, alpha, n);
  }
}

namespace {

// Tiles of kTile x kTile keep the source's lines in the cache while each of them
// is read across; within a tile, pairs of rows and columns move as 2 x 2 blocks.
// Only loads, unpacks and stores: every value arrives bit for bit. Streaming
// stores bypass the cache, for destinations too large to stay in it; they need
// 16-byte aligned pairs, so every row start and even column must be aligned.
template <bool Streaming>
void transposeTiles(Matrix& d, const Matrix& s) {
  constexpr std::size_t kTile = 16;
  const std::size_t ds = d.stride, ss = s.stride;
  for (std::size_t i0 = 0; i0 < d.rows; i0 += kTile) {
    const std::size_t i1 = std::min(i0 + kTile, d.rows);
    for (std::size_t j0 = 0; j0 < d.cols; j0 += kTile) {
      const std::size_t j1 = std::min(j0 + kTile, d.cols);
      std::size_t i = i0;
      for (; i + 2 <= i1; i += 2) {
        double* d0 = d.data + i * ds;
        double* d1 = d0 + ds;
        const double* si = s.data + i;
        std::size_t j = j0;
        for (; j + 2 <= j1; j += 2) {
          const __m128d a = _mm_loadu_pd(si + j * ss);
          const __m128d b = _mm_loadu_pd(si + (j + 1) * ss);
          if constexpr (Streaming) {
            _mm_stream_pd(d0 + j, _mm_unpacklo_pd(a, b));
            _mm_stream_pd(d1 + j, _mm_unpackhi_pd(a, b));
          } else {
            _mm_storeu_pd(d0 + j, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(d1 + j, _mm_unpackhi_pd(a, b));
          }
        }
        for (; j < j1; ++j) {
          d0[j] = si[j * ss];
          d1[j] = si[j * ss + 1];
        }
      }
      for (; i < i1; ++i) {
        for (std::size_t j = j0; j < j1; ++j) {
          d.data[i * ds + j] = s.data[j * ss + i];
        }
      }
    }
  }
  if constexpr (Streaming) {
    // Streamed stores must be visible before another thread reads the quadrant.
    _mm_sfence();
  }
}

// From this span of destination memory on (rows times the row stride) a
// transpose streams its stores: the leaves of a matrix of 2048 x 2048 and more.
constexpr std::size_t kStreamingSpan = std::size_t{2} << 20;

}  // namespace

void transposeTiled(Matrix& d, const Matrix& s) {
  const bool aligned = reinterpret_cast<std::uintptr_t>(d.data) % 16 == 0 && d.stride % 2 == 0;
  if (aligned && d.rows * d.stride * sizeof(double) >= kStreamingSpan) {
    transposeTiles<true>(d, s);
  } else {
    transposeTiles<false>(d, s);
  }
}

}  // namespace detail

void axpy(double* y, const double* x, double alpha, std::size_t n) {
  detail::axpy(y, x, alpha, n, detail::cpuFeatures().fma);
}

namespace {

void transposeSplitOrTiled(Matrix& d, const Matrix& s);

// Transposes one quadrant on a pool task of Matrix::setTransposeOf.
struct TransposeQuadrantTask {
  const Matrix& source;
  Matrix& destination;
  void operator()() const { transposeSplitOrTiled(destination, source); }
};

// Three quadrants on pool tasks, the fourth on the calling thread.
void transposeQuadrants(Matrix& d, const Matrix& s) {
  const std::size_t r1 = d.rows / 2, r2 = d.rows - r1;
  const std::size_t c1 = d.cols / 2, c2 = d.cols - c1;
  Matrix dTopLeft(r1, c1, d.stride, d.data, 0);
  Matrix dBottomLeft(r2, c1, d.stride, d.data + r1 * d.stride, 0);
  Matrix dTopRight(r1, c2, d.stride, d.data + c1, 0);
  Matrix dBottomRight(r2, c2, d.stride, d.data + r1 * d.stride + c1, 0);
  const Matrix sTopLeft(c1, r1, s.stride, s.data, 0);
  const Matrix sBottomLeft(c1, r2, s.stride, s.data + r1, 0);
  const Matrix sTopRight(c2, r1, s.stride, s.data + c1 * s.stride, 0);
  const Matrix sBottomRight(c2, r2, s.stride, s.data + c1 * s.stride + r1, 0);
  // The tasks run on the shared pool rather than on a thread of their own each
  // (a new thread per task costs far more than a quadrant's transpose). A
  // task's failure is kept and rethrown in task order once all have finished,
  // as waiting on each task in turn would; the views outlive every task.
  const TransposeQuadrantTask tasks[3] = {
      {sTopLeft, dTopLeft}, {sBottomLeft, dBottomLeft}, {sTopRight, dTopRight}};
  std::exception_ptr failures[3];
  tbb::task_group group;
  try {
    for (int t = 0; t < 3; ++t) {
      group.run([&tasks, &failures, t] {
        try {
          tasks[t]();
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    }
    transposeSplitOrTiled(dBottomRight, sBottomRight);
  } catch (...) {
    group.wait();
    throw;
  }
  // A waiting thread carries other tasks of the same transpose meanwhile, so
  // nested splits cannot starve.
  group.wait();
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void transposeSplitOrTiled(Matrix& d, const Matrix& s) {
  if (d.rows >= kQuadrantSplit && d.cols >= kQuadrantSplit) {
    transposeQuadrants(d, s);
    return;
  }
  if ((d.rows == 1 || d.cols == 1) && d.cols == d.stride && s.stride == d.rows) {
    const std::size_t count = d.rows * d.cols;
    if (count != 0) {
      std::memcpy(d.data, s.data, count * sizeof(double));
    }
    return;
  }
  detail::transposeTiled(d, s);
}

}  // namespace

void Matrix::setTransposeOf(const Matrix& source) {
  if (rows >= kQuadrantSplit && cols >= kQuadrantSplit) {
    // The pool is the host's as well. Isolated, a thread that waits inside this
    // transpose (the caller, or a pool thread in a nested split) carries only
    // its tasks, never one of the host's, which might block on a lock that the
    // caller holds.
    tbb::this_task_arena::isolate([&] { transposeQuadrants(*this, source); });
    return;
  }
  transposeSplitOrTiled(*this, source);
}

void Matrix::setTransposeSelf() {
  const std::size_t r = rows, c = cols;
  if (r == c) {
    for (std::size_t i = 0; i < r; ++i) {
      for (std::size_t j = i + 1; j < c; ++j) {
        std::swap((*this)(i, j), (*this)(j, i));
      }
    }
    return;
  }
  if ((r == 1 || c == 1) && c == stride) {
    stride = r;
    rows = c;
    cols = r;
    return;
  }
  if (r == 0 || c == 0) {
    rows = c;
    cols = r;
    return;
  }
  if (!mayResize(*this)) {
    throwOvException("orvane::Matrix::setTransposeSelf ", "Resizing of this object is not allowed");
  }
  Matrix fresh(0, 0, 0, nullptr, 0);
  constructOwned(fresh, c, r);
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      fresh.data[OvMatrix_offset(&fresh, j, i)] = data[OvMatrix_offset(this, i, j)];
    }
  }
  OvMatrix_swap(&fresh, this);
}

void Matrix::changeSize(std::size_t newRows, std::size_t newCols) {
  if (newRows == rows && newCols == cols) {
    return;
  }
  if (data == nullptr) {
    assignOwned(*this, newRows, newCols);
    return;
  }
  if (!mayResize(*this)) {
    throwOvException("orvane::Matrix::changeSize ", "resizing of this object is not allowed");
  }
  if (rows == 0 || cols == 0) {
    assignOwned(*this, newRows, newCols);
    return;
  }
  Matrix fresh(0, 0, 0, nullptr, 0);
  if (newRows != 0 && newCols != 0) {
    constructOwned(fresh, newRows, newCols);
  }
  if (newRows > rows || newCols > cols) {
    OvMatrix_setZero(&fresh);
  }
  const std::size_t keptRows = std::min(rows, newRows), keptCols = std::min(cols, newCols);
  for (std::size_t i = 0; i < keptRows; ++i) {
    for (std::size_t j = 0; j < keptCols; ++j) {
      fresh.data[OvMatrix_offset(&fresh, i, j)] = data[OvMatrix_offset(this, i, j)];
    }
  }
  OvMatrix_swap(&fresh, this);
}

void Matrix::setSum(const Matrix& a, const Matrix& b) {
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      (*this)(i, j) = a(i, j) + b(i, j);
    }
  }
}

void Matrix::setSumTransposed(const Matrix& a, const Matrix& b, double scale) {
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      (*this)(i, j) = (a(i, j) + b(j, i)) * scale;
    }
  }
}

int64_t Matrix::countNonZeros() const {
  int64_t count = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = (*this)(i, j);
      // -0.0 compares equal to 0.0; NaN compares unequal but does not count.
      if (v != 0.0 && !std::isnan(v)) {
        ++count;
      }
    }
  }
  return count;
}

EntryPosition Matrix::findFirstInvalid(double tol) const {
  // A NaN tol fails tol > 0, so then only non-finite entries qualify.
  const bool bounded = tol > 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = (*this)(i, j);
      if (!std::isfinite(v) || (bounded && (v > tol || v < -tol))) {
        return EntryPosition{j, i, false};
      }
    }
  }
  return EntryPosition{~uint64_t{0}, ~uint64_t{0}, true};
}

void Vector::copyDiagonal(const Matrix& m) {
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = m.data[i * (m.stride + 1)];
  }
}

}  // namespace orvane
