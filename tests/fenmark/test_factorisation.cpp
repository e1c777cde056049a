// Tests of Factorisation (layout, sizes, init, clear, assignment) and of the
// two conversions of a ProtoSparse into compressed columns.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/ovexception.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"

using fenmark::Factorisation;
using fenmark::ProtoSparse;
using fenmark::Solver;

namespace {

// Holds the three compressed-column arrays; the defaulted equality compares all of them, so one
// EXPECT_EQ checks values, row indices and column starts together.
struct Csc {
  std::vector<double> x;
  std::vector<int> i;
  std::vector<int> p;
  friend bool operator==(const Csc&, const Csc&) = default;
};

// Prints p, then i, then x, so a failed comparison shows which of the three arrays differs.
std::ostream& operator<<(std::ostream& out, const Csc& c) {
  out << "p:";
  for (int v : c.p) out << " " << v;
  out << " i:";
  for (int v : c.i) out << " " << v;
  out << " x:";
  for (double v : c.x) out << " " << v;
  return out;
}

// The conversion into arrays with room to spare, cut at the entries written;
// -7 marks column starts that were not written.
Csc convert(const ProtoSparse& A, bool dense) {
  const int nz = static_cast<int>(A.nz());
  // Each buffer has one slot more than nz, and x and i start at -1, so an entry written past the
  // matrix's own count is still kept by the cut below.
  std::vector<double> x(nz + 1, -1.0);
  std::vector<int> i(nz + 1, -1);
  std::vector<int> p(A.cols() + 1, -7);
  if (dense) {
    A.innerDenseToCsc(x.data(), i.data(), p.data());
  } else {
    A.elementsToCsc(x.data(), i.data(), p.data());
  }
  // The last column start is the number of entries written; if it was never written it is still
  // -7, and the count becomes 0 so x and i come back empty.
  const int count = p.back() < 0 ? 0 : p.back();
  return {std::vector<double>(x.begin(), x.begin() + count), std::vector<int>(i.begin(), i.begin() + count),
          p};
}

struct Element {
  int row, col;
  double value;
};

// Adds the elements in list order to a Sparse-mode matrix and leaves compressing to the conversion
// under test.
ProtoSparse listOf(int m, int n, const std::vector<Element>& elements) {
  ProtoSparse p(m, n, ProtoSparse::Sparse);
  for (const Element& e : elements) p.addElement(e.row, e.col, e.value);
  return p;
}

}  // namespace

