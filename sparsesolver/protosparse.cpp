// ProtoSparse assembly: construction, copying, adding, compressing, mode
// changes, resizing, transposing and scaling.
#include "sparsesolver/protosparse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <execution>
#include <utility>

#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/protosparsedetail.h"

namespace fenmark {

using detail::inside;
using detail::isZeroOrNaN;
using detail::newDenseStorage;

namespace {

// base + i with the wrap-around of 32-bit arithmetic: an index that wraps
// lies outside the matrix, where nothing that reads the list stores it.
int offsetIndex(int base, std::size_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(i));
}

void requireSize(const char* name, int m, int n) {
  if (m < 0 || n < 0) throwOvException(name, "negative size");
}

// The block of rows x cols at (row0, col0) must lie inside the storage.
void requireBlockInside(const char* name, const orvane::Matrix& storage, int row0, int col0, std::size_t rows,
                        std::size_t cols) {
  if (row0 < 0 || col0 < 0 || rows > storage.rows || cols > storage.cols ||
      static_cast<std::size_t>(row0) > storage.rows - rows ||
      static_cast<std::size_t>(col0) > storage.cols - cols) {
    throwOvException(name, "block lies outside the matrix");
  }
}

}  // namespace

ProtoSparse::ProtoSparse() : m_(0), n_(0), mode_(Sparse) { elements_.reserve(1024); }

ProtoSparse::ProtoSparse(int m, int n) : ProtoSparse(m, n, (m == 1 || n == 1) ? Dense : Sparse) {}

ProtoSparse::ProtoSparse(int m, int n, Mode mode) : m_(m), n_(n), mode_(mode) {
  requireSize("fenmark::ProtoSparse::ProtoSparse ", m, n);
  if (mode_ == Dense) dense_ = newDenseStorage(m, n);
  reserveAndClear(0);
}

ProtoSparse::ProtoSparse(const OvMatrix& M, bool transpose)
    : m_(static_cast<int32_t>(transpose ? M.cols : M.rows)),
      n_(static_cast<int32_t>(transpose ? M.rows : M.cols)),
      mode_(Sparse) {
  const auto& source = orvane::asMatrix(M);
  if (M.rows == 1 || M.cols == 1) {
    mode_ = Dense;
    if (transpose) {
      dense_ = newDenseStorage(M.cols, M.rows);
      dense_->setSumTransposed(*dense_, source, 1.0);
    } else {
      dense_ = std::make_unique<orvane::Matrix>(source);
      detail::requireStorage(*dense_);
    }
    return;
  }
  reserveAndClear(0);
  const int rowCount = static_cast<int32_t>(M.rows);
  const int colCount = static_cast<int32_t>(M.cols);
  // Either loop yields ascending keys with unique indices: already compressed.
  if (!transpose) {
    for (int c = 0; c < colCount; ++c) {
      for (int r = 0; r < rowCount; ++r) {
        const double v = source(r, c);
        if (!isZeroOrNaN(v)) elements_.emplace_back(r, c, v);
      }
    }
  } else {
    for (int r = 0; r < rowCount; ++r) {
      for (int c = 0; c < colCount; ++c) {
        const double v = source(r, c);
        if (!isZeroOrNaN(v)) elements_.emplace_back(c, r, v);
      }
    }
  }
}

ProtoSparse::ProtoSparse(const ProtoSparse& other) : m_(0), n_(0), mode_(other.mode_) {
  if (other.dense_) dense_ = newDenseStorage(other.dense_->rows, other.dense_->cols);
  *this = other;
}

ProtoSparse& ProtoSparse::operator=(const ProtoSparse& other) {
  if (&other == this) return *this;
  if (dense_) OvMatrix_setZero(dense_.get());
  elements_.clear();
  m_ = other.m_;
  n_ = other.n_;
  if (other.mode_ == Sparse) {
    makeSparse(true);
  } else if (other.mode_ == Dense) {
    makeDense();
  } else if (dense_) {
    // This keeps its mode and its storage, which must follow the new shape so
    // that a later fold stays inside it.
    dense_->changeSize(static_cast<std::size_t>(m_), static_cast<std::size_t>(n_));
    detail::requireStorage(*dense_);
  }
  reserveAndClear(0);
  if (other.dense_) {
    OvMatrix_copy(dense_.get(), other.dense_.get());
    detail::requireStorage(*dense_);
  }
  elements_ = other.elements_;
  return *this;
}

ProtoSparse::~ProtoSparse() = default;

