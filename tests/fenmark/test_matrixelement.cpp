// MatrixElement and its index: the key layout and the column-major order.
#include <gtest/gtest.h>

#include <cstdint>

#include "sparsesolver/matrixelement.h"

using fenmark::MatrixElement;
using Index = MatrixElement::Index;

namespace {

// One column step in the key, because the column occupies the upper 32 bits.
constexpr long long kColumn = 1LL << 32;

struct KeyCase {
  const char* name;
  int row;
  int col;
  long long key;
};

// The key packs the column into the high 32 bits and the row's bits, read as unsigned, into the
// low 32. So (-1, 0) gives 2^32 - 1, and (-1, -1) sets every bit, which is -1.
const KeyCase kKeyCases[] = {
    {"origin", 0, 0, 0},
    {"row 5", 5, 0, 5},
    {"column 1", 0, 1, kColumn},
    {"row 7 column 1", 7, 1, kColumn + 7},
    {"negative row", -1, 0, kColumn - 1},
    {"both negative", -1, -1, -1},
    {"negative column", 3, -2, -2 * kColumn + 3},
    {"largest", INT32_MAX, INT32_MAX, (static_cast<long long>(INT32_MAX) << 32) + INT32_MAX},
};

}  // namespace

// Checks the conversion both ways. It also checks set() on an index that starts at (9, 9), so set
// must overwrite both halves.
TEST(MatrixElementIndex, PairAndKeyAreOneValue) {
  for (const KeyCase& k : kKeyCases) {
    SCOPED_TRACE(k.name);
    const Index fromPair(k.row, k.col);
    EXPECT_EQ(fromPair.key(), k.key);
    const Index fromKey(k.key);
    EXPECT_EQ(fromKey.row(), k.row);
    EXPECT_EQ(fromKey.col(), k.col);
    Index set(9, 9);
    set.set(k.row, k.col);
    EXPECT_EQ(set.key(), k.key);
  }
}

// The order is that of the signed key. Column -1 sorts first, and within column 0 row -1 follows
// row 5, because the row half behaves as unsigned.
TEST(MatrixElementIndex, OrdersColumnMajorAsSignedKeys) {
  // Each index is less than the next.
  const Index ascending[] = {Index(0, -1), Index(0, 0), Index(5, 0), Index(-1, 0), Index(0, 1), Index(3, 1)};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(i);
    const Index& a = ascending[i];
    const Index& b = ascending[i + 1];
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= a);
    EXPECT_FALSE(a >= b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
  }
  // For equal keys, == and >= hold and < does not.
  EXPECT_TRUE(Index(2, 3) == Index(2, 3));
  EXPECT_TRUE(Index(2, 3) >= Index(2, 3));
  EXPECT_FALSE(Index(2, 3) < Index(2, 3));
}

TEST(MatrixElementIndex, CopiesAndSwaps) {
  Index a(1, 2);
  Index b(3, 4);
  a.swap(b);
  EXPECT_EQ(a, Index(3, 4));
  EXPECT_EQ(b, Index(1, 2));
  Index c(0, 0);
  c = a;
  EXPECT_EQ(c, Index(3, 4));
  const Index d(c);
  EXPECT_EQ(d.row(), 3);
  EXPECT_EQ(d.col(), 4);
}

TEST(MatrixElement, DefaultIsZeroAtOrigin) {
  const MatrixElement e;
  EXPECT_EQ(e.row(), 0);
  EXPECT_EQ(e.col(), 0);
  EXPECT_EQ(e.value(), 0.0);
  EXPECT_EQ(e.index.key(), 0);
}

// Values play no part in the comparison: 1.0 and -7.0 at (2, 3) are equal. (5, 0) sorts before (0,
// 1) because the column decides first.
TEST(MatrixElement, ComparesIndicesOnly) {
  const MatrixElement a(2, 3, 1.0);
  const MatrixElement b(2, 3, -7.0);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  const MatrixElement below(5, 0, 9.0);
  const MatrixElement right(0, 1, 0.5);
  EXPECT_TRUE(below < right);
  EXPECT_TRUE(right > below);
  EXPECT_TRUE(below != right);
  EXPECT_EQ(below < right, below.index < right.index);
}

// Swap exchanges the index and the value together. set() replaces both, and a negative row
// survives the round trip.
TEST(MatrixElement, ConstructsSetsAndSwaps) {
  MatrixElement a(Index(1, 2), 1.5);
  EXPECT_EQ(a.row(), 1);
  EXPECT_EQ(a.col(), 2);
  EXPECT_EQ(a.value(), 1.5);
  MatrixElement b(7, 8, -2.0);
  a.swap(b);
  EXPECT_EQ(a.row(), 7);
  EXPECT_EQ(a.col(), 8);
  EXPECT_EQ(a.value(), -2.0);
  EXPECT_EQ(b.row(), 1);
  EXPECT_EQ(b.col(), 2);
  EXPECT_EQ(b.value(), 1.5);
  b.set(-1, 4, 3.0);
  EXPECT_EQ(b.index, Index(-1, 4));
  EXPECT_EQ(b.value(), 3.0);
  MatrixElement c;
  c = b;
  EXPECT_EQ(c.index, b.index);
  EXPECT_EQ(c.value(), 3.0);
}
