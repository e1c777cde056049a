// ProtoSparse assembly: construction, adding, compress, modes, size, transpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sparsesolver/protosparse.h"
#include "tests/fenmark/protosparsetesting.h"

using fenmark::ProtoSparse;

namespace {

// The magnitude below which compress drops a summed entry. It is checked at the boundary with
// std::nextafter below.
constexpr double kThreshold = 3.1622776601683795e-154;

}  // namespace

// A default probe is 0 x 0 in Sparse mode and reserves 1024 list entries.
TEST(ProtoSparseConstruction, ModeAndStorageByShape) {
  const Probe empty;
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(empty.cols(), 0);
  EXPECT_EQ(empty.mode(), ProtoSparse::Sparse);
  EXPECT_FALSE(empty.isDense());
  EXPECT_EQ(empty.capacity(), 1024u);

  // Any shape with one row or one column starts Dense; every other shape, including 0 x 0, starts
  // Sparse.
  const struct {
    int m, n;
    ProtoSparse::Mode mode;
  } cases[] = {{1, 5, ProtoSparse::Dense},
               {5, 1, ProtoSparse::Dense},
               {1, 1, ProtoSparse::Dense},
               {2, 5, ProtoSparse::Sparse},
               {0, 0, ProtoSparse::Sparse}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.n);
    const Probe p(c.m, c.n);
    EXPECT_EQ(p.mode(), c.mode);
    EXPECT_EQ(p.m(), c.m);
    EXPECT_EQ(p.n(), c.n);
    EXPECT_EQ(p.isDense(), c.mode == ProtoSparse::Dense);
    // Dense storage starts as zeros, and nothing is reserved for the list.
    if (p.isDense()) {
      EXPECT_EQ(rowsOf(p.storage()), Rows(c.m, std::vector<double>(c.n, 0.0)));
      EXPECT_EQ(p.capacity(), 0u);
    }
  }
}

// The expected capacities fit 32·m·n for the small squares and 32·(m + n) from 18 x 18 on, with
// 1024 as the least. So 17 x 17 gives 32·289 = 9248, 18 x 18 gives 32·36 = 1152, and 3 x 3 gives
// 288, raised to 1024.
TEST(ProtoSparseConstruction, ReservesFromTheShape) {
  const struct {
    int m, n;
    std::size_t capacity;
  } cases[] = {{3, 3, 1024},   {10, 10, 3200},   {17, 17, 9248},
               {18, 18, 1152}, {100, 100, 6400}, {1000, 1000, 64000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.n);
    EXPECT_EQ(Probe(c.m, c.n).capacity(), c.capacity);
    EXPECT_EQ(Probe(c.m, c.n, ProtoSparse::Sparse).capacity(), c.capacity);
  }
  // Only Sparse mode reserves.
  EXPECT_EQ(Probe(10, 10, static_cast<ProtoSparse::Mode>(7)).capacity(), 0u);
}

// An explicit mode overrides the shape rule. A mode value outside the enum is kept as given and
// has no dense storage, and a negative size throws before any storage is made.
TEST(ProtoSparseConstruction, WithModeArgument) {
  const Probe dense(2, 3, ProtoSparse::Dense);
  EXPECT_TRUE(dense.isDense());
  EXPECT_EQ(rowsOf(dense.storage()), Rows(2, std::vector<double>(3, 0.0)));
  const Probe other(2, 3, static_cast<ProtoSparse::Mode>(7));
  EXPECT_EQ(other.mode(), 7);
  EXPECT_FALSE(other.isDense());
  expectOvException([] { ProtoSparse(-1, 3, ProtoSparse::Sparse); },
                    "fenmark::ProtoSparse::ProtoSparse negative size");
}

// A matrix with one row or one column is copied into Dense storage, transposed when asked. Any
// other matrix becomes a compressed Sparse list.
TEST(ProtoSparseConstruction, FromADenseMatrix) {
  const OvMatrix row = matrixOf({{1, 0, 2, 3}});
  const Probe plain(row, false);
  EXPECT_EQ(plain.mode(), ProtoSparse::Dense);
  EXPECT_EQ(plain.m(), 1);
  EXPECT_EQ(plain.n(), 4);
  EXPECT_EQ(rowsOf(plain.storage()), Rows({{1, 0, 2, 3}}));
  EXPECT_EQ(plain.capacity(), 0u);
  const Probe transposed(row, true);
  EXPECT_EQ(transposed.mode(), ProtoSparse::Dense);
  EXPECT_EQ(transposed.m(), 4);
  EXPECT_EQ(transposed.n(), 1);
  EXPECT_EQ(rowsOf(transposed.storage()), Rows({{1}, {0}, {2}, {3}}));

  const OvMatrix m = matrixOf({{1, 0, 3}, {kNaN, 5, 1e-300}});
  const Probe sparse(m, false);
  EXPECT_EQ(sparse.mode(), ProtoSparse::Sparse);
  EXPECT_EQ(sparse.m(), 2);
  EXPECT_EQ(sparse.n(), 3);
  // The list is in column-major order and skips zero and NaN. It keeps 1e-300 even though that is
  // below the drop threshold.
  EXPECT_EQ(sparse.list(), (std::vector<Triplet>{{0, 0, 1}, {1, 1, 5}, {0, 2, 3}, {1, 2, 1e-300}}));
  EXPECT_TRUE(sparse.isCompressed());
  const Probe sparseT(m, true);
  EXPECT_EQ(sparseT.m(), 3);
  EXPECT_EQ(sparseT.n(), 2);
  EXPECT_EQ(sparseT.list(), (std::vector<Triplet>{{0, 0, 1}, {2, 0, 3}, {1, 1, 5}, {2, 1, 1e-300}}));
  EXPECT_TRUE(sparseT.isCompressed());
}