void ProtoSparse::reserveAndClear(long long k) {
  if (dense_) {
    OvMatrix_setZero(dense_.get());
    std::vector<MatrixElement>().swap(elements_);
    return;
  }
  elements_.clear();
  if (k == 0) {
    // 32 elements per entry of the matrix, at least 1024; above 10000 of them,
    // 32 per row and per column instead. Tested on m n so that nothing overflows.
    // m + n is an index sum and wraps in 32 bits: a shape whose row and column
    // counts add up beyond 2^31 - 1 asks for more than the list can hold.
    const long long mn = static_cast<long long>(m_) * n_;
    if (mn < 32) {
      k = 1024;
    } else if (mn > 312) {
      k = 32LL * static_cast<int32_t>(static_cast<uint32_t>(m_) + static_cast<uint32_t>(n_));
    } else {
      k = 32 * mn;
    }
  }
  if (mode_ == Sparse && elements_.capacity() < static_cast<unsigned long long>(k)) {
    elements_.reserve(static_cast<std::size_t>(k));
  }
}

void ProtoSparse::reserveList(std::size_t k) { elements_.reserve(k); }

void ProtoSparse::addElement(int row, int col, double value) {
  if (isZeroOrNaN(value)) return;
  elements_.emplace_back(row, col, value);
}

void ProtoSparse::addSparseElement(int row, int col, double value) { addElement(row, col, value); }

void ProtoSparse::addDenseElement(int row, int col, double value) {
  static constexpr const char* kName = "fenmark::ProtoSparse::addDenseElement ";
  if (!dense_) throwOvException(kName, "the matrix has no dense storage");
  if (!inside(row, col, dense_->rows, dense_->cols)) throwOvException(kName, "index lies outside the matrix");
  (*dense_)(row, col) += value;
}

void ProtoSparse::addDenseMatrix(const OvMatrix& M, int row0, int col0, bool transpose) {
  const auto& source = orvane::asMatrix(M);
  const std::size_t blockRows = transpose ? M.cols : M.rows;
  const std::size_t blockCols = transpose ? M.rows : M.cols;
  if (dense_) {
    // An empty block writes nothing, wherever it is anchored.
    if (blockRows == 0 || blockCols == 0) return;
    requireBlockInside("fenmark::ProtoSparse::addDenseMatrix ", *dense_, row0, col0, blockRows, blockCols);
    orvane::Matrix block(blockRows, blockCols, dense_->stride, &(*dense_)(row0, col0), 0);
    if (transpose) {
      block.setSumTransposed(block, source, 1.0);
    } else {
      block.setSum(block, source);
    }
    return;
  }
  // The new elements follow the column-major order of the block as it lands.
  if (!transpose) {
    for (std::size_t c = 0; c < M.cols; ++c) {
      for (std::size_t r = 0; r < M.rows; ++r) {
        const double v = source(r, c);
        if (!isZeroOrNaN(v)) elements_.emplace_back(offsetIndex(row0, r), offsetIndex(col0, c), v);
      }
    }
  } else {
    for (std::size_t r = 0; r < M.rows; ++r) {
      for (std::size_t c = 0; c < M.cols; ++c) {
        const double v = source(r, c);
        if (!isZeroOrNaN(v)) elements_.emplace_back(offsetIndex(row0, c), offsetIndex(col0, r), v);
      }
    }
  }
}

void ProtoSparse::addDenseVector(const OvVector& v, int row0, int col0, Direction direction) {
  const bool columnWise = direction == ColumnWise;
  if (dense_) {
    // An empty vector writes nothing, wherever it is anchored.
    if (v.size == 0) return;
    const std::size_t blockRows = columnWise ? v.size : 1;
    const std::size_t blockCols = columnWise ? 1 : v.size;
    requireBlockInside("fenmark::ProtoSparse::addDenseVector ", *dense_, row0, col0, blockRows, blockCols);
    const orvane::Matrix source(blockRows, blockCols, columnWise ? 1 : v.size, v.data, 0);
    orvane::Matrix block(blockRows, blockCols, dense_->stride, &(*dense_)(row0, col0), 0);
    block.setSum(block, source);
    return;
  }
  const int count = static_cast<int32_t>(v.size);
  for (std::size_t i = 0; static_cast<int64_t>(i) < count; ++i) {
    const double x = v.data[i];
    if (isZeroOrNaN(x)) continue;
    if (columnWise) {
      elements_.emplace_back(offsetIndex(row0, i), col0, x);
    } else {
      elements_.emplace_back(row0, offsetIndex(col0, i), x);
    }
  }
}

