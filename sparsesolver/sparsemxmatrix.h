// The library's internal compressed-column matrix: owning or a view, with the
// pattern and permutation steps of the partial inverses. Not exported.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace orvane {

// Arrays aligned to 16 bytes for vectorised access.
template <typename T>
T* alignedArray(std::size_t count) {
  return static_cast<T*>(::operator new[](std::max<std::size_t>(count, 1) * sizeof(T), std::align_val_t{16}));
}

template <typename T>
void releaseAligned(T* p) {
  ::operator delete[](p, std::align_val_t{16});
}

template <typename T>
struct AlignedRelease {
  void operator()(T* p) const { releaseAligned(p); }
};

// A work array released with its scope.
template <typename T>
using AlignedWork = std::unique_ptr<T[], AlignedRelease<T>>;

template <typename T>
AlignedWork<T> alignedWork(std::size_t count) {
  return AlignedWork<T>(alignedArray<T>(count));
}

// The entries of column c lie at positions jc[c] to jc[c + 1] - 1 of x and ir,
// rows strictly ascending; jc[cols] <= nzmax. A stored entry may hold 0.
// With owns true the three arrays are released with the matrix; a view (owns
// false) releases nothing. No operation validates its arguments.
template <typename I, typename V>
class SparseMxMatrix {
 public:
  // Fresh arrays of nzmax entries (0 taken as 1) and cols + 1 zero column
  // starts. With owns false they are left to the matrix that adopts them.
  SparseMxMatrix(I rows, I cols, I nzmax, bool owns)
      : rows(rows),
        cols(cols),
        nzmax(nzmax == 0 ? 1 : nzmax),
        x(nullptr),
        ir(nullptr),
        jc(nullptr),
        owns(owns) {
    x = alignedArray<V>(static_cast<std::size_t>(this->nzmax));
    try {
      ir = alignedArray<I>(static_cast<std::size_t>(this->nzmax));
      jc = alignedArray<I>(static_cast<std::size_t>(cols) + 1);
    } catch (...) {
      releaseAligned(x);
      if (ir != nullptr) releaseAligned(ir);
      throw;
    }
    std::fill(jc, jc + cols + 1, I(0));
  }

  // A view on arrays that belong to something else (a CHOLMOD matrix).
  SparseMxMatrix(I rows, I cols, I nzmax, V* x, I* ir, I* jc)
      : rows(rows), cols(cols), nzmax(nzmax), x(x), ir(ir), jc(jc), owns(false) {}

  SparseMxMatrix(const SparseMxMatrix&) = delete;
  SparseMxMatrix& operator=(const SparseMxMatrix&) = delete;

  // Column starts and entries of other into this matrix's own arrays, which
  // have other's column count and room for its entries.
  virtual void copyFrom(const SparseMxMatrix& other) {
    std::copy(other.jc, other.jc + cols + 1, jc);
    const I count = jc[cols];
    std::copy(other.x, other.x + count, x);
    std::copy(other.ir, other.ir + count, ir);
  }

  // Takes other's arrays and capacity (rows and cols stay); other is left as
  // it was, and its own flag decides whether it releases them too.
  virtual void adopt(SparseMxMatrix& other, bool takeOwnership) {
    if (owns) releaseArrays();
    x = other.x;
    ir = other.ir;
    jc = other.jc;
    nzmax = other.nzmax;
    owns = takeOwnership;
  }

  // Column c becomes the entries of values[0 .. rows - 1] that are neither 0
  // nor NaN; the arrays are rebuilt with capacity capacity (0 taken as 1).
  virtual void setColumn(I c, const V* values, I capacity) {
    SparseMxMatrix fresh(rows, cols, capacity, false);
    I count = 0;
    for (I f = 0; f < cols; ++f) {
      fresh.jc[f] = count;
      if (f == c) {
        for (I r = 0; r < rows; ++r) {
          if (!zeroOrNaN(values[r])) put(fresh, count, r, values[r]);
        }
      } else {
        for (I p = jc[f]; p < jc[f + 1]; ++p) put(fresh, count, ir[p], x[p]);
      }
    }
    fresh.jc[cols] = count;
    adopt(fresh, true);
  }