// addElement ignores 0, -0 and NaN but keeps values of any magnitude, including infinities.
// addSparseElement appends to the same list.
TEST(ProtoSparseAssembly, AddElementSkipsZeroAndNaN) {
  Probe p(3, 3);
  for (double skipped : {0.0, -0.0, kNaN}) p.addElement(1, 1, skipped);
  EXPECT_TRUE(p.list().empty());
  p.addElement(1, 1, 1e-300);
  p.addSparseElement(2, 0, -kInf);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{1, 1, 1e-300}, {2, 0, -kInf}}));
}

struct CompressCase {
  const char* name;
  std::vector<Triplet> added;
  std::vector<Triplet> compressed;
};

// compress sorts by column and then row, sums equal indices, and drops sums whose magnitude is
// below kThreshold. NaN sums are dropped too, so inf plus -inf vanishes. A list of one element is
// kept whatever its size. A negative row compares as a large unsigned number, so row -1 sorts
// after row 5 in its column.
TEST(ProtoSparseCompress, SumsSortsAndDrops) {
  // The largest double below the threshold, which must be dropped.
  const double below = std::nextafter(kThreshold, 0.0);
  const CompressCase cases[] = {
      {"column-major with a sum",
       {{0, 1, 1}, {0, 0, 2}, {1, 0, 3}, {0, 0, 4}},
       {{0, 0, 6}, {1, 0, 3}, {0, 1, 1}}},
      {"cancelling contributions", {{0, 0, 1}, {0, 0, -1}}, {}},
      {"infinities of both signs", {{0, 0, kInf}, {0, 0, -kInf}, {1, 0, 2}}, {{1, 0, 2}}},
      {"infinity kept", {{1, 0, 1}, {0, 0, kInf}}, {{0, 0, kInf}, {1, 0, 1}}},
      {"sum of 1e-160 dropped", {{0, 0, 5e-161}, {0, 0, 5e-161}}, {}},
      {"sum of 1e-150 kept", {{0, 0, 5e-151}, {0, 0, 5e-151}}, {{0, 0, 1e-150}}},
      {"threshold kept, just below dropped", {{0, 0, kThreshold}, {1, 0, below}}, {{0, 0, kThreshold}}},
      {"single tiny element kept", {{0, 0, 1e-300}}, {{0, 0, 1e-300}}},
      {"dropped slot overwritten", {{0, 0, 1}, {1, 0, 1e-170}, {2, 0, 3}}, {{0, 0, 1}, {2, 0, 3}}},
      {"first dropped", {{0, 0, 1e-170}, {1, 0, 2}}, {{1, 0, 2}}},
      {"negative row after the column's rows",
       {{-1, 0, 1}, {5, 0, 2}, {0, 1, 3}},
       {{5, 0, 2}, {-1, 0, 1}, {0, 1, 3}}},
  };
  for (const CompressCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p(6, 6);
    for (const Triplet& t : c.added) p.addElement(t.row, t.col, t.value);
    p.compress();
    EXPECT_EQ(p.list(), c.compressed);
    // compress leaves the reserved capacity as the constructor set it.
    EXPECT_EQ(p.capacity(), Probe(6, 6).capacity());
  }
}

// Multiplying by zero turns inf into NaN and the other entries into zero. The three entries stay
// in the list until compact drops every one of them.
TEST(ProtoSparseCompress, NaNSumsAreDropped) {
  Probe p(2, 2);
  p.addElement(0, 0, kInf);
  p.addElement(1, 0, 1);
  p.addElement(1, 1, 2);
  p.scalarMultiplication(0.0);  // inf * 0 = NaN, the others 0
  EXPECT_EQ(p.list().size(), 3u);
  p.compact();
  EXPECT_TRUE(p.list().empty());
}

