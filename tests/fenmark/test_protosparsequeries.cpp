// ProtoSparse queries and conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sparsesolver/protosparse.h"
#include "tests/fenmark/protosparsetesting.h"

using fenmark::ProtoSparse;

namespace {

// Machine epsilon for double. The diagonal cases show that a magnitude of kEps fails the diagonal
// test while 1.5 * kEps and 1e-15 pass.
constexpr double kEps = 2.220446049250313e-16;

// getDiagonal fills d, which is copied into a std::vector and then freed, so callers compare plain
// vectors.
std::vector<double> diagonalOf(const ProtoSparse& p) {
  OvVector d;
  p.getDiagonal(d);
  std::vector<double> out = valuesOf(d);
  OvVector_destruct(&d);
  return out;
}

}  // namespace

// Two records at (0,0) count as 2 until compress merges them into 1.
TEST(ProtoSparseQueries, NzCountsElementsAndDenseEntries) {
  Probe p(3, 3);
  p.addElement(0, 0, 1.0);
  p.addElement(0, 0, 1.0);
  EXPECT_EQ(p.nz(), 2);
  EXPECT_FALSE(p.isCompressed());
  p.compress();
  EXPECT_EQ(p.nz(), 1);
  EXPECT_TRUE(p.isCompressed());

  Probe d = withEntries(3, 3, ProtoSparse::Dense, {{0, 0, 1}, {1, 2, -2}, {2, 2, kInf}, {2, 1, kNaN}});
  // The added element makes the Dense matrix uncompressed. innerDense then folds it into storage,
  // leaving the list empty, while a Sparse matrix gives null.
  d.addElement(1, 1, 1.0);
  EXPECT_EQ(d.nz(), 4);
  EXPECT_FALSE(d.isCompressed());
  EXPECT_NE(d.innerDense(), nullptr);
  EXPECT_TRUE(d.isCompressed());
  EXPECT_TRUE(d.singleElements().empty());
  EXPECT_EQ(Probe(3, 3).innerDense(), nullptr);
}

// The two (2,1) records merge into 4.0. (0,1) comes first because, within column 1, row 0 precedes
// row 2.
TEST(ProtoSparseQueries, SingleElementsCompresses) {
  Probe p(3, 3);
  p.addElement(2, 1, 1.0);
  p.addElement(0, 1, 2.0);
  p.addElement(2, 1, 3.0);
  const std::vector<fenmark::MatrixElement>& list = p.singleElements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, fenmark::MatrixElement::Index(0, 1));
  EXPECT_EQ(list[1].value(), 4.0);
}

struct DiagonalCase {
  const char* name;
  int m, n;
  std::vector<Triplet> entries;
  std::vector<double> diagonal;
  // The expected invalidDiagIndex, which is -1 when every diagonal entry passes.
  int invalid;
};

TEST(ProtoSparseQueries, DiagonalAndItsTest) {
  const DiagonalCase cases[] = {
      {"one ulp is bad", 3, 3, {{0, 0, 1}, {1, 1, kEps}, {2, 2, 3}}, {1, kEps, 3}, 1},
      {"1e-15 passes", 3, 3, {{0, 0, 1}, {1, 1, 1e-15}, {2, 2, 3}}, {1, 1e-15, 3}, -1},
      {"1.5 ulp passes", 2, 2, {{0, 0, 1.5 * kEps}, {1, 1, -1}}, {1.5 * kEps, -1}, -1},
      {"infinite", 2, 2, {{0, 0, 1}, {1, 1, -kInf}}, {1, -kInf}, 1},
      {"missing entry", 2, 2, {{0, 0, 1}, {1, 0, 5}}, {1, 0}, 1},
      {"3 x 2 has two", 3, 2, {{0, 0, 1}, {1, 1, 2}, {2, 2, 0.0}}, {1, 2}, -1},
      {"2 x 3 has two", 2, 3, {{0, 0, 1}, {1, 1, 2}}, {1, 2}, -1},
      {"0 x 0", 0, 0, {}, {}, -1},
  };
  // Entries outside the shape are filtered out, so (2,2) is dropped in the 3 x 2 case. The
  // diagonal has min(m, n) entries. A missing (1,1) reads as 0 and makes index 1 invalid.
  for (const DiagonalCase& c : cases) {
    for (ProtoSparse::Mode mode : {ProtoSparse::Sparse, ProtoSparse::Dense}) {
      SCOPED_TRACE(testing::Message() << c.name << (mode == ProtoSparse::Dense ? " dense" : " sparse"));
      std::vector<Triplet> inside;
      for (const Triplet& t : c.entries) {
        if (t.row < c.m && t.col < c.n) inside.push_back(t);
      }
      const Probe p = withEntries(c.m, c.n, mode, inside);
      EXPECT_EQ(diagonalOf(p), c.diagonal);
      EXPECT_EQ(p.invalidDiagIndex(), c.invalid);
      EXPECT_EQ(p.isValid(), c.invalid < 0);
    }
  }
}