  virtual ~SparseMxMatrix() {
    if (owns) releaseArrays();
  }

  // out[i] = the entry at (i, i), 0 when column i holds none; cols entries.
  void getDiagonal(V* out) const {
    for (I i = 0; i < cols; ++i) {
      const I p = find(i, i);
      out[i] = p < 0 ? V(0) : x[p];
    }
  }

  // Position of row r in column c by bisection, -1 when absent.
  I find(I r, I c) const {
    const I* begin = ir + jc[c];
    const I* end = ir + jc[c + 1];
    const I* at = std::lower_bound(begin, end, r);
    return (at != end && *at == r) ? static_cast<I>(at - ir) : I(-1);
  }

  // This matrix, constructed with src's shape swapped and room for its
  // entries, becomes src transposed, rows ascending in every column.
  void setTransposeOf(const SparseMxMatrix& src) {
    if (ascendingWithin(src, cols)) {
      transposeByCounting(src);
    } else {
      transposeByMerging(src);
    }
  }

  // This matrix (src's shape, room for its entries) becomes src with every
  // row r renamed newRow[r], rows ascending in each column.
  void setRowsPermuted(const SparseMxMatrix& src, const I* newRow) {
    std::copy(src.jc, src.jc + src.cols + 1, jc);
    // (position in the column, new row), one work array for all columns.
    auto work = alignedWork<std::pair<I, I>>(static_cast<std::size_t>(rows));
    for (I c = 0; c < src.cols; ++c) {
      const I first = src.jc[c];
      const I count = src.jc[c + 1] - first;
      for (I k = 0; k < count; ++k) work[k] = {k, newRow[src.ir[first + k]]};
      std::sort(work.get(), work.get() + count,
                [](const std::pair<I, I>& a, const std::pair<I, I>& b) { return a.second < b.second; });
      for (I k = 0; k < count; ++k) {
        ir[first + k] = work[k].second;
        x[first + k] = src.x[first + work[k].first];
      }
    }
  }

  // this(i, c) = src(rowPerm[i], colPerm[c]); src may be this matrix.
  void setPermuted(const SparseMxMatrix& src, const I* rowPerm, const I* colPerm) {
    const I total = src.jc[src.cols];
    SparseMxMatrix permutedColumns(src.rows, src.cols, total, true);
    I count = 0;
    for (I c = 0; c < src.cols; ++c) {
      permutedColumns.jc[c] = count;
      const I from = colPerm[c];
      for (I p = src.jc[from]; p < src.jc[from + 1]; ++p) put(permutedColumns, count, src.ir[p], src.x[p]);
    }
    permutedColumns.jc[src.cols] = count;
    auto inverse = alignedWork<I>(static_cast<std::size_t>(rows));
    for (I i = 0; i < rows; ++i) inverse[rowPerm[i]] = i;
    setRowsPermuted(permutedColumns, inverse.get());
  }

  // Column k gains colValues (rows values) plus rowValues[k] on its diagonal;
  // row k of every other column f gains rowValues[f] (cols values); zeros and
  // NaN are not stored, but an existing entry keeps a sum of 0. With
  // copyInputs false the caller's arrays keep the changes to colValues[k],
  // colValues at column k's rows, and rowValues[k].
  void addColumnAndRow(I k, V* colValues, V* rowValues, bool copyInputs) {
    AlignedWork<V> colCopy, rowCopy;
    V* col = colValues;
    V* row = rowValues;
    if (copyInputs) {
      colCopy = alignedWork<V>(static_cast<std::size_t>(rows));
      rowCopy = alignedWork<V>(static_cast<std::size_t>(cols));
      col = std::copy(colValues, colValues + rows, colCopy.get()) - rows;
      row = std::copy(rowValues, rowValues + cols, rowCopy.get()) - cols;
    }
    for (I p = jc[k]; p < jc[k + 1]; ++p) col[ir[p]] += x[p];
    col[k] += row[k];
    row[k] = V(0);
    I capacity = jc[cols] - (jc[k + 1] - jc[k]);
    for (I r = 0; r < rows; ++r) capacity += zeroOrNaN(col[r]) ? 0 : 1;
    for (I f = 0; f < cols; ++f) capacity += zeroOrNaN(row[f]) ? 0 : 1;

    SparseMxMatrix fresh(rows, cols, capacity, false);
    I count = 0;
    for (I f = 0; f < cols; ++f) {
      fresh.jc[f] = count;
      if (f == k) {
        for (I r = 0; r < rows; ++r) {
          if (!zeroOrNaN(col[r])) put(fresh, count, r, col[r]);
        }
        continue;
      }
      bool merged = false;
      for (I p = jc[f]; p < jc[f + 1]; ++p) {
        if (!merged && ir[p] >= k) {
          merged = true;
          if (ir[p] == k) {
            put(fresh, count, k, x[p] + row[f]);
            continue;
          }
          if (!zeroOrNaN(row[f])) put(fresh, count, k, row[f]);
        }
        put(fresh, count, ir[p], x[p]);
      }
      if (!merged && !zeroOrNaN(row[f])) put(fresh, count, k, row[f]);
    }
    fresh.jc[cols] = count;
    adopt(fresh, true);
  }