TEST(ProtoSparseCompress, LongListMatchesAReference) {
  // A pseudo-random list of many repeated indices against a dense sum.
  Probe p(40, 30);
  std::vector<double> expected(40 * 30, 0.0);
  unsigned state = 12345;
  // A linear congruential step that returns 16 bits of the new state. The fixed seed makes the run
  // repeat exactly.
  const auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 8) & 0xffff; };
  for (int k = 0; k < 20000; ++k) {
    const int r = static_cast<int>(next() % 40);
    const int c = static_cast<int>(next() % 30);
    // Values run from -16 to 47. Integer sums are exact in any order, so the dense reference can
    // sum them in a different order from compress.
    const double v = static_cast<double>(next() % 64) - 16.0;  // small integers: sums are exact
    p.addElement(r, c, v);
    expected[r * 30 + c] += v;
  }
  p.compress();
  std::vector<Triplet> reference;
  for (int c = 0; c < 30; ++c) {
    for (int r = 0; r < 40; ++r) {
      // Zero sums are left out of the reference. A nonzero integer is always far above kThreshold,
      // so no other entries are dropped.
      if (expected[r * 30 + c] != 0.0) reference.push_back({r, c, expected[r * 30 + c]});
    }
  }
  EXPECT_EQ(p.list(), reference);
  EXPECT_TRUE(p.isCompressed());
}

// In Dense mode addDenseElement writes straight into storage, while addElement queues a pending
// list entry. compress adds the pending entries into storage (2 + 0.5 = 2.5 at (1,1)) and empties
// the list.
TEST(ProtoSparseCompress, DenseModeFoldsPendingElements) {
  Probe p(2, 2, ProtoSparse::Dense);
  p.addDenseElement(0, 0, 1e-300);
  p.addElement(1, 1, 2.0);
  p.addElement(1, 1, 0.5);
  EXPECT_EQ(p.list().size(), 2u);
  EXPECT_EQ(rowsOf(p.storage()), Rows({{1e-300, 0}, {0, 0}}));
  p.compress();
  EXPECT_TRUE(p.list().empty());
  // Storage entries are never dropped, however small.
  EXPECT_EQ(rowsOf(p.storage()), Rows({{1e-300, 0}, {0, 2.5}}));
}

// Pending entries with an index outside the matrix are discarded by compress and never reach
// storage.
TEST(ProtoSparseCompress, ElementsOutsideTheMatrixStayOutOfTheStorage) {
  Probe p(2, 2, ProtoSparse::Dense);
  p.addElement(2, 0, 1.0);
  p.addElement(0, -1, 1.0);
  p.addElement(1, 0, 3.0);
  p.compress();
  EXPECT_TRUE(p.list().empty());
  EXPECT_EQ(rowsOf(p.storage()), Rows({{0, 0}, {3, 0}}));
}

