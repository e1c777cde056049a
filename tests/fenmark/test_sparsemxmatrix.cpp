// Tests of SparseMxMatrix: construction, ownership, diagonal, transpose,
// permutations, the column-and-row update and the scaled identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "sparsesolver/sparsemxmatrix.h"

using Sparse = orvane::SparseMxMatrix<int, double>;

namespace {

using Entries = std::vector<std::tuple<int, int, double>>;  // (row, col, value) column by column

// An owning matrix from entries given column by column, rows ascending.
std::unique_ptr<Sparse> make(int rows, int cols, const Entries& entries, int extra = 0) {
  auto m = std::make_unique<Sparse>(rows, cols, static_cast<int>(entries.size()) + extra, true);
  int count = 0;
  for (int c = 0; c < cols; ++c) {
    m->jc[c] = count;
    for (const auto& [r, col, v] : entries) {
      if (col == c) {
        m->ir[count] = r;
        m->x[count] = v;
        ++count;
      }
    }
  }
  m->jc[cols] = count;
  return m;
}

Entries entriesOf(const Sparse& m) {
  Entries out;
  for (int c = 0; c < m.cols; ++c) {
    for (int p = m.jc[c]; p < m.jc[c + 1]; ++p) out.emplace_back(m.ir[p], c, m.x[p]);
  }
  return out;
}

// Random entries with ascending rows, about density of all places.
Entries randomEntries(int rows, int cols, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution keep(density);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Entries e;
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      if (keep(rng)) e.emplace_back(r, c, value(rng));
    }
  }
  return e;
}

}  // namespace

TEST(SparseMxMatrix, ConstructionWithNoCapacityHasOne) {
  Sparse m(3, 4, 0, true);
  EXPECT_EQ(m.nzmax, 1);
  EXPECT_EQ(std::vector<int>(m.jc, m.jc + 5), std::vector<int>(5, 0));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.x) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.ir) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.jc) % 16, 0u);
}

TEST(SparseMxMatrix, DiagonalIsZeroWhereAColumnHasNoDiagonalEntry) {
  // Column 0 holds (0, 0); column 1 only a row above; column 2 only a row below; column 3 is empty.
  const auto m = make(4, 4, {{0, 0, 5.0}, {0, 1, 1.0}, {3, 2, 2.0}});
  std::vector<double> d(4, -1.0);
  m->getDiagonal(d.data());
  EXPECT_EQ(d, (std::vector<double>{5.0, 0.0, 0.0, 0.0}));
}

TEST(SparseMxMatrix, ScaledIdentity) {
  Sparse m(2, 4, 2, true);
  m.setIdentity(1.0);
  EXPECT_EQ(entriesOf(m), (Entries{{0, 0, 1.0}, {1, 1, 1.0}}));
  EXPECT_EQ(std::vector<int>(m.jc, m.jc + 5), (std::vector<int>{0, 1, 2, 2, 2}));
}

TEST(SparseMxMatrix, TransposeWalksEntriesWithTheMergesResult) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Entries e = randomEntries(7, 5, 0.4, seed);
    const auto m = make(7, 5, e);
    Sparse t(5, 7, m->nzmax, true);
    t.setTransposeOf(*m);
    Entries expected;
    for (int r = 0; r < 7; ++r) {
      for (const auto& [row, col, v] : e) {
        if (row == r) expected.emplace_back(col, r, v);
      }
    }
    EXPECT_EQ(entriesOf(t), expected);
    Sparse back(7, 5, m->nzmax, true);
    back.setTransposeOf(t);
    EXPECT_EQ(entriesOf(back), e);
  }
  // An empty column gives an empty row.
  const auto withEmpty = make(2, 2, {{0, 0, 1.0}, {1, 0, 2.0}});
  Sparse t(2, 2, 2, true);
  t.setTransposeOf(*withEmpty);
  EXPECT_EQ(entriesOf(t), (Entries{{0, 0, 1.0}, {0, 1, 2.0}}));
  // Rows out of order: the entry after a larger row of its column is never reached.
  const auto unordered = make(3, 2, {{2, 0, 1.0}, {1, 0, 2.0}, {0, 1, 3.0}});
  Sparse u(2, 3, 3, true);
  u.setTransposeOf(*unordered);
  EXPECT_EQ(entriesOf(u), (Entries{{1, 0, 3.0}, {0, 2, 1.0}}));
}

