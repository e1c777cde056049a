// Helpers shared by the sources of ProtoSparse; not part of the interface.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/matrixelement.h"

namespace fenmark::detail {

// Sums of smaller magnitude vanish on compress: the double nearest to
// sqrt(1e-307), so that squaring a kept entry stays within the normal range.
inline constexpr double kCompressThreshold = 3.1622776601683795e-154;

// Diagonal tests and the search for empty rows and columns count magnitudes
// of at most one ulp of 1.0 as zero.
inline constexpr double kZeroLimit = 2.220446049250313e-16;

inline bool isZeroOrNaN(double v) { return v == 0.0 || std::isnan(v); }

// The types library leaves a record without data when it cannot allocate.
inline void requireStorage(const OvMatrix& m) {
  if (m.data == nullptr && m.rows != 0 && m.cols != 0) throw std::bad_alloc();
}
inline void requireStorage(const OvVector& v) {
  if (v.data == nullptr && v.size != 0) throw std::bad_alloc();
}

// Zeroed owned storage of rows x cols, stride cols; the empty record when
// either is 0.
inline std::unique_ptr<orvane::Matrix> newDenseStorage(std::size_t rows, std::size_t cols) {
  auto storage = std::make_unique<orvane::Matrix>(rows, cols);
  requireStorage(*storage);
  OvMatrix_setZero(storage.get());
  return storage;
}

// Whether (row, col) lies inside a rows x cols matrix.
inline bool inside(int row, int col, std::size_t rows, std::size_t cols) {
  return row >= 0 && col >= 0 && static_cast<std::size_t>(row) < rows && static_cast<std::size_t>(col) < cols;
}

// Sorts the count elements at e by ascending key and sums those with equal keys
// into the first of them, dropping sums below kCompressThreshold; returns the
// number kept. When every element lies inside rows x cols, equal keys are
// summed in their list order; otherwise in no fixed order.
std::size_t sortAndMergeByKey(MatrixElement* e, std::size_t count, int rows, int cols);

}  // namespace fenmark::detail