namespace {

// The list that compress must leave: sorted by key with equal keys in list
// order, then summed and dropped by the plain rule, one element at a time.
std::vector<Triplet> compressedReference(std::vector<Triplet> list) {
  // The column fills the high 32 bits and the row the low 32. Both are cast through unsigned, so a
  // negative index sorts after every valid one: row -1 becomes 0xFFFFFFFF.
  const auto key = [](const Triplet& t) {
    return static_cast<long long>((static_cast<unsigned long long>(static_cast<unsigned>(t.col)) << 32) |
                                  static_cast<unsigned>(t.row));
  };
  // The sort is stable, so equal keys are summed in list order. This matters for the
  // floating-point sums, which compress must reproduce bit for bit.
  std::stable_sort(list.begin(), list.end(),
                   [&](const Triplet& a, const Triplet& b) { return key(a) < key(b); });
  std::vector<Triplet> out;
  bool open = false;
  for (const Triplet& t : list) {
    if (open && key(out.back()) == key(t)) {
      out.back().value += t.value;
      continue;
    }
    // A run is dropped when the next key starts. The negated comparison makes NaN fail the check
    // as well.
    if (open && !(std::fabs(out.back().value) >= kThreshold)) out.pop_back();
    out.push_back(t);
    open = true;
  }
  // The last run is tested only when the list had more than one element. That is why a single tiny
  // element survives, while two tiny contributions to one index are dropped.
  if (open && list.size() > 1 && !(std::fabs(out.back().value) >= kThreshold)) out.pop_back();
  return out;
}

struct RandomList {
  int m, n;
  std::size_t count;
  // Only lists with exact values get indices outside the matrix.
  bool exactValues;     // small integers, whose sums do not depend on their order
  double outsideShare;  // elements with a negative index or one beyond the size
};

// About a third of the elements repeat an earlier index, some of them several
// times; a few cancel it exactly or are too small to be kept alone.
std::vector<Triplet> randomList(const RandomList& c, unsigned seed) {
  // Seeded per case, so each list can be reproduced.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> row(0, c.m - 1), col(0, c.n - 1), kind(0, 99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> binade(-40, 40), small(-20, 20);
  std::vector<Triplet> list;
  list.reserve(c.count);
  for (std::size_t k = 0; k < c.count; ++k) {
    Triplet t{row(random), col(random), 0.0};
    const int what = kind(random);
    // In 30 of 100 draws the element reuses an earlier index. In 3 of those it takes the negated
    // value of the chosen element, which is never zero because of the guard below.
    if (!list.empty() && what < 30) {
      const Triplet& earlier = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
      t.row = earlier.row;
      t.col = earlier.col;
      if (what < 3) t.value = -earlier.value;
    } else if (what >= 30 && what < 30 + static_cast<int>(c.outsideShare * 100.0)) {
      if (what % 2 == 0) {
        t.row = what % 4 == 0 ? -1 - t.row : c.m + t.row;
      } else {
        t.col = what % 4 == 1 ? -1 - t.col : c.n + t.col;
      }
    }
    // A fresh value is needed unless a negated one was set. Exact lists use an integer from -20 to
    // 20, with 0 replaced by 21. Other lists use a uniform value scaled by 2 to a power between
    // -40 and 40, or 1e-170 on draw 99, which is too small to be kept alone.
    if (t.value == 0.0) {
      if (c.exactValues) {
        const int v = small(random);
        t.value = v != 0 ? v : 21;
      } else {
        t.value = what == 99 ? 1e-170 : std::ldexp(unit(random), binade(random));
      }
    }
    // ldexp of a zero draw is still zero, and addElement would skip it.
    if (t.value == 0.0) t.value = 0.5;
    list.push_back(t);
  }
  return list;
}

// Runs the list through a probe of the given mode and returns the list compress leaves.
std::vector<Triplet> compressedBy(ProtoSparse::Mode mode, int m, int n, const std::vector<Triplet>& list) {
  Probe p(m, n, mode);
  for (const Triplet& t : list) p.addElement(t.row, t.col, t.value);
  p.compress();
  return p.list();
}

}  // namespace

// The cases cover empty, one-element and two-element lists, single rows and columns, long and wide
// lists, and lists with indices outside the matrix. The seed grows by one per case.
TEST(ProtoSparseCompress, RandomListsMatchTheReference) {
  const RandomList cases[] = {
      {50, 40, 0, false, 0.0},          {50, 40, 1, false, 0.0},        {50, 40, 2, false, 0.0},
      {7, 5, 1000, false, 0.0},         {1000, 1, 5000, false, 0.0},    {1, 1000, 5000, false, 0.0},
      {3000, 2000, 20000, false, 0.0},  {300, 200, 120000, false, 0.0}, {100000, 3, 150000, false, 0.0},
      {3000, 2000, 20000, true, 0.1},   {300, 200, 120000, true, 0.05}, {4, 4, 100, true, 0.5},
      {70000, 5000, 60000, false, 0.0},
  };
  unsigned seed = 1;
  for (const RandomList& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << ", " << c.count << " elements, "
                                    << c.outsideShare << " outside");
    const std::vector<Triplet> list = randomList(c, seed++);
    // Every mode other than Dense keeps the list as in Sparse mode.
    for (ProtoSparse::Mode mode : {ProtoSparse::Sparse, static_cast<ProtoSparse::Mode>(2)}) {
      EXPECT_EQ(compressedBy(mode, c.m, c.n, list), compressedReference(list));
    }
  }
}

// Keys of 60 bits: a matrix of 2^30 x 2^30 holding a few elements.
TEST(ProtoSparseCompress, WideIndicesMatchTheReference) {
  // Constructing at 2^30 x 2^30 throws length_error, as the last test shows, so the probe starts
  // at 2 x 2 and is grown with setSize.
  Probe p(2, 2);
  p.addElement(0, 0, 1.0);
  p.setSize(1 << 30, 1 << 30);
  std::vector<Triplet> list{{0, 0, 1.0}};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> index(0, (1 << 30) - 1);
  for (int k = 0; k < 50000; ++k) {
    // Every fourth element repeats the index of list[k / 2]. Since list holds k + 1 elements at
    // this point, that index always exists.
    const Triplet t = k % 4 == 3 ? Triplet{list[k / 2].row, list[k / 2].col, 0.25 * k}
                                 : Triplet{index(random), index(random), 1.0 + k};
    p.addElement(t.row, t.col, t.value);
    list.push_back(t);
  }
  p.compress();
  EXPECT_EQ(p.list(), compressedReference(list));
}