// getDiagonal sums duplicates on the fly: (0,0) gets 1 - 1 = 0 and (1,1) gets 2.5, while the list
// keeps all four records. The zero sum makes index 0 invalid, which isCompletelyValid reports as
// (0,0).
TEST(ProtoSparseQueries, SparseDiagonalSumsWithoutCompressing) {
  Probe p(2, 2);
  p.addElement(0, 0, 1.0);
  p.addElement(0, 0, -1.0);
  p.addElement(1, 1, 2.0);
  p.addElement(1, 1, 0.5);
  EXPECT_EQ(diagonalOf(p), (std::vector<double>{0, 2.5}));
  EXPECT_EQ(p.list().size(), 4u);
  EXPECT_EQ(p.invalidDiagIndex(), 0);
  int row = -7, col = -7;
  EXPECT_FALSE(p.isCompletelyValid(row, col));
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
}

// A Dense 2 x 3 matrix with inf at (1,2) gives index 5, and row and col name that entry.
TEST(ProtoSparseQueries, InvalidIndexAndCompleteValidity) {
  Probe dense = withEntries(2, 3, ProtoSparse::Dense, {{0, 0, 1}, {1, 1, 1}, {1, 2, kInf}});
  EXPECT_EQ(dense.getInvalidIndex(), 5);
  int row = -7, col = -7;
  EXPECT_FALSE(dense.isCompletelyValid(row, col));
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 2);

  Probe sparse = withEntries(2, 2, ProtoSparse::Sparse, {{0, 0, 1}, {1, 1, 2}, {0, 1, kInf}});
  EXPECT_EQ(sparse.getInvalidIndex(), 1);
  row = col = -7;
  EXPECT_FALSE(sparse.isCompletelyValid(row, col));
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 1);

  // In the other mode, isCompletelyValid returns false and leaves row and col untouched at -7.
  Probe other = withEntries(2, 2, static_cast<ProtoSparse::Mode>(7), {{0, 0, 1}, {1, 1, 2}, {0, 1, kInf}});
  row = col = -7;
  EXPECT_FALSE(other.isCompletelyValid(row, col));
  EXPECT_EQ(row, -7);
  EXPECT_EQ(col, -7);

  // With everything finite the index is -1, and row is not written.
  Probe good = withEntries(2, 2, ProtoSparse::Dense, {{0, 0, 1}, {1, 1, 2}});
  EXPECT_EQ(good.getInvalidIndex(), -1);
  row = col = -7;
  EXPECT_TRUE(good.isCompletelyValid(row, col));
  EXPECT_EQ(row, -7);
}

// The earlier contents {9} are replaced. The 1e-20 at (2,0) does not keep row 2 from being
// reported empty, while (0,0) keeps column 0 non-empty.
TEST(ProtoSparseQueries, EmptyRowsAndColumns) {
  std::vector<int> rows = {9};
  std::vector<int> cols = {9};
  const Probe sparse = withEntries(3, 3, ProtoSparse::Sparse, {{0, 0, 1}, {2, 0, 1e-20}});
  sparse.getEmptyRowsAndCols(rows, cols);
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  EXPECT_EQ(cols, (std::vector<int>{1, 2}));

  // In Dense mode, a NaN as the only value leaves row 0 and column 2 reported empty. The pending
  // (1,1) element is moved into storage, which leaves the list empty.
  Probe dense(3, 3, ProtoSparse::Dense);
  dense.addElement(1, 1, 1.0);
  dense.addDenseElement(0, 2, kNaN);
  dense.getEmptyRowsAndCols(rows, cols);
  EXPECT_EQ(rows, (std::vector<int>{0, 2}));
  EXPECT_EQ(cols, (std::vector<int>{0, 2}));
  EXPECT_TRUE(dense.list().empty());
}