void ProtoSparse::compress() { compressList(); }

void ProtoSparse::compact() const { compressList(); }

void ProtoSparse::compressList() const {
  if (elements_.empty()) return;
  if (dense_) {
    foldPending();
    return;
  }
  const std::size_t count = elements_.size();
  if (count == 1) return;
  std::sort(std::execution::par, elements_.begin(), elements_.end(),
            [](const MatrixElement& a, const MatrixElement& b) { return a.index.key() < b.index.key(); });
  // One pass in place: j is the element being summed. At a new index a sum
  // below the threshold (NaN included) is overwritten, otherwise kept; element
  // i then lands at j. Written without branches, as duplicates are random:
  // with an equal key, element i's key is j's and the value is the sum.
  MatrixElement* e = elements_.data();
  std::size_t j = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const bool same = e[i].index == e[j].index;
    const double sum = e[j].value() + e[i].value();
    const std::size_t keep = std::fabs(e[j].value()) >= detail::kCompressThreshold ? 1 : 0;
    j = same ? j : j + keep;
    e[j] = MatrixElement(e[i].index, same ? sum : e[i].value());
  }
  if (std::fabs(e[j].value()) >= detail::kCompressThreshold) ++j;
  elements_.resize(j);
}

void ProtoSparse::foldPending() const {
  orvane::Matrix& storage = *dense_;
  for (const MatrixElement& e : elements_) {
    // An element outside the matrix has no place in the storage.
    if (inside(e.row(), e.col(), storage.rows, storage.cols)) storage(e.row(), e.col()) += e.value();
  }
  elements_.clear();
}

void ProtoSparse::makeDense() {
  if (!dense_) {
    dense_ = newDenseStorage(static_cast<std::size_t>(m_), static_cast<std::size_t>(n_));
    mode_ = Dense;
  }
  foldPending();
}

void ProtoSparse::makeSparse(bool compress) {
  mode_ = Sparse;
  if (dense_) {
    // Detached first: the storage is released even when appending fails.
    const std::unique_ptr<orvane::Matrix> storage = std::move(dense_);
    const int rowCount = static_cast<int32_t>(storage->rows);
    const int colCount = static_cast<int32_t>(storage->cols);
    for (int c = 0; c < colCount; ++c) {
      for (int r = 0; r < rowCount; ++r) {
        const double v = (*storage)(r, c);
        if (!isZeroOrNaN(v)) elements_.emplace_back(r, c, v);
      }
    }
  }
  if (compress) compressList();
}

void ProtoSparse::setMode(Mode mode) {
  if (mode == Sparse) {
    makeSparse(true);
  } else if (mode == Dense) {
    makeDense();
  }
}

void ProtoSparse::setSize(int m, int n) {
  requireSize("fenmark::ProtoSparse::setSize ", m, n);
  if (m < m_ || n < n_) {
    std::erase_if(elements_, [m, n](const MatrixElement& e) { return e.row() >= m || e.col() >= n; });
  }
  if (dense_) {
    // Storage without entries grows into unset memory; the new entries are 0.
    const bool hadEntries = dense_->rows != 0 && dense_->cols != 0;
    dense_->changeSize(static_cast<std::size_t>(m), static_cast<std::size_t>(n));
    detail::requireStorage(*dense_);
    if (!hadEntries) OvMatrix_setZero(dense_.get());
  }
  m_ = m;
  n_ = n;
  if (!dense_ && elements_.empty()) reserveAndClear(0);
}

void ProtoSparse::transposeSelf() {
  std::swap(m_, n_);
  for (MatrixElement& e : elements_) e.index.set(e.col(), e.row());
  if (dense_) dense_->setTransposeSelf();
}

void ProtoSparse::scalarMultiplication(double x) {
  for (MatrixElement& e : elements_) e = MatrixElement(e.index, e.value() * x);
  if (dense_) {
    orvane::Matrix& storage = *dense_;
    for (std::size_t r = 0; r < storage.rows; ++r) {
      for (std::size_t c = 0; c < storage.cols; ++c) storage(r, c) *= x;
    }
  }
}

void ProtoSparse::clear() {
  if (dense_) OvMatrix_setZero(dense_.get());
  elements_.clear();
}

int ProtoSparse::rows() const { return m_; }
int ProtoSparse::m() const { return m_; }
int ProtoSparse::cols() const { return n_; }
int ProtoSparse::n() const { return n_; }
ProtoSparse::Mode ProtoSparse::mode() const { return mode_; }

}  // namespace fenmark