// Runs of equal keys far longer than a block of the parallel sort and merge,
// one of them cancelling to zero, on keys wide enough for an odd number of
// sort passes.
TEST(ProtoSparseCompress, LongRunsAcrossBlocksMatchTheReference) {
  // The largest key, column 4095 with row 131071, needs 44 bits.
  const Triplet positions[] = {{0, 0, 0.0}, {131071, 4095, 0.0}, {5, 4095, 0.0}};
  std::vector<Triplet> list;
  for (int k = 0; k < 100000; ++k) {
    Triplet t = positions[k % 3];
    // Every third element goes to (5, 4095) as +1 or -1 by the parity of k. The other two
    // positions get 1 + k scaled by 2^-(k % 60), so their exponents vary widely.
    t.value = k % 3 == 2 ? (k % 2 == 0 ? 1.0 : -1.0) : std::ldexp(1.0 + k, -(k % 60));
    list.push_back(t);
  }
  // k = 2, 5, 8, … alternate starting from +1. There are 33,333 of them, an odd count, so they sum
  // to 1, and this -1 cancels that entry.
  list.push_back({5, 4095, -1.0});  // 33,333 alternating ones summed to 1, and this
  EXPECT_EQ(compressedBy(ProtoSparse::Sparse, 131072, 4096, list), compressedReference(list));
  // Only the two other positions remain after compress.
  EXPECT_EQ(compressedReference(list).size(), 2u);
}

// Eight probes are compressed on separate threads at the same time. Each must give the result it
// gives alone.
TEST(ProtoSparseCompress, ManyCallersAtOnce) {
  constexpr int kCallers = 8;
  std::vector<std::vector<Triplet>> lists, results(kCallers);
  for (int k = 0; k < kCallers; ++k) {
    lists.push_back(randomList({2000, 1000, 60000, k % 4 == 3, k % 4 == 3 ? 0.1 : 0.0}, 100 + k));
  }
  std::vector<std::thread> callers;
  for (int k = 0; k < kCallers; ++k) {
    callers.emplace_back([&, k] { results[k] = compressedBy(ProtoSparse::Sparse, 2000, 1000, lists[k]); });
  }
  for (std::thread& t : callers) t.join();
  for (int k = 0; k < kCallers; ++k) {
    EXPECT_EQ(results[k], compressedReference(lists[k])) << "caller " << k;
  }
}

// addDenseElement stores NaN, which addElement would skip. It throws when the index is outside the
// matrix or the probe has no dense storage, and it leaves the list alone.
TEST(ProtoSparseAssembly, AddDenseElementNeedsItsStorage) {
  Probe p(2, 3, ProtoSparse::Dense);
  p.addDenseElement(1, 2, 4.0);
  p.addDenseElement(1, 2, kNaN);
  EXPECT_TRUE(std::isnan(rowsOf(p.storage())[1][2]));
  expectOvException([&] { p.addDenseElement(2, 0, 1.0); },
                    "fenmark::ProtoSparse::addDenseElement index lies outside the matrix");
  Probe sparse(2, 3);
  expectOvException([&] { sparse.addDenseElement(0, 0, 1.0); },
                    "fenmark::ProtoSparse::addDenseElement the matrix has no dense storage");
  EXPECT_TRUE(sparse.list().empty());
}

// With transpose set, block entry (i, j) goes to (3 + j, 5 + i). Without it, the entry goes to (3
// + i, 5 + j). Zero entries are skipped in both cases.
TEST(ProtoSparseAssembly, AddDenseMatrixToTheList) {
  const OvMatrix block = matrixOf({{1, 2}, {0, 4}});
  Probe p(8, 8);
  p.addDenseMatrix(block, 3, 5, true);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{3, 5, 1}, {4, 5, 2}, {4, 6, 4}}));
  Probe q(8, 8);
  q.addDenseMatrix(block, 3, 5, false);
  EXPECT_EQ(q.list(), (std::vector<Triplet>{{3, 5, 1}, {3, 6, 2}, {4, 6, 4}}));
}

// Dense storage takes the block's NaN as well.
TEST(ProtoSparseAssembly, AddDenseMatrixToTheStorage) {
  const OvMatrix block = matrixOf({{1, 2, 3}, {0, kNaN, 6}});
  Probe p(3, 4, ProtoSparse::Dense);
  p.addDenseMatrix(block, 1, 1, false);
  Rows expected = {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, kNaN, 6}};
  Rows got = rowsOf(p.storage());
  EXPECT_TRUE(std::isnan(got[2][2]));
  // NaN never compares equal, so the checked entry is zeroed in both tables before comparing them.
  got[2][2] = expected[2][2] = 0;
  EXPECT_EQ(got, expected);

  Probe t(3, 3, ProtoSparse::Dense);
  t.addDenseMatrix(matrixOf({{1, 2, 3}, {4, 5, 6}}), 0, 1, true);
  EXPECT_EQ(rowsOf(t.storage()), Rows({{0, 1, 4}, {0, 2, 5}, {0, 3, 6}}));
  // A block that would run past the edge, or starts at a negative column, throws. Storage is left
  // unchanged, as the check below shows.
  expectOvException([&] { t.addDenseMatrix(block, 2, 0, false); },
                    "fenmark::ProtoSparse::addDenseMatrix block lies outside the matrix");
  expectOvException([&] { t.addDenseMatrix(block, 0, -1, true); },
                    "fenmark::ProtoSparse::addDenseMatrix block lies outside the matrix");
  EXPECT_EQ(rowsOf(t.storage()), Rows({{0, 1, 4}, {0, 2, 5}, {0, 3, 6}}));
}