// The values at equal list positions are compared, whatever their indices or shapes: 1 against
// 1.05 passes at 0.1 and fails at 0.01. Lists of different lengths are never equal.
TEST(ProtoSparseQueries, IsEqualComparesValuesAtListPositions) {
  const Probe a = withEntries(3, 3, ProtoSparse::Sparse, {{0, 0, 1}, {1, 1, 2}});
  const Probe b = withEntries(4, 4, ProtoSparse::Sparse, {{2, 0, 1.05}, {3, 3, 2}});
  EXPECT_TRUE(a.isEqual(b, 0.1));
  EXPECT_FALSE(a.isEqual(b, 0.01));
  const Probe shorter = withEntries(3, 3, ProtoSparse::Sparse, {{0, 0, 1}});
  EXPECT_FALSE(a.isEqual(shorter, 1.0));
  const Probe d1 = withEntries(2, 2, ProtoSparse::Dense, {{0, 0, 1}});
  const Probe d2 = withEntries(2, 2, ProtoSparse::Dense, {{1, 1, 5}});
  // Both Dense lists are empty, so nothing is compared and a tolerance of 0 still passes. Against
  // a's two-element list the answer is false.
  EXPECT_TRUE(d1.isEqual(d2, 0.0));
  EXPECT_FALSE(d1.isEqual(a, 100.0));
  const Probe first = withEntries(3, 3, static_cast<ProtoSparse::Mode>(7), {{0, 0, kInf}, {1, 1, 2}});
  const Probe second = withEntries(3, 3, static_cast<ProtoSparse::Mode>(7), {{0, 0, kInf}, {1, 1, 2}});
  EXPECT_TRUE(first.isEqual(second, 0.0));  // inf - inf is NaN, which does not fail
}

// Duplicates at (0,2) are summed, 1 + 3 = 4, without compressing, since the list still has three
// records. true gives the 3 x 2 transpose.
TEST(ProtoSparseConversions, ToDenseMatrix) {
  Probe sparse(2, 3);
  sparse.addElement(0, 2, 1.0);
  sparse.addElement(1, 0, 2.0);
  sparse.addElement(0, 2, 3.0);
  OvMatrix m(0, 0);
  sparse.toDenseMatrix(m, false);
  EXPECT_EQ(rowsOf(m), Rows({{0, 0, 4}, {2, 0, 0}}));
  sparse.toDenseMatrix(m, true);
  EXPECT_EQ(rowsOf(m), Rows({{0, 2}, {0, 0}, {4, 0}}));
  EXPECT_EQ(sparse.list().size(), 3u);

  Probe dense(2, 3, ProtoSparse::Dense);
  dense.addDenseElement(0, 1, 5.0);
  // In Dense mode the list element (1,2) appears beside the storage entry in the output.
  dense.addElement(1, 2, 6.0);
  dense.toDenseMatrix(m, false);
  EXPECT_EQ(rowsOf(m), Rows({{0, 5, 0}, {0, 0, 6}}));
  dense.toDenseMatrix(m, true);
  EXPECT_EQ(rowsOf(m), Rows({{0, 0}, {5, 0}, {0, 6}}));

  // Large storage is transposed in quadrants.
  Probe big(300, 260, ProtoSparse::Dense);
  // The value r + 1 goes to (r, 7r mod 260). The transpose must place it at row 7r mod 260, column
  // r.
  for (int r = 0; r < 300; ++r) big.addDenseElement(r, (r * 7) % 260, r + 1.0);
  big.toDenseMatrix(m, true);
  ASSERT_EQ(m.rows, 260u);
  ASSERT_EQ(m.cols, 300u);
  for (int r = 0; r < 300; ++r) EXPECT_EQ(m.data[((r * 7) % 260) * m.stride + r], r + 1.0);
}

