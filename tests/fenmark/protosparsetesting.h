// Builders and a probe of the protected state shared by the ProtoSparse tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <vector>

#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/protosparse.h"

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Triplet {
  int row;
  int col;
  double value;
  friend bool operator==(const Triplet&, const Triplet&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Triplet& t) {
    return out << "(" << t.row << ", " << t.col << ", " << t.value << ")";
  }
};

using Rows = std::vector<std::vector<double>>;

// Reads the list and the storage as they stand, without compressing.
class Probe : public fenmark::ProtoSparse {
 public:
  using ProtoSparse::ProtoSparse;
  Probe() = default;
  explicit Probe(const ProtoSparse& other) : ProtoSparse(other) {}

  std::vector<Triplet> list() const {
    std::vector<Triplet> out;
    for (const fenmark::MatrixElement& e : elements_) out.push_back({e.row(), e.col(), e.value()});
    return out;
  }
  std::size_t capacity() const { return elements_.capacity(); }
  bool hasStorage() const { return dense_ != nullptr; }
  const OvMatrix& storage() const { return *dense_; }
};

// A Sparse or Dense matrix holding the given entries; Dense ones are added
// straight into the storage.
inline Probe withEntries(int m, int n, fenmark::ProtoSparse::Mode mode, const std::vector<Triplet>& entries) {
  Probe p(m, n, mode);
  for (const Triplet& t : entries) {
    if (mode == fenmark::ProtoSparse::Dense) {
      p.addDenseElement(t.row, t.col, t.value);
    } else {
      p.addElement(t.row, t.col, t.value);
    }
  }
  return p;
}

// An owned matrix with the given rows (all of one length).
inline OvMatrix matrixOf(const Rows& rows) {
  const std::size_t cols = rows.empty() ? 0 : rows[0].size();
  OvMatrix m(rows.size(), cols);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < cols; ++c) m.data[r * m.stride + c] = rows[r][c];
  }
  return m;
}

inline Rows rowsOf(const OvMatrix& m) {
  Rows out(m.rows, std::vector<double>(m.cols));
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.cols; ++c) out[r][c] = m.data[r * m.stride + c];
  }
  return out;
}

inline std::vector<double> valuesOf(const OvVector& v) {
  return std::vector<double>(v.data, v.data + v.size);
}

// The dense m x n form through the interface, without compressing a Sparse matrix.
inline Rows denseOf(const fenmark::ProtoSparse& p) {
  OvMatrix m(0, 0);
  p.toDenseMatrix(m, false);
  return rowsOf(m);
}

// Runs f and expects an OvException with code 256 and the given message.
template <typename F>
void expectOvException(F f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const OvException& e) {
    EXPECT_EQ(e.code, 256);
    EXPECT_STREQ(e.what(), message);
  }
}