// ColumnWise lays the vector down rows from (2, 1), and every other direction value lays it across
// columns. Zero and NaN are skipped.
TEST(ProtoSparseAssembly, AddDenseVector) {
  OvVector v;
  const double values[] = {1, 0, kNaN, 4};
  OvVector_assign(&v, 4, values);
  const struct {
    const char* name;
    ProtoSparse::Direction direction;
    std::vector<Triplet> list;
  } cases[] = {
      {"column-wise", ProtoSparse::ColumnWise, {{2, 1, 1}, {5, 1, 4}}},
      {"row-wise", ProtoSparse::RowWise, {{2, 1, 1}, {2, 4, 4}}},
      {"any other value is row-wise", static_cast<ProtoSparse::Direction>(7), {{2, 1, 1}, {2, 4, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p(6, 6);
    p.addDenseVector(v, 2, 1, c.direction);
    EXPECT_EQ(p.list(), c.list);
  }

  const double small[] = {1, 2};
  OvVector_assign(&v, 2, small);
  Probe d(3, 3, ProtoSparse::Dense);
  d.addDenseVector(v, 1, 0, ProtoSparse::ColumnWise);
  d.addDenseVector(v, 0, 1, static_cast<ProtoSparse::Direction>(7));
  // The column-wise vector fills (1,0) and (2,0), and the row-wise one fills (0,1) and (0,2).
  EXPECT_EQ(rowsOf(d.storage()), Rows({{0, 1, 2}, {1, 0, 0}, {2, 0, 0}}));
  expectOvException([&] { d.addDenseVector(v, 2, 0, ProtoSparse::ColumnWise); },
                    "fenmark::ProtoSparse::addDenseVector block lies outside the matrix");
  // Releases the vector set up by OvVector_assign.
  OvVector_destruct(&v);
}

// An empty block or vector changes nothing and throws nothing, even when anchored outside the
// matrix.
TEST(ProtoSparseAssembly, EmptyBlocksDoNothingWhereverAnchored) {
  const OvMatrix noRows(0, 2);
  const OvMatrix noCols(2, 0);
  const OvVector empty;
  const struct { int row0, col0; } anchors[] = {{-1, 0}, {0, -5}, {3, 0}, {0, 3}, {100, 100}};
  for (ProtoSparse::Mode mode : {ProtoSparse::Sparse, ProtoSparse::Dense}) {
    for (const auto& a : anchors) {
      SCOPED_TRACE(testing::Message() << mode << " at " << a.row0 << ", " << a.col0);
      // For Dense, withEntries puts the entry into storage, leaving the list empty.
      Probe p = withEntries(3, 3, mode, {{1, 1, 5}});
      for (bool transpose : {false, true}) {
        p.addDenseMatrix(noRows, a.row0, a.col0, transpose);
        p.addDenseMatrix(noCols, a.row0, a.col0, transpose);
      }
      p.addDenseVector(empty, a.row0, a.col0, ProtoSparse::ColumnWise);
      p.addDenseVector(empty, a.row0, a.col0, ProtoSparse::RowWise);
      if (mode == ProtoSparse::Dense) {
        EXPECT_TRUE(p.list().empty());
        EXPECT_EQ(rowsOf(p.storage()), Rows({{0, 0, 0}, {0, 5, 0}, {0, 0, 0}}));
      } else {
        EXPECT_EQ(p.list(), (std::vector<Triplet>{{1, 1, 5}}));
      }
    }
  }
}

// makeDense sums the list into storage: 5 + 1 = 6 at (1,2).
TEST(ProtoSparseModes, MakeDenseAndMakeSparse) {
  Probe p(2, 3);
  p.addElement(1, 2, 5.0);
  p.addElement(0, 0, 1.0);
  p.addElement(1, 2, 1.0);
  p.makeDense();
  EXPECT_EQ(p.mode(), ProtoSparse::Dense);
  EXPECT_TRUE(p.list().empty());
  EXPECT_EQ(rowsOf(p.storage()), Rows({{1, 0, 0}, {0, 0, 6}}));

  // Pending elements first, then the storage column by column.
  p.addElement(1, 0, 7.0);
  // The list holds the pending (1,0) first, then the storage's nonzero entries in column-major
  // order, without summing them together.
  p.makeSparse(false);
  EXPECT_EQ(p.mode(), ProtoSparse::Sparse);
  EXPECT_FALSE(p.isDense());
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{1, 0, 7}, {0, 0, 1}, {1, 2, 6}}));

  // Going back to Dense folds the list again, so the 7 reaches (1,0).
  p.setMode(ProtoSparse::Dense);
  EXPECT_EQ(rowsOf(p.storage()), Rows({{1, 0, 0}, {7, 0, 6}}));
  // An unknown mode value leaves the probe Dense.
  p.setMode(static_cast<ProtoSparse::Mode>(7));
  EXPECT_EQ(p.mode(), ProtoSparse::Dense);
  p.addElement(0, 2, 2.0);
  p.addElement(0, 2, -2.0);
  // Here the cancelling pair at (0,2) is absent from the list, unlike the pending 7 kept by
  // makeSparse(false) above.
  p.setMode(ProtoSparse::Sparse);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{0, 0, 1}, {1, 0, 7}, {1, 2, 6}}));
}