TEST(ProtoSparseConversions, ToDenseVector) {
  for (ProtoSparse::Mode mode : {ProtoSparse::Sparse, ProtoSparse::Dense}) {
    SCOPED_TRACE(mode);
    // Positions run row by row, so (0,1) is position 1 and (1,0) is position 2.
    const Probe p = withEntries(2, 2, mode, {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {1, 1, 4}});
    OvVector v;
    p.toDenseVector(v);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{1, 2, 3, 4}));
    // toDenseVectorSub takes a start position and a count; start 1 and count 2 give {2, 3}.
    p.toDenseVectorSub(v, 1, 2);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{2, 3}));
    // start 4 with count 0 ends exactly at the 4 positions, so the result is empty and nothing is
    // thrown. start 3 with count 2 reaches 5 and throws.
    p.toDenseVectorSub(v, 4, 0);
    EXPECT_EQ(v.size, 0u);
    expectOvException([&] { p.toDenseVectorSub(v, 3, 2); },
                      "fenmark::ProtoSparse::toDenseVectorSub range lies outside the matrix");
    expectOvException([&] { p.toDenseVectorSub(v, -1, 1); },
                      "fenmark::ProtoSparse::toDenseVectorSub range lies outside the matrix");
    OvVector_destruct(&v);
  }
  // 70000 * 70000 = 4.9e9 positions is too many for one vector.
  const Probe huge(70000, 70000, static_cast<ProtoSparse::Mode>(7));
  OvVector v;
  expectOvException([&] { huge.toDenseVector(v); },
                    "fenmark::ProtoSparse::toDenseVector matrix too large for a vector");
}

// Only the range asked for is formed: its positions may lie past 2^31 - 1.
TEST(ProtoSparseConversions, ToDenseVectorSubOfAHugeMatrix) {
  // A mode other than Sparse reserves no list for the shape.
  Probe huge(70000, 70000, static_cast<ProtoSparse::Mode>(7));
  huge.addElement(0, 1, 2.0);
  huge.addElement(30000, 40000, 3.0);
  // Summed with the first (0,1) record, this gives 2.5 at position 1.
  huge.addElement(0, 1, 0.5);
  // Position 30678 * 70000 + 23700 = 2147483700, past 2^31 - 1.
  huge.addElement(30678, 23700, -4.0);
  OvVector v{};
  huge.toDenseVectorSub(v, 0, 3);
  EXPECT_EQ(valuesOf(v), (std::vector<double>{0, 2.5, 0}));
  // Position 30000 * 70000 + 40000 = 2100040000, below 2^31 - 1.
  huge.toDenseVectorSub(v, 2100039999, 2);
  EXPECT_EQ(valuesOf(v), (std::vector<double>{0, 3}));
  // 2147483700 - 2147483000 puts the -4 at offset 700.
  huge.toDenseVectorSub(v, 2147483000, 1000);
  ASSERT_EQ(v.size, 1000u);
  EXPECT_EQ(v.data[700], -4.0);
  EXPECT_EQ(std::count(v.data, v.data + v.size, 0.0), 999);
  // 2 x 2e9 gives 4e9 positions, so a start at 2147483647 is still inside.
  const Probe tall(2, 2000000000, static_cast<ProtoSparse::Mode>(7));
  tall.toDenseVectorSub(v, 2147483647, 1);
  EXPECT_EQ(valuesOf(v), (std::vector<double>{0}));
  // 2147483647 + 1852516354 is one past the 4e9 positions.
  expectOvException([&] { tall.toDenseVectorSub(v, 2147483647, 1852516354); },
                    "fenmark::ProtoSparse::toDenseVectorSub range lies outside the matrix");
  expectOvException([&] { huge.toDenseVectorSub(v, -1, 1); },
                    "fenmark::ProtoSparse::toDenseVectorSub range lies outside the matrix");
  OvVector_destruct(&v);
}

