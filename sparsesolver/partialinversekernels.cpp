// The recurrence and the substitutions of the partial inverses, on std::fma
// or on the processor's fused multiply-add instructions (chosen at run time;
// the library itself is built for baseline x86-64).
#include "sparsesolver/partialinversekernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "shared/densekernels.h"

namespace fenmark::detail {

namespace {

using orvane::AlignedWork;
using orvane::alignedWork;

// Doubles set to +0 on a 64-byte boundary: a row of eight lanes is one cache line.
struct LineRelease {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using LaneWork = std::unique_ptr<double[], LineRelease>;

LaneWork laneWork(std::size_t count) {
  const std::size_t size = std::max<std::size_t>(count, 1);
  LaneWork work(static_cast<double*>(::operator new[](size * sizeof(double), std::align_val_t{64})));
  std::fill(work.get(), work.get() + size, 0.0);
  return work;
}

// Row i of L: the columns k with a stored (i, k), ascending, at
// column[start[i]] to column[start[i + 1] - 1].
struct FactorRows {
  AlignedWork<int> start;  // n + 1
  AlignedWork<int> column;
};

FactorRows rowsOf(const SparseMatrix& L) {
  const int n = L.cols;
  const int count = L.jc[n];
  FactorRows rows{alignedWork<int>(static_cast<std::size_t>(n) + 1), alignedWork<int>(count)};
  std::fill(rows.start.get(), rows.start.get() + n + 1, 0);
  for (int p = 0; p < count; ++p) ++rows.start[L.ir[p] + 1];
  for (int i = 0; i < n; ++i) rows.start[i + 1] += rows.start[i];
  auto next = alignedWork<int>(static_cast<std::size_t>(n));
  std::copy(rows.start.get(), rows.start.get() + n, next.get());
  for (int k = 0; k < n; ++k) {
    for (int p = L.jc[k]; p < L.jc[k + 1]; ++p) rows.column[next[L.ir[p]]++] = k;
  }
  return rows;
}

// Where the next (i, k) lies in L's arrays, per column k. The rows are taken
// in descending order, and so is each column's: from its last entry down.
AlignedWork<int> lastPositions(const SparseMatrix& L) {
  auto last = alignedWork<int>(static_cast<std::size_t>(L.cols));
  for (int k = 0; k < L.cols; ++k) last[k] = L.jc[k + 1] - 1;
  return last;
}

// Every column starts with its diagonal and ascends: then row i ends with
// (i, i), and a row's columns never lie above it.
bool isFactorPattern(const SparseMatrix& L) {
  for (int c = 0; c < L.cols; ++c) {
    if (L.jc[c] >= L.jc[c + 1] || L.ir[L.jc[c]] != c) return false;
    for (int p = L.jc[c] + 1; p < L.jc[c + 1]; ++p) {
      if (L.ir[p] <= L.ir[p - 1]) return false;
    }
  }
  return true;
}

// Sum over L's column k of v * w[r * stride], in storage order, one rounding per step.
__attribute__((always_inline)) inline double columnSum(const SparseMatrix& L, int k, const double* w,
                                                       std::size_t stride) {
  double g = 0.0;
  for (int q = L.jc[k]; q < L.jc[k + 1]; ++q) g = std::fma(L.x[q], w[L.ir[q] * stride], g);
  return g;
}

// The recurrence row after row. w holds Z(r, i) for the rows r > i of Z's
// column i, Z(i, i) and the Z(i, k) of row i found so far, and 0 elsewhere.
// Clearing only the places written since the last clear leaves w as a whole
// clear would: every other place already holds +0.
__attribute__((always_inline)) inline void recurrenceByRows(const SparseMatrix& L, double* z,
                                                            const FactorRows& rows, const double* dL) {
  const int n = L.cols;
  auto at = lastPositions(L);
  auto w = alignedWork<double>(static_cast<std::size_t>(n));
  std::fill(w.get(), w.get() + n, 0.0);
  std::vector<int> written;
  for (int i = n - 1; i >= 0; --i) {
    for (int p = rows.start[i + 1] - 1; p >= rows.start[i]; --p) {
      const int k = rows.column[p];
      const double dk = 1.0 / dL[k];
      double value;
      if (k == i) {
        for (int r : written) w[r] = 0.0;
        written.clear();
        for (int q = L.jc[i]; q < L.jc[i + 1]; ++q) {
          if (L.ir[q] > i) {
            w[L.ir[q]] = z[q];
            written.push_back(L.ir[q]);
          }
        }
        value = (dk - columnSum(L, i, w.get(), 1)) * dk;
      } else {
        value = -(columnSum(L, k, w.get(), 1) * dk);
      }
      z[at[k]--] = value;
      w[k] = value;
      written.push_back(k);
    }
  }
}

void recurrenceByRowsPortable(const SparseMatrix& L, double* z, const FactorRows& rows, const double* dL) {
  recurrenceByRows(L, z, rows, dL);
}

__attribute__((target("avx,fma"))) void recurrenceByRowsFma(const SparseMatrix& L, double* z,
                                                            const FactorRows& rows, const double* dL) {
  recurrenceByRows(L, z, rows, dL);
}

// The recurrence for 4 * kVectors consecutive rows at a time, row top - l in
// lane l, each lane with its own w (interleaved: w of lane l at r is
// W[r * lanes + l]). The group walks the union of its rows' columns in
// descending order. At column k every lane whose row has an entry (i, k) with
// k < i takes its sum over L's column k, all lanes in one pass; then the lane
// whose row is k (if any) fills its w from Z's column k, which now holds the
// entries just written by the lanes above, and takes its diagonal sum. Each
// lane thus sees the w that the row-by-row run has at the same step: a lane's
// w is written only at its own steps, and the entries of Z that it reads
// were written by rows above its own before it reads them. W is all +0
// between groups.
template <int kVectors>
__attribute__((target("avx,fma"))) void recurrenceInLanes(const SparseMatrix& L, double* z,
                                                          const FactorRows& rows, const double* dL) {
  constexpr int kLanes = 4 * kVectors;
  const int n = L.cols;
  LaneWork lanes = laneWork(static_cast<std::size_t>(n) * kLanes);
  double* const W = lanes.get();
  auto at = lastPositions(L);
  std::vector<int> touched;
  int head[kLanes], stop[kLanes];
  alignas(32) double g[kLanes];
  for (int top = n - 1; top >= 0; top -= kLanes) {
    const int count = std::min(kLanes, top + 1);
    for (int l = 0; l < count; ++l) {
      head[l] = rows.start[top - l + 1] - 1;  // the diagonal, last in the row
      stop[l] = rows.start[top - l];
    }
    touched.clear();
    for (;;) {
      int k = -1;
      for (int l = 0; l < count; ++l) {
        if (head[l] >= stop[l]) k = std::max(k, rows.column[head[l]]);
      }
      if (k < 0) break;
      const double dk = 1.0 / dL[k];
      const int own = top - k;  // the lane whose row is k, when it is in the group
      unsigned active = 0;
      for (int l = 0; l < count; ++l) {
        if (l != own && head[l] >= stop[l] && rows.column[head[l]] == k) active |= 1u << l;
      }
      if (active != 0) {
        __m256d sum[kVectors];
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) sum[v] = _mm256_setzero_pd();
        for (int q = L.jc[k]; q < L.jc[k + 1]; ++q) {
          const __m256d a = _mm256_broadcast_sd(L.x + q);
          const double* wr = W + static_cast<std::size_t>(L.ir[q]) * kLanes;
#pragma GCC unroll 8
          for (int v = 0; v < kVectors; ++v) sum[v] = _mm256_fmadd_pd(a, _mm256_load_pd(wr + 4 * v), sum[v]);
        }
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) _mm256_store_pd(g + 4 * v, sum[v]);
        double* const wk = W + static_cast<std::size_t>(k) * kLanes;
        for (int l = 0; l < count; ++l) {
          if ((active >> l & 1u) == 0) continue;
          const double value = -(g[l] * dk);
          z[at[k]--] = value;
          wk[l] = value;
          --head[l];
        }
        touched.push_back(k);
      }
      if (own < count && head[own] >= stop[own] && rows.column[head[own]] == k) {
        double* const w = W + own;
        for (int q = L.jc[k]; q < L.jc[k + 1]; ++q) {
          if (L.ir[q] > k) {
            w[static_cast<std::size_t>(L.ir[q]) * kLanes] = z[q];
            touched.push_back(L.ir[q]);
          }
        }
        const double value = (dk - columnSum(L, k, w, kLanes)) * dk;
        z[at[k]--] = value;
        w[static_cast<std::size_t>(k) * kLanes] = value;
        --head[own];
        touched.push_back(k);
      }
    }
    for (int r : touched) {
      std::fill(W + static_cast<std::size_t>(r) * kLanes, W + (r + 1) * std::size_t{kLanes}, 0.0);
    }
  }
}

constexpr int kSqrtVectors = 4;
constexpr std::size_t kSqrtLanes = 4 * kSqrtVectors;

// One row of a substitution, lane by lane: out = (start - the sum of
// row[j] * values[j] for from <= j < to, j ascending, one rounding per step)
// / row[diagonal], where values[j] is the row of lanes at values + j * lanes.
__attribute__((target("avx,fma"), always_inline)) inline void substituteRow(
    const double* start, const double* row, std::size_t from, std::size_t to, std::size_t diagonal,
    const double* values, double* out) {
  __m256d v[kSqrtVectors];
#pragma GCC unroll 8
  for (int t = 0; t < kSqrtVectors; ++t) v[t] = _mm256_load_pd(start + 4 * t);
  for (std::size_t j = from; j < to; ++j) {
    const __m256d a = _mm256_set1_pd(-row[j]);
    const double* vj = values + j * kSqrtLanes;
#pragma GCC unroll 8
    for (int t = 0; t < kSqrtVectors; ++t) v[t] = _mm256_fmadd_pd(a, _mm256_load_pd(vj + 4 * t), v[t]);
  }
  const __m256d pivot = _mm256_set1_pd(row[diagonal]);
#pragma GCC unroll 8
  for (int t = 0; t < kSqrtVectors; ++t) _mm256_store_pd(out + 4 * t, _mm256_div_pd(v[t], pivot));
}

// Sixteen columns at a time, column first + l in lane l: the forward
// substitution of the unit vector through Lt, then the back substitution
// through R down to row first, each sum as solveLowerTriangular and
// solveUpperTriangular take it.
__attribute__((target("avx,fma"))) void sqrtDiagonalInLanes(const OvMatrix& R, const OvMatrix& Lt, double* d,
                                                            std::size_t count) {
  const std::size_t n = R.cols;
  LaneWork yWork = laneWork(n * kSqrtLanes);
  LaneWork xWork = laneWork(n * kSqrtLanes);
  double* const y = yWork.get();
  double* const x = xWork.get();
  alignas(32) double e[kSqrtLanes];
  for (std::size_t first = 0; first < count; first += kSqrtLanes) {
    for (std::size_t i = 0; i < n; ++i) {
      std::fill(e, e + kSqrtLanes, 0.0);
      if (i >= first && i - first < kSqrtLanes) e[i - first] = 1.0;
      substituteRow(e, Lt.data + i * Lt.stride, 0, i, i, y, y + i * kSqrtLanes);
    }
    for (std::size_t k = n; k-- > first;) {
      substituteRow(y + k * kSqrtLanes, R.data + k * R.stride, k + 1, n, k, x, x + k * kSqrtLanes);
    }
    for (std::size_t l = 0; l < kSqrtLanes && first + l < count; ++l) {
      d[first + l] = x[(first + l) * kSqrtLanes + l];
    }
  }
}

// An OvVector of size > 0 entries, released with its scope.
struct WorkVector : OvVector {
  explicit WorkVector(std::size_t size) {
    OvVector_construct(this, size, nullptr);
    if (data == nullptr) throw std::bad_alloc();
  }
};

void sqrtDiagonalPortable(const OvMatrix& R, const OvMatrix& Lt, double* d, std::size_t count) {
  const std::size_t n = R.cols;
  if (count == 0) return;
  WorkVector e(n), y(n), x(n);
  for (std::size_t i = 0; i < count; ++i) {
    std::fill(e.data, e.data + n, 0.0);
    e.data[i] = 1.0;
    solveLowerTriangular(y, Lt, e);
    solveUpperTriangular(x, R, y);
    d[i] = x.data[i];
  }
}

}  // namespace

FmaPath availableFmaPath() {
  return orvane::detail::cpuFeatures().fma ? FmaPath::Instructions : FmaPath::Portable;
}

void selectedInverseUnpermuted(const SparseMatrix& L, double* z, FmaPath path) {
  const int n = L.cols;
  auto dL = alignedWork<double>(static_cast<std::size_t>(n));
  L.getDiagonal(dL.get());
  const FactorRows rows = rowsOf(L);
  if (path == FmaPath::Portable) {
    recurrenceByRowsPortable(L, z, rows, dL.get());
  } else if (isFactorPattern(L)) {
    recurrenceInLanes<2>(L, z, rows, dL.get());
  } else {
    recurrenceByRowsFma(L, z, rows, dL.get());
  }
}

void sqrtInverseDiagonal(const OvMatrix& R, const OvMatrix& Lt, double* d, std::size_t count, FmaPath path) {
  if (path == FmaPath::Instructions) {
    sqrtDiagonalInLanes(R, Lt, d, count);
  } else {
    sqrtDiagonalPortable(R, Lt, d, count);
  }
}

}  // namespace fenmark::detail