// Assignment and copying take the source's mode, shape, storage and pending list, and replace the
// target's own. Self-assignment leaves the list intact. An unsorted Sparse list is copied in its
// order.
TEST(ProtoSparseAssignment, TakesTheSourcesModeStorageAndList) {
  Probe source(2, 2, ProtoSparse::Dense);
  source.addDenseElement(0, 1, 3.0);
  source.addElement(1, 1, 2.0);
  Probe target(5, 5);
  target.addElement(4, 4, 1.0);
  target = source;
  EXPECT_EQ(target.mode(), ProtoSparse::Dense);
  EXPECT_EQ(target.m(), 2);
  EXPECT_EQ(target.n(), 2);
  EXPECT_EQ(rowsOf(target.storage()), Rows({{0, 3}, {0, 0}}));
  EXPECT_EQ(target.list(), (std::vector<Triplet>{{1, 1, 2}}));

  const Probe copy(source);
  EXPECT_EQ(rowsOf(copy.storage()), Rows({{0, 3}, {0, 0}}));
  EXPECT_EQ(copy.list(), (std::vector<Triplet>{{1, 1, 2}}));

  target = target;
  EXPECT_EQ(target.list(), (std::vector<Triplet>{{1, 1, 2}}));

  Probe unordered(3, 3);
  unordered.addElement(2, 2, 1.0);
  unordered.addElement(0, 0, 2.0);
  unordered.addElement(2, 2, 3.0);
  target = unordered;
  EXPECT_EQ(target.mode(), ProtoSparse::Sparse);
  EXPECT_FALSE(target.isDense());
  EXPECT_EQ(target.list(), unordered.list());
}

// When the source's mode is not a known one, the target keeps its Dense mode. Its storage is
// remade as zeros at the source's shape, and it takes the source's list, which a later compress
// folds in.
TEST(ProtoSparseAssignment, OtherModeValueKeepsTheTargetsModeAtTheNewShape) {
  Probe source(3, 4, static_cast<ProtoSparse::Mode>(7));
  source.addElement(2, 3, 1.0);
  Probe target(2, 2, ProtoSparse::Dense);
  target.addDenseElement(1, 1, 5.0);
  target = source;
  EXPECT_EQ(target.mode(), ProtoSparse::Dense);
  EXPECT_EQ(rowsOf(target.storage()), Rows(3, std::vector<double>(4, 0.0)));
  EXPECT_EQ(target.list(), (std::vector<Triplet>{{2, 3, 1}}));
  target.compress();
  EXPECT_EQ(rowsOf(target.storage())[2][3], 1.0);

  const Probe copy(source);
  // A copy keeps the unknown mode value.
  EXPECT_EQ(copy.mode(), 7);
  EXPECT_FALSE(copy.isDense());
  EXPECT_EQ(copy.list(), source.list());
}

// Growing keeps every entry. Shrinking removes entries outside the new shape. A negative size
// throws and leaves m and n as they were.
TEST(ProtoSparseSize, ShrinkingRemovesOutsideElements) {
  Probe p(3, 3);
  p.addElement(1, 1, 1.0);
  p.addElement(2, 0, 2.0);
  p.addElement(0, 2, 3.0);
  p.setSize(4, 5);
  EXPECT_EQ(p.list().size(), 3u);
  p.setSize(2, 2);
  EXPECT_EQ(p.m(), 2);
  EXPECT_EQ(p.n(), 2);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{1, 1, 1}}));
  expectOvException([&] { p.setSize(-1, 2); }, "fenmark::ProtoSparse::setSize negative size");
  EXPECT_EQ(p.m(), 2);

  Probe empty(2, 2);
  empty.setSize(10, 10);
  // Growing an empty list reserves by the new shape, matching the 10 x 10 figure above.
  EXPECT_EQ(empty.capacity(), 3200u);
}