// A sparse 50000 x 50000 matrix: 2.5e9 positions, a range from just below 2^31.
TEST(ProtoSparseConversions, ToDenseVectorSubPastPosition2To31) {
  Probe p(50000, 50000);
  // Positions 42949 * 50000 + 33650 = 2147483650 and 42949 * 50000 + 34899 = 2147484899.
  p.addElement(42949, 33650, 1.5);
  p.addElement(42949, 34899, -2.0);
  p.addElement(42949, 34900, 7.0);
  OvVector v{};
  // The range covers positions 2147483600 to 2147484899. The first entry sits at offset 50 and the
  // second at offset 1299. (42949, 34900) lies at 2147484900, one past the end, so its 7 is
  // absent.
  p.toDenseVectorSub(v, 2147483600, 1300);
  ASSERT_EQ(v.size, 1300u);
  EXPECT_EQ(v.data[50], 1.5);
  EXPECT_EQ(v.data[1299], -2.0);
  EXPECT_EQ(std::count(v.data, v.data + v.size, 0.0), 1298);
  OvVector_destruct(&v);
}

TEST(ProtoSparseConversions, MultiplyDense) {
  const OvMatrix B = matrixOf({{1, 1}, {10, 20}});
  Probe sparse(2, 2);
  sparse.addElement(0, 1, 2.0);
  sparse.addElement(0, 1, 3.0);
  OvMatrix C = matrixOf({{9, 9}, {9, 9}});
  // C is overwritten rather than added to. The merged 5 at (0,1) times row 1 of B gives row 0 =
  // {50, 100}. The list keeps both records.
  sparse.multiplyDense(B, C);
  EXPECT_EQ(rowsOf(C), Rows({{50, 100}, {0, 0}}));
  EXPECT_EQ(sparse.list().size(), 2u);

  // Dense storage through the product: 4 x 4 output goes to the provider.
  const Rows a = {{1, 2, 0, 0}, {0, 3, 0, 1}, {4, 0, 0, 0}, {0, 0, 5, 6}};
  Probe dense(4, 4, ProtoSparse::Dense);
  dense.addDenseMatrix(matrixOf(a), 0, 0, false);
  Probe sparseToo(4, 4);
  sparseToo.addDenseMatrix(matrixOf(a), 0, 0, false);
  const OvMatrix B4 = matrixOf({{1, 0, 2, 1}, {0, 1, 1, 0}, {3, 0, 0, 1}, {1, 1, 1, 1}});
  OvMatrix C1(4, 4);
  OvMatrix C2(4, 4);
  // Both modes must give the same product, such as row 0 = 1*{1,0,2,1} + 2*{0,1,1,0} = {1,2,4,1}.
  dense.multiplyDense(B4, C1);
  sparseToo.multiplyDense(B4, C2);
  EXPECT_EQ(rowsOf(C1), Rows({{1, 2, 4, 1}, {1, 4, 4, 1}, {4, 0, 8, 4}, {21, 6, 6, 11}}));
  EXPECT_EQ(rowsOf(C2), rowsOf(C1));

  OvVector x, y;
  const double xs[] = {1, 2, 3, 4};
  OvVector_assign(&x, 4, xs);
  OvVector_assign(&y, 4, nullptr);
  // y = A x: row 3 is 5*3 + 6*4 = 39.
  dense.multiplyDense(x, y);
  EXPECT_EQ(valuesOf(y), (std::vector<double>{5, 10, 4, 39}));
  sparseToo.multiplyDense(x, y);
  EXPECT_EQ(valuesOf(y), (std::vector<double>{5, 10, 4, 39}));

  OvVector_assign(&y, 3, nullptr);
  // y has 3 entries against the matrix's 4 rows, and the 2 x 2 sparse matrix cannot take the 4 x 4
  // B4, so both calls throw.
  expectOvException([&] { dense.multiplyDense(x, y); },
                    "fenmark::ProtoSparse::multiplyDense sizes do not match");
  expectOvException([&] { sparse.multiplyDense(B4, C1); },
                    "fenmark::ProtoSparse::multiplyDense sizes do not match");
  OvVector_destruct(&x);
  OvVector_destruct(&y);
}