TEST(ProtoSparseCsc, ElementsInListOrder) {
  struct Case {
    const char* name;
    int m, n;
    std::vector<Element> elements;
    Csc expected;
  };
  // In "outside the matrix", rows 5 and -1 and column 7 are dropped, so only (0,0,1) and (1,1,5)
  // remain, giving p {0,1,2}.
  const Case cases[] = {
      {"empty list", 3, 3, {}, {{}, {}, {0, 0, 0, 0}}},
      {"compressed", 3, 3, {{0, 0, 1}, {2, 0, 2}, {1, 2, 3}}, {{1, 2, 3}, {0, 2, 1}, {0, 2, 2, 3}}},
      {"lower column after higher lands in the higher",
       2,
       3,
       {{0, 2, 1}, {1, 0, 2}},
       {{1, 2}, {0, 1}, {0, 0, 0, 2}}},
      {"outside the matrix is left out",
       2,
       2,
       {{0, 0, 1}, {5, 1, 2}, {1, 7, 3}, {-1, 1, 4}, {1, 1, 5}},
       {{1, 5}, {0, 1}, {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(listOf(c.m, c.n, c.elements), false), c.expected);
  }
}

TEST(ProtoSparseCsc, DenseStorage) {
  ProtoSparse A(3, 3, ProtoSparse::Dense);
  A.addDenseElement(1, 0, 2.0);
  A.addDenseElement(0, 2, 3.0);
  A.addDenseElement(2, 2, 1e-16);  // at most 2^-52: left out
  // The expected result has no entry in column 2 below row 0, so this NaN and the entries at (2,2)
  // are all absent.
  A.addDenseElement(1, 2, std::nan(""));
  A.addDenseElement(2, 2, 0.0);
  EXPECT_EQ(convert(A, true), (Csc{{2, 3}, {1, 0}, {0, 1, 1, 2}}));
  // Storage without columns writes nothing, not even the first start.
  ProtoSparse noColumns(2, 0, ProtoSparse::Dense);
  // With zero columns, p has a single slot, and it keeps its -7.
  EXPECT_EQ(convert(noColumns, true), (Csc{{}, {}, {-7}}));
}

TEST(Factorisation, FreshSizesAndBlockLayout) {
  Solver solver;
  Factorisation f(&solver);
  EXPECT_FALSE(f.isCholesky);
  EXPECT_EQ(f.solver, &solver);
  EXPECT_EQ(f.size(), 0);
  EXPECT_EQ(f.nnzL(), 0);
  EXPECT_EQ(f.nnzU(), 0);
  f.init(5, 3, 7);
  EXPECT_EQ(f.m, 5);
  EXPECT_EQ(f.n, 3);
  EXPECT_EQ(f.size(), 3);
  // init lays out one block as nnz doubles for Ax, then nnz ints for Ai, then the column starts
  // for Ap.
  EXPECT_EQ(reinterpret_cast<char*>(f.Ai), reinterpret_cast<char*>(f.Ax + 7));
  EXPECT_EQ(f.Ap, f.Ai + 7);
  // The whole block is addressable: the last column start included.
  f.Ap[3] = 7;
  f.clear();
  EXPECT_EQ(f.Ax, nullptr);
  EXPECT_EQ(f.Ai, nullptr);
  EXPECT_EQ(f.Ap, nullptr);
  EXPECT_EQ(f.m, 5) << "sizes stay until the next factorisation";
  // A negative nonzero count is rejected with an exception.
  EXPECT_THROW(f.init(2, 2, -1), OvException);
}

TEST(Factorisation, InitFromProtoSparse) {
  Solver solver;
  Factorisation f(&solver);
  // Repeated and unordered: init compresses the caller's matrix.
  ProtoSparse A = listOf(3, 3, {{2, 2, 1}, {0, 0, 1}, {1, 0, 2}, {0, 0, 3}});
  f.init(A);
  EXPECT_TRUE(A.isCompressed());
  EXPECT_EQ(std::vector<int>(f.Ap, f.Ap + 4), (std::vector<int>{0, 2, 2, 3}));
  EXPECT_EQ(std::vector<int>(f.Ai, f.Ai + 3), (std::vector<int>{0, 1, 2}));
  // The two (0,0) elements, 1 and 3, are summed into one entry, 4.
  EXPECT_EQ(std::vector<double>(f.Ax, f.Ax + 3), (std::vector<double>{4, 2, 1}));

  // Dense mode folds pending elements first.
  ProtoSparse D(2, 2, ProtoSparse::Dense);
  D.addDenseElement(0, 1, 5.0);
  D.addElement(1, 1, 6.0);
  f.init(D);
  // The dense entry (0,1)=5 and the pending element (1,1)=6 both end up in column 1, giving starts
  // {0,0,2}.
  EXPECT_EQ(std::vector<int>(f.Ap, f.Ap + 3), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(std::vector<double>(f.Ax, f.Ax + 2), (std::vector<double>{5, 6}));

  // A mode that is neither gives the empty matrix.
  ProtoSparse other(2, 2, static_cast<ProtoSparse::Mode>(5));
  f.init(other);
  // Every column start is 0, so the result has no entries.
  EXPECT_EQ(std::vector<int>(f.Ap, f.Ap + 3), (std::vector<int>{0, 0, 0}));
}

TEST(Factorisation, AssignmentSharesWithoutCopying) {
  Solver solver;
  Factorisation source(&solver);
  source.isCholesky = true;
  source.init(4, 4, 3);
  Factorisation target(nullptr);
  target = source;
  EXPECT_EQ(target.isCholesky, true);
  EXPECT_EQ(target.solver, &solver);
  EXPECT_EQ(target.m, 4);
  EXPECT_EQ(target.n, 4);
  // Assignment copies the pointers, so both objects refer to the same block.
  EXPECT_EQ(target.Ax, source.Ax);
  EXPECT_EQ(target.Ai, source.Ai);
  EXPECT_EQ(target.Ap, source.Ap);
  EXPECT_EQ(target.numeric, source.numeric);
  EXPECT_EQ(target.A, source.A);
  EXPECT_EQ(target.L, source.L);
  // Exactly one of them releases the block.
  Factorisation empty(&solver);
  target = empty;
  // Assigning a fresh object nulls the target's pointers.
  EXPECT_EQ(target.Ax, nullptr);
}