// Dense resizing keeps the overlapping top-left block and zero-fills new rows. The pending entry
// at (1,1) lies outside the 3 x 1 shape and is gone.
TEST(ProtoSparseSize, DenseStorageKeepsItsTopLeftBlock) {
  Probe p(2, 2, ProtoSparse::Dense);
  p.addDenseMatrix(matrixOf({{1, 2}, {3, 4}}), 0, 0, false);
  p.addElement(1, 1, 10.0);
  p.setSize(3, 1);
  EXPECT_EQ(rowsOf(p.storage()), Rows({{1}, {3}, {0}}));
  EXPECT_TRUE(p.list().empty());
}

TEST(ProtoSparseTranspose, ListAndStorage) {
  Probe p(3, 2);
  p.addElement(1, 0, 1.0);
  p.addElement(0, 1, 2.0);
  p.compress();
  p.transposeSelf();
  EXPECT_EQ(p.m(), 2);
  EXPECT_EQ(p.n(), 3);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{0, 1, 1}, {1, 0, 2}}));
  // transposeSelf swaps each entry's row and column and the shape. The list is then no longer in
  // compressed order.
  EXPECT_FALSE(p.isCompressed());

  Probe d(2, 3, ProtoSparse::Dense);
  d.addDenseMatrix(matrixOf({{1, 2, 3}, {4, 5, 6}}), 0, 0, false);
  d.transposeSelf();
  EXPECT_EQ(d.m(), 3);
  EXPECT_EQ(d.n(), 2);
  EXPECT_EQ(denseOf(d), Rows({{1, 4}, {2, 5}, {3, 6}}));
}

// Scaling applies to both the list and the dense storage.
TEST(ProtoSparseScale, ListAndStorage) {
  Probe p(2, 2);
  p.addElement(0, 1, 2.0);
  p.scalarMultiplication(-1.5);
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{0, 1, -3}}));
  Probe d(2, 2, ProtoSparse::Dense);
  d.addDenseElement(1, 0, 4.0);
  d.addElement(0, 0, 1.0);
  d.scalarMultiplication(0.5);
  EXPECT_EQ(rowsOf(d.storage()), Rows({{0, 0}, {2, 0}}));
  EXPECT_EQ(d.list(), (std::vector<Triplet>{{0, 0, 0.5}}));
}

// clear empties the list and zeroes the storage. It keeps shape, mode and reserved capacity.
TEST(ProtoSparseClear, KeepsShapeModeAndCapacity) {
  Probe p(10, 10);
  p.addElement(1, 1, 1.0);
  p.clear();
  EXPECT_TRUE(p.list().empty());
  EXPECT_EQ(p.capacity(), 3200u);
  EXPECT_EQ(p.m(), 10);
  Probe d(2, 2, ProtoSparse::Dense);
  d.addDenseElement(1, 1, 1.0);
  d.addElement(0, 0, 1.0);
  d.clear();
  EXPECT_TRUE(d.list().empty());
  EXPECT_EQ(rowsOf(d.storage()), Rows({{0, 0}, {0, 0}}));
  EXPECT_EQ(d.mode(), ProtoSparse::Dense);
}

TEST(ProtoSparseSize, DenseStorageGrownFromNoEntriesIsZero) {
  const struct { int m, n; } starts[] = {{0, 0}, {0, 3}, {3, 0}};
  for (const auto& s : starts) {
    SCOPED_TRACE(testing::Message() << s.m << " x " << s.n);
    Probe p(s.m, s.n, ProtoSparse::Dense);
    // Freed memory of the size the storage will take, filled with non-zeros,
    // so that storage left unset is seen.
    double* volatile filler = new double[12];
    for (int i = 0; i < 12; ++i) filler[i] = 7.0;
    delete[] filler;
    p.setSize(3, 4);
    EXPECT_EQ(rowsOf(p.storage()), Rows(3, std::vector<double>(4, 0.0)));
    EXPECT_EQ(p.nz(), 0);
  }
}

// Both sizes are positive, so the failure comes from the reservation, and the test expects
// std::length_error itself.
TEST(ProtoSparseConstruction, ReservationBeyondTheMaximumIsALengthError) {
  // 32 (m + n) with the sum wrapped in 32-bit arithmetic: a negative count,
  // far beyond the list's maximum size as an unsigned number.
  EXPECT_THROW(ProtoSparse(1 << 30, 1 << 30), std::length_error);
}
