// ProtoSparse queries and conversions: counts, validity tests, dense forms
// and products.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/protosparsedetail.h"

namespace fenmark {

using detail::inside;

namespace {

// Counts NaN as bad as well, since the negated comparison is true for NaN; infinities fail the
// finiteness test, and any magnitude of at most kZeroLimit counts as zero.
bool isBadDiagonal(double v) { return !std::isfinite(v) || !(std::fabs(v) > detail::kZeroLimit); }

// The exact complement of isBadDiagonal: a value counts as an entry only when it is finite and
// above kZeroLimit.
bool counts(double v) { return std::isfinite(v) && std::fabs(v) > detail::kZeroLimit; }

}  // namespace

// List elements are counted as they stand, so two elements at the same index before compressList
// count twice.
long long ProtoSparse::nz() const {
  long long count = static_cast<long long>(elements_.size());
  if (dense_) count += dense_->countNonZeros();
  return count;
}

// Compressed means strictly ascending indices, so duplicates fail; an empty or one-element list
// passes. With dense storage the list must be empty.
bool ProtoSparse::isCompressed() const {
  if (dense_) return elements_.empty();
  for (std::size_t i = 1; i < elements_.size(); ++i) {
    if (!(elements_[i].index > elements_[i - 1].index)) return false;
  }
  return true;
}

bool ProtoSparse::isDense() const { return dense_ != nullptr; }

// Runs compressList before returning the storage; the result is null when there is no dense
// storage.
orvane::Matrix* ProtoSparse::innerDense() {
  compressList();
  return dense_.get();
}

const orvane::Matrix* ProtoSparse::innerDense() const {
  compressList();
  return dense_.get();
}

const std::vector<MatrixElement>& ProtoSparse::singleElements() const {
  compressList();
  return elements_;
}

// The diagonal has min(m, n) entries. In the list form, repeated elements add up: (1,1,2.0) and
// (1,1,-2.0) give d[1] = 0, which invalidDiagIndex then reports.
void ProtoSparse::getDiagonal(OvVector& d) const {
  const std::size_t size = static_cast<std::size_t>(std::min(m_, n_));
  if (dense_) {
    compressList();
    OvVector_assign(&d, size, nullptr);
    detail::requireStorage(d);
    // The storage is m x n, or the empty record when m or n is 0.
    orvane::asVector(d).copyDiagonal(*dense_);
    return;
  }
  OvVector_assign(&d, size, nullptr);
  detail::requireStorage(d);
  OvVector_setZero(&d);
  // Repeated contributions sum here; nothing is dropped.
  for (const MatrixElement& e : elements_) {
    if (e.row() == e.col() && inside(e.row(), e.col(), size, size)) d.data[e.row()] += e.value();
  }
}

// Returns the first diagonal position that is not finite or has magnitude at most kZeroLimit, or
// -1 when there is none.
int ProtoSparse::invalidDiagIndex() const {
  OvVector d;
  getDiagonal(d);
  for (std::size_t i = 0; i < d.size; ++i) {
    if (isBadDiagonal(d.data[i])) return static_cast<int>(i);
  }
  return -1;
}

bool ProtoSparse::isValid() const { return invalidDiagIndex() < 0; }

// The result is a row-major position for dense storage, with n = 10 and entry (3, 4) giving 34,
// but a list index for the list form. The two are not interchangeable.
int ProtoSparse::getInvalidIndex() const {
  compressList();
  if (dense_) {
    const orvane::EntryPosition at = dense_->findFirstInvalid(0.0);
    if (at.notFound) return -1;
    // The row-major position, in the 32-bit arithmetic of the index type.
    return static_cast<int32_t>(static_cast<uint32_t>(at.row) * static_cast<uint32_t>(n_) +
                                static_cast<uint32_t>(at.col));
  }
  for (std::size_t k = 0; k < elements_.size(); ++k) {
    if (!std::isfinite(elements_[k].value())) return static_cast<int>(k);
  }
  return -1;
}

// The diagonal is checked first. After that, the dense form scans its storage row by row. The list
// form reports row and col only in Sparse mode and otherwise leaves them unchanged.
bool ProtoSparse::isCompletelyValid(int& row, int& col) const {
  const int diagonal = invalidDiagIndex();
  if (diagonal >= 0) {
    row = diagonal;
    col = diagonal;
    return false;
  }
  if (dense_) {
    const orvane::Matrix& storage = *dense_;
    for (std::size_t i = 0; i < storage.rows; ++i) {
      for (std::size_t j = 0; j < storage.cols; ++j) {
        if (!std::isfinite(storage.data[OvMatrix_offset(&storage, i, j)])) {
          row = static_cast<int>(i);
          col = static_cast<int>(j);
          return false;
        }
      }
    }
    return true;
  }
  const int k = getInvalidIndex();
  if (k >= 0) {
    if (mode_ == Sparse) {
      row = elements_[k].row();
      col = elements_[k].col();
    }
    return false;
  }
  return true;
}

// An index counts as occupied only when an entry there passes counts(). Elements outside m x n are
// ignored, because the bounds come from the count vectors' sizes.
void ProtoSparse::getEmptyRowsAndCols(std::vector<int>& rows, std::vector<int>& cols) const {
  rows.clear();
  cols.clear();
  std::vector<int> rowCounts(static_cast<std::size_t>(m_), 0);
  std::vector<int> colCounts(static_cast<std::size_t>(n_), 0);
  compressList();
  const auto count = [&](int r, int c, double v) {
    if (counts(v) && inside(r, c, rowCounts.size(), colCounts.size())) {
      ++rowCounts[r];
      ++colCounts[c];
    }
  };
  if (dense_) {
    const orvane::Matrix& storage = *dense_;
    for (std::size_t i = 0; i < storage.rows; ++i) {
      for (std::size_t j = 0; j < storage.cols; ++j) {
        count(static_cast<int>(i), static_cast<int>(j), storage.data[OvMatrix_offset(&storage, i, j)]);
      }
    }
  } else {
    for (const MatrixElement& e : elements_) count(e.row(), e.col(), e.value());
  }
  for (int i = 0; i < m_; ++i) {
    if (rowCounts[i] == 0) rows.push_back(i);
  }
  for (int j = 0; j < n_; ++j) {
    if (colCounts[j] == 0) cols.push_back(j);
  }
}

// Requires both sides to agree on having dense storage and on list length, then compares list
// values pair by pair after compressing; element indices play no part in the comparison.
bool ProtoSparse::isEqual(const ProtoSparse& other, double tol) const {
  compressList();
  other.compressList();
  if ((dense_ != nullptr) != (other.dense_ != nullptr)) return false;
  if (elements_.size() != other.elements_.size()) return false;
  for (std::size_t k = 0; k < elements_.size(); ++k) {
    // A NaN difference does not fail the comparison.
    if (std::fabs(elements_[k].value() - other.elements_[k].value()) > tol) return false;
  }
  return true;
}

// The bounds test uses m x n before any swap, so a transposed write lands inside an n x m target.
// Repeated elements accumulate into the same entry.
void ProtoSparse::addElementsTo(double* data, std::size_t stride, bool transpose) const {
  const std::size_t rowCount = static_cast<std::size_t>(m_);
  const std::size_t colCount = static_cast<std::size_t>(n_);
  for (const MatrixElement& e : elements_) {
    // Elements outside the matrix have no entry to land in.
    if (!inside(e.row(), e.col(), rowCount, colCount)) continue;
    const std::size_t r = static_cast<std::size_t>(transpose ? e.col() : e.row());
    const std::size_t c = static_cast<std::size_t>(transpose ? e.row() : e.col());
    data[r * stride + c] += e.value();
  }
}

// The target is sized n x m when transposed and m x n otherwise, then filled from the dense
// storage or from the list.
void ProtoSparse::toDenseMatrix(OvMatrix& M, bool transpose) const {
  const std::size_t rowCount = static_cast<std::size_t>(transpose ? n_ : m_);
  const std::size_t colCount = static_cast<std::size_t>(transpose ? m_ : n_);
  if (dense_) {
    compressList();
    OvMatrix_assign(&M, rowCount, colCount, 0, nullptr, 0);
    detail::requireStorage(M);
    if (transpose) {
      orvane::asMatrix(M).setTransposeOf(*dense_);
    } else {
      OvMatrix_copy(&M, dense_.get());
      detail::requireStorage(M);
    }
    return;
  }
  OvMatrix_assign(&M, rowCount, colCount, 0, nullptr, 0);
  detail::requireStorage(M);
  OvMatrix_setZero(&M);
  // Adds the list only when the assigned shape matches, so data is never indexed past its size.
  if (M.rows == rowCount && M.cols == colCount) addElementsTo(M.data, M.stride, transpose);
}

namespace {

// The row-major form of an m x n matrix is indexed by 32-bit signed positions.
std::size_t denseLength(const char* name, int m, int n) {
  // The product is taken in 64 bits: m = n = 50000 gives 2.5e9, which exceeds INT_MAX and throws
  // instead of wrapping.
  const long long length = static_cast<long long>(m) * n;
  if (length > INT_MAX) throwOvException(name, "matrix too large for a vector");
  return static_cast<std::size_t>(length);
}

}  // namespace

void ProtoSparse::toDenseVector(OvVector& v) const {
  toDenseVectorSub(v, 0, static_cast<int>(denseLength("fenmark::ProtoSparse::toDenseVector ", m_, n_)));
}

// Fills v with count row-major entries starting at start. With n = 4, start = 5 and count = 3, the
// entries are (1,1), (1,2) and (1,3).
void ProtoSparse::toDenseVectorSub(OvVector& v, int start, int count) const {
  static constexpr const char* kName = "fenmark::ProtoSparse::toDenseVectorSub ";
  // Positions in 64 bits: a range inside the matrix may end past 2^31 - 1,
  // while v holds only its count entries.
  const long long end = static_cast<long long>(start) + count;
  if (start < 0 || count < 0 || end > static_cast<long long>(m_) * n_) {
    throwOvException(kName, "range lies outside the matrix");
  }
  // Row-major position p is entry (p / n, p % n); only the requested
  // positions are formed, with the same sums as a full dense copy.
  OvVector_assign(&v, static_cast<std::size_t>(count), nullptr);
  detail::requireStorage(v);
  const std::size_t first = static_cast<std::size_t>(start);
  const std::size_t n = static_cast<std::size_t>(n_);
  if (dense_) {
    compressList();
    for (std::size_t k = 0; k < v.size; ++k) v.data[k] = (*dense_)((first + k) / n, (first + k) % n);
    return;
  }
  OvVector_setZero(&v);
  for (const MatrixElement& e : elements_) {
    if (!inside(e.row(), e.col(), static_cast<std::size_t>(m_), n)) continue;
    const std::size_t position = static_cast<std::size_t>(e.row()) * n + static_cast<std::size_t>(e.col());
    // The first test keeps the unsigned subtraction from wrapping; the second keeps positions past
    // the range out of v.
    if (position >= first && position - first < v.size) v.data[position - first] += e.value();
  }
}

// C is overwritten with A times B, where A is this m x n matrix. B must have n rows, and C must
// have m rows and as many columns as B.
void ProtoSparse::multiplyDense(const OvMatrix& B, OvMatrix& C) const {
  if (B.rows != static_cast<std::size_t>(n_) || C.rows != static_cast<std::size_t>(m_) || C.cols != B.cols) {
    throwOvException("fenmark::ProtoSparse::multiplyDense ", "sizes do not match");
  }
  const orvane::Matrix& b = orvane::asMatrix(B);
  orvane::Matrix& c = orvane::asMatrix(C);
  if (dense_) {
    compressList();
    // The storage is the empty record when m or n is 0; the product is then 0.
    if (dense_->rows == C.rows && dense_->cols == B.rows) {
      c.setProductOf(*dense_, b);
    } else {
      OvMatrix_setZero(&C);
    }
    return;
  }
  OvMatrix_setZero(&C);
  for (const MatrixElement& e : elements_) {
    if (!inside(e.row(), e.col(), C.rows, B.rows)) continue;
    // Row e.row() of C gains e.value() times row e.col() of B, which is one term of the sparse
    // product.
    orvane::axpy(&c(e.row(), 0), b.data + static_cast<std::size_t>(e.col()) * b.stride, e.value(), B.cols);
  }
}

void ProtoSparse::multiplyDense(const OvVector& x, OvVector& y) const {
  // Both vectors are viewed as one-column matrices over their own data, so y is written in place.
  const OvMatrix xColumn(x.size, 1, 1, x.data, 0);
  OvMatrix yColumn(y.size, 1, 1, y.data, 0);
  multiplyDense(xColumn, yColumn);
}

}  // namespace fenmark