  // scale on the first min(rows, cols) diagonal places, nothing else.
  void setIdentity(V scale) {
    const I e = std::min(rows, cols);
    for (I i = 0; i < e; ++i) {
      x[i] = scale;
      ir[i] = i;
      jc[i] = i;
    }
    for (I i = e; i <= cols; ++i) jc[i] = e;
  }

  I rows;
  I cols;
  I nzmax;
  V* x;
  I* ir;
  I* jc;
  bool owns;

 private:
  static bool zeroOrNaN(V v) { return v == V(0) || std::isnan(v); }

  static void put(SparseMxMatrix& m, I& count, I r, V v) {
    m.ir[count] = r;
    m.x[count] = v;
    ++count;
  }

  void releaseArrays() {
    releaseAligned(x);
    releaseAligned(ir);
    releaseAligned(jc);
  }

  // Rows strictly ascending within every column and all below limit: then
  // every entry is reached by the merge, and counting gives the same result.
  static bool ascendingWithin(const SparseMxMatrix& src, I limit) {
    for (I c = 0; c < src.cols; ++c) {
      I previous = -1;
      for (I p = src.jc[c]; p < src.jc[c + 1]; ++p) {
        if (src.ir[p] <= previous || src.ir[p] >= limit) return false;
        previous = src.ir[p];
      }
    }
    return true;
  }

  // Work proportional to the entries: count per row, then place the columns
  // of src in ascending order, so that each row lists its columns ascending.
  void transposeByCounting(const SparseMxMatrix& src) {
    std::fill(jc, jc + cols + 1, I(0));
    for (I p = 0; p < src.jc[src.cols]; ++p) ++jc[src.ir[p] + 1];
    for (I k = 0; k < cols; ++k) jc[k + 1] += jc[k];
    auto next = alignedWork<I>(static_cast<std::size_t>(cols) + 1);
    std::copy(jc, jc + cols + 1, next.get());
    for (I l = 0; l < src.cols; ++l) {
      for (I p = src.jc[l]; p < src.jc[l + 1]; ++p) {
        const I at = next[src.ir[p]]++;
        ir[at] = l;
        x[at] = src.x[p];
      }
    }
  }

  // A cursor per column of src, moved on when it stands on the row being
  // built: rows x cols steps. An entry after a larger row of its column, or
  // whose row is not below this matrix's cols, is never reached.
  void transposeByMerging(const SparseMxMatrix& src) {
    auto cursor = alignedWork<I>(static_cast<std::size_t>(src.cols) + 1);
    std::copy(src.jc, src.jc + src.cols + 1, cursor.get());
    I count = 0;
    for (I k = 0; k < cols; ++k) {
      jc[k] = count;
      for (I l = 0; l < src.cols; ++l) {
        if (cursor[l] < src.jc[l + 1] && src.ir[cursor[l]] == k) {
          put(*this, count, l, src.x[cursor[l]]);
          ++cursor[l];
        }
      }
    }
    jc[cols] = count;
  }
};

}  // namespace orvane