TEST(SparseMxMatrix, Permutations) {
  const Entries e = randomEntries(6, 6, 0.5, 7);
  const auto m = make(6, 6, e);
  const std::vector<int> identity = {0, 1, 2, 3, 4, 5};
  Sparse same(6, 6, m->nzmax, true);
  same.setPermuted(*m, identity.data(), identity.data());
  EXPECT_EQ(entriesOf(same), e);

  // q[Perm[k]] = k moves (k, l) to (Perm[k], Perm[l]); in place as into a copy.
  const std::vector<int> perm = {3, 0, 5, 1, 4, 2};
  std::vector<int> q(6);
  for (int k = 0; k < 6; ++k) q[perm[k]] = k;
  Sparse separate(6, 6, m->nzmax, true);
  separate.setPermuted(*m, q.data(), q.data());
  auto inPlace = make(6, 6, e);
  inPlace->setPermuted(*inPlace, q.data(), q.data());
  EXPECT_EQ(entriesOf(*inPlace), entriesOf(separate));
  Entries moved;
  for (const auto& [r, c, v] : e) moved.emplace_back(perm[r], perm[c], v);
  std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) {
    return std::get<1>(a) != std::get<1>(b) ? std::get<1>(a) < std::get<1>(b)
                                            : std::get<0>(a) < std::get<0>(b);
  });
  EXPECT_EQ(entriesOf(separate), moved);
}

TEST(SparseMxMatrix, ColumnAndRowUpdate) {
  Sparse m(3, 3, 3, true);
  m.setIdentity(1.0);
  std::vector<double> col = {1, 0, 0}, row = {0, 1, 0};
  m.addColumnAndRow(0, col.data(), row.data(), false);
  EXPECT_EQ(entriesOf(m), (Entries{{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}}));
  EXPECT_EQ(col, (std::vector<double>{2, 0, 0}));
  EXPECT_EQ(row, (std::vector<double>{0, 1, 0}));

  // Row k of column f holding -rowValues[f] keeps the entry, with 0; copies leave the inputs alone.
  const auto n = make(2, 2, {{0, 0, 1.0}, {0, 1, -3.0}, {1, 1, 1.0}});
  std::vector<double> c2 = {0, 0}, r2 = {0, 3};
  n->addColumnAndRow(0, c2.data(), r2.data(), true);
  EXPECT_EQ(entriesOf(*n), (Entries{{0, 0, 1.0}, {0, 1, 0.0}, {1, 1, 1.0}}));
  EXPECT_EQ(c2, (std::vector<double>{0, 0}));
  EXPECT_EQ(r2, (std::vector<double>{0, 3}));

  // A value greater than k comes after the merged row; NaN and 0 are not stored.
  const auto p = make(3, 2, {{2, 1, 4.0}});
  std::vector<double> c3 = {std::nan(""), 0, 5}, r3 = {0, 7};
  p->addColumnAndRow(0, c3.data(), r3.data(), false);
  EXPECT_EQ(entriesOf(*p), (Entries{{2, 0, 5.0}, {0, 1, 7.0}, {2, 1, 4.0}}));
}

TEST(SparseMxMatrix, OwnershipPassesByAdopt) {
  Sparse owner(2, 2, 2, true);
  owner.setIdentity(3.0);
  {
    Sparse borrower(2, 2, 1, true);
    borrower.adopt(owner, false);
    EXPECT_EQ(borrower.x, owner.x);
    EXPECT_EQ(entriesOf(borrower), entriesOf(owner));
  }
  // Fresh arrays handed over: the adopter releases them exactly once.
  auto fresh = std::make_unique<Sparse>(2, 2, 2, false);
  fresh->setIdentity(1.0);
  Sparse taker(2, 2, 1, true);
  taker.adopt(*fresh, true);
  fresh.reset();
  EXPECT_EQ(entriesOf(taker), (Entries{{0, 0, 1.0}, {1, 1, 1.0}}));

  Sparse copy(2, 2, 2, true);
  copy.copyFrom(taker);
  EXPECT_EQ(entriesOf(copy), entriesOf(taker));
  const double column[] = {0.0, 4.0};
  copy.setColumn(0, column, 3);
  EXPECT_EQ(entriesOf(copy), (Entries{{1, 0, 4.0}, {1, 1, 1.0}}));
}
