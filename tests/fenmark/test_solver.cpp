// Tests of Solver: solutions by Cholesky and LU, the ordering table and the
// fall-back, inputs, factorisation reuse, phase times and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"
#include "tests/fenmark/protosparsetesting.h"
#include "tests/fenmark/solvertesting.h"

using fenmark::Factorisation;
using fenmark::ProtoSparse;
using fenmark::Solver;

namespace {

// Indices into the vector that lastSolveTimes fills, in the order of its labels: Total at 0, then
// the five phases, so kConvert through kExtractX are 1 to 5.
enum Phase { kTotal, kConvert, kFactorization, kB, kSolveX, kExtractX };

// The one message that every failing Cholesky solve in SolverFailure.CholeskySolveWithoutFactor
// must carry, whatever kept the factor from serving.
constexpr const char* kSolveFailure = "Failed to do cholmod_solve, cmX = nullptr";

// Copies the phase times of the solver's last solve into a std::vector so tests can index and
// compare them with EXPECT_EQ.
std::vector<double> timesOf(const Solver& solver) {
  orvane::Vector times;
  OvStringArray labels{};
  solver.lastSolveTimes(times, labels);
  // The labels start zeroed, are filled by lastSolveTimes and are released at once, since callers
  // of this helper compare only the times.
  OvArray_destruct(&labels);
  return std::vector<double>(times.data, times.data + times.size);
}

// x from the vector form of solveGeneric.
std::vector<double> solve(Solver& solver, const ProtoSparse& A, const std::vector<double>& b, bool cholesky,
                          Factorisation* f, bool factorise = true) {
  // b's values are copied into bv; x starts zeroed, so a solve that writes nothing hands back all
  // zeros, which SolverFailure.LUSolveWithoutFactorsWritesTheWorkMatrix relies on.
  OvVector bv;
  OvVector_construct(&bv, b.size(), b.data());
  OvVector xv;
  OvVector_construct(&xv, b.size(), nullptr);
  OvVector_setZero(&xv);
  // With factorise false and a Factorisation, the existing factors are reused; with a null
  // Factorisation the solver still factorises, as SolverReuse.NullFactorisationStillFactorises
  // shows.
  solver.solveGeneric(A, xv, bv, cholesky, f, factorise);
  return std::vector<double>(xv.data, xv.data + xv.size);
}

// Entry i is 1 + 0.001·i, so n = 3 gives {1, 1.001, 1.002}: only the first entry is exactly one.
std::vector<double> onesTo(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.001 * i;
  return b;
}

// rows must be non-empty and each as long as rows[0]; every value, zero or not, goes through
// addElement.
ProtoSparse denseRows(const std::vector<std::vector<double>>& rows) {
  const int n = static_cast<int>(rows.size());
  const int m = static_cast<int>(rows[0].size());
  ProtoSparse p(n, m, ProtoSparse::Sparse);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < m; ++c) p.addElement(r, c, rows[r][c]);
  }
  // Compressed here, so the matrix is already in the form the LU path would put a caller's list
  // into.
  p.compress();
  return p;
}

// The ordering and its parameters; the statistics fields are CHOLMOD's scratch.
template <typename Method>
bool sameMethod(const Method& a, const Method& b) {
  // Entries match when the ordering and the nine parameters listed here agree; a template, so it
  // takes whichever method record the two arguments share.
  return a.ordering == b.ordering && a.prune_dense == b.prune_dense && a.prune_dense2 == b.prune_dense2 &&
         a.nd_oksep == b.nd_oksep && a.nd_small == b.nd_small && a.aggressive == b.aggressive &&
         a.order_for_lu == b.order_for_lu && a.nd_compress == b.nd_compress && a.nd_camd == b.nd_camd &&
         a.nd_components == b.nd_components;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // ASSERT stops the helper before a size mismatch could index past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

}  // namespace

TEST(SolverKnownAnswers, SmallSystems) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::vector<double> b;
    std::vector<double> x;
    bool spd;
  };
  // Worked answers: for [[4,1],[1,3]] the determinant is 11 and x = (3·1 − 1·2, 4·2 − 1·1)/11 =
  // (1/11, 7/11); for [[1,2],[3,4]] it is −2 and x = (4·5 − 2·6, 1·6 − 3·5)/(−2) = (−4, 4.5).
  const Case cases[] = {
      {"2x2 SPD", {{4, 1}, {1, 3}}, {1, 2}, {1.0 / 11, 7.0 / 11}, true},
      {"tridiagonal", {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, {1, 0, 1}, {1, 1, 1}, true},
      {"diagonal", {{2, 0, 0}, {0, 4, 0}, {0, 0, 8}}, {2, 4, 8}, {1, 1, 1}, true},
      {"unsymmetric", {{1, 2}, {3, 4}}, {5, 6}, {-4, 4.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtoSparse A = denseRows(c.rows);
    // One solver serves both paths of a case, so the Cholesky solve follows an LU solve on the
    // same object.
    Solver solver;
    expectNear(solve(solver, A, c.b, false, nullptr), c.x, 1e-14);
    // Cholesky is only asked of the symmetric positive definite cases; the unsymmetric one goes
    // through LU alone.
    if (c.spd) expectNear(solve(solver, A, c.b, true, nullptr), c.x, 1e-14);
  }
}

TEST(SolverGenerated, ResidualsOfBothPaths) {
  struct Case {
    const char* name;
    TestMatrix matrix;
    bool cholesky;
  };
  const Case cases[] = {
      {"2-D Laplacian, Cholesky", laplacian2d(50), true},
      {"2-D Laplacian, LU", laplacian2d(50), false},
      {"random SPD, Cholesky", randomSpd(2000, 2, 11), true},
      {"random SPD, LU", randomSpd(2000, 2, 12), false},
      {"random unsymmetric, LU", randomUnsymmetric(2000, 2, 13), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtoSparse A = c.matrix.toProtoSparse();
    const int n = c.matrix.n;
    // Three right-hand sides through the matrix form.
    const int k = 3;
    // B and X are read and written row by row: entry (i, j) sits at i·k + j, the layout the
    // extraction loop below assumes.
    OvMatrix B(n, k);
    OvMatrix X(n, k);
    for (int i = 0; i < n; ++i) {
      // Columns differ by the shift j inside the sine and the offset j outside, e.g. column 2 at i
      // = 0 holds sin 2 + 2.
      for (int j = 0; j < k; ++j) B.data[i * k + j] = std::sin(0.01 * i + j) + j;
    }
    Solver solver;
    Factorisation f(&solver);
    // The final true asks for the solve as well as the factorisation; SolverReuse passes false to
    // factorise only, leaving B, SolveX and ExtractX times at zero.
    solver.solveGeneric(A, X, B, c.cholesky, &f, true, true);
    EXPECT_EQ(f.isCholesky, c.cholesky);
    // Each column of X is checked against its own column of B, so a mix-up between right-hand
    // sides would show as a large residual.
    for (int j = 0; j < k; ++j) {
      std::vector<double> x(n), b(n);
      for (int i = 0; i < n; ++i) {
        x[i] = X.data[i * k + j];
        b[i] = B.data[i * k + j];
      }
      EXPECT_LT(c.matrix.relativeResidual(x, b), 1e-13) << "column " << j;
    }
  }
}

TEST(SolverOrdering, TableEntryZeroIsTheSelectedEntry) {
  // A freshly started common supplies CHOLMOD's default method table as the reference for what
  // Solver(method) changed.
  cholmod_common defaults;
  cholmod_start(&defaults);
  for (int method = -1; method <= 10; ++method) {
    SCOPED_TRACE(method);
    Solver solver(method);
    const cholmod_common& cm = *solver.common->cm;
    // With nmethods 1 CHOLMOD tries only entry 0, so whatever Solver placed there is the ordering
    // used.
    EXPECT_EQ(cm.nmethods, 1);
    // Methods −1, 0 and 10 fall outside 1..9 and leave entry 0 as CHOLMOD's default.
    const bool selects = method >= 1 && method <= 9;
    const int entry = selects ? method : 0;
    // Whole entries exchanged: ordering and every parameter.
    EXPECT_TRUE(sameMethod(cm.method[0], defaults.method[entry]));
    if (selects) {
      // The exchange is complete in both directions: the old entry 0 now sits in the selected
      // slot.
      EXPECT_TRUE(sameMethod(cm.method[method], defaults.method[0]));
    }
  }
  // What the table promises of CHOLMOD's defaults.
  struct Row {
    int entry;
    int ordering;
  };
  const Row rows[] = {{0, CHOLMOD_GIVEN},   {1, CHOLMOD_AMD},    {2, CHOLMOD_METIS},  {3, CHOLMOD_NESDIS},
                      {4, CHOLMOD_NATURAL}, {5, CHOLMOD_NESDIS}, {6, CHOLMOD_NESDIS}, {7, CHOLMOD_NESDIS},
                      {8, CHOLMOD_COLAMD},  {9, CHOLMOD_AMD}};
  for (const Row& r : rows) EXPECT_EQ(defaults.method[r.entry].ordering, r.ordering) << r.entry;
  // Entries 3, 5, 6 and 7 share the NESDIS ordering; these parameters are what tell them apart.
  EXPECT_EQ(defaults.method[5].nd_small, 20000u);
  EXPECT_EQ(defaults.method[6].nd_small, 4u);
  EXPECT_EQ(defaults.method[6].nd_camd, 0);
  EXPECT_EQ(defaults.method[7].prune_dense, -1.0);
  EXPECT_EQ(defaults.method[3].nd_small, 200u);
  EXPECT_EQ(defaults.method[3].prune_dense, 10.0);
  EXPECT_EQ(defaults.method[3].nd_camd, 1);
  cholmod_finish(&defaults);
  // The named choices map onto table entries: FACT_SMALL selects entry 1, and every other name
  // selects entry 3.
  EXPECT_EQ(Solver::FACT_SMALL, 1);
  EXPECT_EQ(Solver::FACT_BIG, 3);
  EXPECT_EQ(Solver::FACT_PI_CHOL, 3);
  EXPECT_EQ(Solver::FACT_PI_LU, 3);
  EXPECT_EQ(Solver::FACT_DEFAULT, 3);
}

TEST(SolverOrdering, EveryMethodSolvesAndTheOthersFallBackToLU) {
  const TestMatrix m = randomSpd(300, 2, 21);
  const ProtoSparse A = m.toProtoSparse();
  const std::vector<double> b = onesTo(m.n);
  Solver luSolver;
  // Reference answers: plain LU for the methods that fall back, and method 3's Cholesky for those
  // that select.
  const std::vector<double> lu = solve(luSolver, A, b, false, nullptr);
  Solver reference(3);
  const std::vector<double> nested = solve(reference, A, b, true, nullptr);
  for (int method = -1; method <= 10; ++method) {
    SCOPED_TRACE(method);
    Solver solver(method);
    Factorisation f(&solver);
    const std::vector<double> x = solve(solver, A, b, true, &f);
    const bool cholesky = method >= 1 && method <= 9;
    EXPECT_EQ(f.isCholesky, cholesky);
    // A factorisation holds one kind of factor: L only after Cholesky, numeric only after LU.
    EXPECT_EQ(f.L != nullptr, cholesky);
    EXPECT_EQ(f.numeric != nullptr, !cholesky);
    // Convert time is positive on the fall-back too, as SolverTimes also checks for method 0.
    EXPECT_GT(timesOf(solver)[kConvert], 0.0);
    if (cholesky) {
      EXPECT_LT(m.relativeResidual(x, b), 1e-14);
      expectNear(x, nested, 1e-12);
    } else {
      // Exact equality: the fall-back gives the same bits as a solver asked for LU from the start.
      EXPECT_EQ(x, lu);
      // The call that fell back solves along LU; so does a later reuse with the flag it left.
      EXPECT_EQ(solve(solver, A, b, f.isCholesky, &f, false), lu);
    }
  }
}

TEST(SolverOrdering, NaturalOrderAndAmdGiveDifferentFactors) {
  const TestMatrix m = laplacian2d(20);
  const ProtoSparse A = m.toProtoSparse();
  // Method 4 keeps the natural order; FACT_SMALL selects AMD, which on the 400 unknowns of a 20 by
  // 20 grid Laplacian reorders them.
  Solver natural(4);
  Solver amd(Solver::FACT_SMALL);
  Factorisation fn(&natural);
  Factorisation fa(&amd);
  // factorise follows the flag of the Factorisation, so it is set first to get an L whose Perm can
  // be read.
  fn.isCholesky = fa.isCholesky = true;
  natural.factorise(A, &fn);
  amd.factorise(A, &fa);
  ASSERT_NE(fn.L, nullptr);
  ASSERT_NE(fa.L, nullptr);
  const int* pn = static_cast<const int*>(fn.L->Perm);
  const int* pa = static_cast<const int*>(fa.L->Perm);
  bool identity = true, amdIdentity = true;
  for (int i = 0; i < m.n; ++i) {
    identity = identity && pn[i] == i;
    amdIdentity = amdIdentity && pa[i] == i;
  }
  EXPECT_TRUE(identity);
  EXPECT_FALSE(amdIdentity);
}

TEST(SolverInput, UpperTriangleServesCholeskyOnly) {
  const TestMatrix m = randomSpd(400, 2, 31);
  const ProtoSparse full = m.toProtoSparse(false);
  const ProtoSparse upper = m.toProtoSparse(true);
  const std::vector<double> b = onesTo(m.n);
  Solver solver;
  const std::vector<double> fromFull = solve(solver, full, b, true, nullptr);
  // Both forms give identical bits through Cholesky, which reads only one triangle of the matrix.
  EXPECT_EQ(solve(solver, upper, b, true, nullptr), fromFull);
  EXPECT_LT(m.relativeResidual(solve(solver, full, b, false, nullptr), b), 1e-14);
  // LU takes the upper triangle as the whole, unsymmetric matrix, so its solution fails the full
  // matrix by far more than rounding.
  EXPECT_GT(m.relativeResidual(solve(solver, upper, b, false, nullptr), b), 1e-3);
}

TEST(SolverInput, DenseModePendingElements) {
  // Storage [[4, 1, 0], [1, 3, 1], [0, 1, 2]] with 5 pending at (0, 0).
  auto make = [](bool pending) {
    // Storage holds the symmetric values; the pending 5 at (0, 0) is kept apart from it.
    ProtoSparse p(3, 3, ProtoSparse::Dense);
    const double v[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Zeros are not entered into the dense storage.
        if (v[r][c] != 0.0) p.addDenseElement(r, c, v[r][c]);
      }
    }
    if (pending) p.addElement(0, 0, 5.0);
    return p;
  };
  const std::vector<double> b = {1, 2, 3};
  Solver solver;
  const ProtoSparse storageOnly = denseRows({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}});
  const ProtoSparse folded = denseRows({{9, 1, 0}, {1, 3, 1}, {0, 1, 2}});

  ProtoSparse forCholesky = make(true);
  // Cholesky's answer matches the storage alone: the pending 5 plays no part.
  expectNear(solve(solver, forCholesky, b, true, nullptr), solve(solver, storageOnly, b, false, nullptr),
             1e-15);
  EXPECT_FALSE(forCholesky.isCompressed()) << "the Cholesky path leaves the pending element";

  ProtoSparse forLU = make(true);
  // LU matches the matrix with 4 + 5 = 9 at (0, 0): the pending element is added into storage.
  expectNear(solve(solver, forLU, b, false, nullptr), solve(solver, folded, b, false, nullptr), 1e-15);
  EXPECT_TRUE(forLU.isCompressed()) << "the LU path folds it in";
}

TEST(SolverInput, NegligibleAndNaNDenseEntriesStayOut) {
  // Every value, zero and NaN included, is handed to addDenseElement, so the filtering is left to
  // the code under test.
  auto make = [](const double(&v)[3][3]) {
    ProtoSparse p(3, 3, ProtoSparse::Dense);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) p.addDenseElement(r, c, v[r][c]);
    }
    return p;
  };
  const double nan = std::nan("");
  // 2^-52 and below count as zero; NaN is dropped.
  const double noisy[3][3] = {{4, 1, 2.220446049250313e-16}, {1, 3, nan}, {-1e-17, nan, 2}};
  const double clean[3][3] = {{4, 1, 0}, {1, 3, 0}, {0, 0, 2}};
  const std::vector<double> b = {1, 2, 3};
  for (bool cholesky : {true, false}) {
    SCOPED_TRACE(cholesky ? "Cholesky" : "LU");
    Solver solver;
    // Exact equality on both paths: tiny, negative tiny and NaN entries leave no trace in the
    // solution.
    EXPECT_EQ(solve(solver, make(noisy), b, cholesky, nullptr),
              solve(solver, make(clean), b, cholesky, nullptr));
  }
}

TEST(SolverInput, CompressionOfTheCallersMatrix) {
  const TestMatrix m = laplacian2d(6);
  const std::vector<double> b = onesTo(m.n);
  Solver solver;
  // A compressed matrix stays as it is after Cholesky.
  const ProtoSparse A = m.toProtoSparse();
  // The stored count before the solve, checked afterwards to show Cholesky neither adds nor merges
  // entries.
  const long long before = A.nz();
  const std::vector<double> x = solve(solver, A, b, true, nullptr);
  EXPECT_EQ(A.nz(), before);
  EXPECT_LT(m.relativeResidual(x, b), 1e-14);
  // An uncompressed list (diagonal split in two, columns in reverse) gives
  // the solution on either path: no entry lands in a wrong column. The LU
  // path compresses the caller's list; the Cholesky path leaves it exactly
  // as it was, order and repeated positions included.
  for (bool cholesky : {true, false}) {
    SCOPED_TRACE(cholesky ? "Cholesky" : "LU");
    // Probe gives list(), the pending triplets in their order, so the Cholesky path's untouched
    // list can be compared exactly.
    Probe messy(m.n, m.n, ProtoSparse::Sparse);
    for (auto e = m.entries.rbegin(); e != m.entries.rend(); ++e) {
      if (e->row == e->col) {
        // The two diagonal halves, 0.25 and 0.75 of the value, sum to it only if repeated
        // positions are added together.
        messy.addElement(e->row, e->col, 0.25 * e->value);
        messy.addElement(e->row, e->col, 0.75 * e->value);
      } else {
        messy.addElement(e->row, e->col, e->value);
      }
    }
    const std::vector<Triplet> before = messy.list();
    EXPECT_LT(m.relativeResidual(solve(solver, messy, b, cholesky, nullptr), b), 1e-14);
    EXPECT_EQ(messy.isCompressed(), !cholesky);
    if (cholesky) {
      EXPECT_EQ(messy.list(), before);
    }
  }
}

TEST(SolverReuse, OneFactorisationServesManySolves) {
  const TestMatrix m = randomSpd(400, 2, 41);
  const ProtoSparse A = m.toProtoSparse();
  for (bool cholesky : {true, false}) {
    SCOPED_TRACE(cholesky ? "Cholesky" : "LU");
    Solver solver;
    Factorisation f(&solver);
    // Set before the factorise-only call so that it builds the kind of factor the later solves ask
    // for.
    f.isCholesky = cholesky;
    OvMatrix empty(0, 0);
    // Empty B and X with the final false factorise without solving; the B, SolveX and ExtractX
    // times stay zero.
    solver.solveGeneric(A, empty, empty, cholesky, &f, true, false);
    std::vector<double> t = timesOf(solver);
    EXPECT_GT(t[kFactorization], 0.0);
    EXPECT_EQ(t[kB], 0.0);
    EXPECT_EQ(t[kSolveX], 0.0);
    EXPECT_EQ(t[kExtractX], 0.0);
    for (int k = 0; k < 3; ++k) {
      std::vector<double> b = onesTo(m.n);
      // Right-hand sides scaled by 1, 2 and 3 make each reuse a different solve.
      for (double& v : b) v *= k + 1;
      Solver fresh;
      // factorise false reuses f; the answer must equal, bit for bit, that of a fresh solver that
      // factorises itself.
      const std::vector<double> x = solve(solver, A, b, cholesky, &f, false);
      EXPECT_EQ(x, solve(fresh, A, b, cholesky, nullptr));
      t = timesOf(solver);
      // Times belong to the last call only, so a reusing solve reports no Convert and no
      // Factorization time.
      EXPECT_EQ(t[kConvert], 0.0);
      EXPECT_EQ(t[kFactorization], 0.0);
      EXPECT_GT(t[kSolveX], 0.0);
    }
  }
}

TEST(SolverReuse, NullFactorisationStillFactorises) {
  const TestMatrix m = laplacian2d(10);
  const ProtoSparse A = m.toProtoSparse();
  const std::vector<double> b = onesTo(m.n);
  for (bool cholesky : {true, false}) {
    Solver solver;
    // factorise false without a Factorisation still factorises, and the Factorization time shows
    // it.
    const std::vector<double> x = solve(solver, A, b, cholesky, nullptr, false);
    EXPECT_LT(m.relativeResidual(x, b), 1e-14);
    EXPECT_GT(timesOf(solver)[kFactorization], 0.0);
  }
}

TEST(SolverTimes, WhatEachTimeCovers) {
  const TestMatrix m = laplacian2d(30);
  const ProtoSparse A = m.toProtoSparse();
  const std::vector<double> b = onesTo(m.n);
  struct Case {
    const char* name;
    bool cholesky;
    int method;
    std::vector<bool> nonZero;  // Convert, Factorization, B, SolveX, ExtractX
  };
  const Case cases[] = {
      {"Cholesky", true, 3, {true, true, true, true, true}},
      {"LU", false, 3, {false, true, true, true, true}},
      {"fall-back", true, 0, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solver solver(c.method);
    solve(solver, A, b, c.cholesky, nullptr);
    const std::vector<double> t = timesOf(solver);
    double parts = 0.0;
    for (int i = kConvert; i <= kExtractX; ++i) {
      // nonZero starts at Convert, so time i is at nonZero[i − 1].
      EXPECT_EQ(t[i] > 0.0, c.nonZero[i - 1]) << "time " << i;
      parts += t[i];
    }
    // The phases are disjoint stretches of the call that Total covers.
    EXPECT_GE(t[kTotal], parts);
  }
}

TEST(SolverTimes, BeforeAnySolveAndLabels) {
  Solver solver;
  orvane::Vector times;
  OvStringArray labels{};
  solver.lastSolveTimes(times, labels);
  // Before any solve all six times are zero and the labels are already filled.
  EXPECT_EQ(std::vector<double>(times.data, times.data + times.size), std::vector<double>(6, 0.0));
  const char* expected[] = {"Total", "Convert", "Factorization", "B", "SolveX", "ExtractX"};
  ASSERT_EQ(labels.size, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(OvString_c_str(&labels.data[i]), expected[i]);
  // A second call replaces what the caller's objects held.
  solver.lastSolveTimes(times, labels);
  EXPECT_EQ(labels.size, 6u);
  // The labels were filled twice but are released once here.
  OvArray_destruct(&labels);
}

TEST(SolverFailure, CholeskySolveWithoutFactor) {
  const TestMatrix m = laplacian2d(5);
  const ProtoSparse A = m.toProtoSparse();
  const std::vector<double> b = onesTo(m.n);
  Solver solver;
  // A full solve first gives nonzero times, so the check that a failing call leaves them unchanged
  // means something.
  solve(solver, A, b, true, nullptr);

  struct Case {
    const char* name;
    bool factoriseFirstByLU;
    std::size_t bRows;
  };
  // laplacian2d(5) has 25 unknowns, so 24 rows of B cannot fit; the other cases fail on the factor
  // itself.
  const Case cases[] = {
      {"fresh factorisation", false, 25}, {"LU factors", true, 25}, {"B of wrong rows", false, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Factorisation f(&solver);
    // With isCholesky still false, factorise builds LU factors, which a Cholesky solve cannot use.
    if (c.factoriseFirstByLU) solver.factorise(A, &f);
    if (c.bRows != 25) {
      f.isCholesky = true;
      solver.factorise(A, &f);
    }
    OvMatrix B(c.bRows, 1);
    for (std::size_t i = 0; i < c.bRows; ++i) B.data[i] = 1.0;
    OvMatrix X(25, 1);
    // The 7.0 sentinels show that a failing call writes nothing into X.
    for (int i = 0; i < 25; ++i) X.data[i] = 7.0;
    const std::vector<double> before = timesOf(solver);
    try {
      // cholesky true with factorise false asks for a solve by whatever factor f already holds.
      solver.solveGeneric(A, X, B, true, &f, false, true);
      ADD_FAILURE() << "no exception";
    } catch (const OvException& e) {
      EXPECT_EQ(e.code, 256);
      EXPECT_STREQ(e.what(), kSolveFailure);
    }
    for (int i = 0; i < 25; ++i) EXPECT_EQ(X.data[i], 7.0);
    EXPECT_EQ(timesOf(solver), before);
    if (c.bRows != 25) {
      EXPECT_NE(f.L, nullptr) << "the factors stay";
    }
  }
}

TEST(SolverFailure, LUSolveWithoutFactorsWritesTheWorkMatrix) {
  const ProtoSparse A = laplacian2d(3).toProtoSparse();
  Solver solver;
  Factorisation f(&solver);
  // An LU solve with a never-factorised Factorisation and factorise false raises nothing; x stays
  // all zeros, the value solve() gave it before the call.
  const std::vector<double> x = solve(solver, A, onesTo(9), false, &f, false);
  EXPECT_EQ(x, std::vector<double>(9, 0.0));
}

TEST(SolverFailure, ShapesThatDoNotFitAreRefused) {
  const ProtoSparse A = laplacian2d(3).toProtoSparse();
  struct Case {
    const char* name;
    bool cholesky;
    std::size_t xRows, xCols, bRows, bCols;
    const char* message;
  };
  // laplacian2d(3) has 9 unknowns: Cholesky checks only X against the solution's shape, while LU
  // checks both X and B against the factorised matrix, B wider than X included.
  const Case cases[] = {
      {"Cholesky, X too short", true, 8, 1, 9, 1,
       "fenmark::Solver::solveGeneric X does not have the shape of the solution"},
      {"Cholesky, X too wide", true, 9, 2, 9, 1,
       "fenmark::Solver::solveGeneric X does not have the shape of the solution"},
      {"LU, X too short", false, 8, 1, 9, 1,
       "fenmark::Solver::solveGeneric X or B does not fit the factorised matrix"},
      {"LU, B too short", false, 9, 1, 8, 1,
       "fenmark::Solver::solveGeneric X or B does not fit the factorised matrix"},
      {"LU, B wider than X", false, 9, 1, 9, 2,
       "fenmark::Solver::solveGeneric X or B does not fit the factorised matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solver solver;
    OvMatrix X(c.xRows, c.xCols);
    OvMatrix B(c.bRows, c.bCols);
    OvMatrix_setZero(&B);
    try {
      solver.solveGeneric(A, X, B, c.cholesky, nullptr, true, true);
      ADD_FAILURE() << "no exception";
    } catch (const OvException& e) {
      EXPECT_EQ(e.code, 256);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(SolverFactorise, FollowsTheFlagOfTheFactorisation) {
  const ProtoSparse A = laplacian2d(4).toProtoSparse();
  Solver solver;
  Factorisation f(&solver);
  // With the flag left false, factorise builds LU: numeric and Ax are set, A and L stay null.
  solver.factorise(A, &f);
  EXPECT_FALSE(f.isCholesky);
  EXPECT_NE(f.numeric, nullptr);
  EXPECT_NE(f.Ax, nullptr);
  EXPECT_EQ(f.A, nullptr);
  EXPECT_EQ(f.L, nullptr);
  f.isCholesky = true;
  // Turning the flag on releases the LU factors and builds A and L.
  solver.factorise(A, &f);
  EXPECT_TRUE(f.isCholesky);
  EXPECT_EQ(f.numeric, nullptr);
  EXPECT_NE(f.A, nullptr);
  EXPECT_NE(f.L, nullptr);
  // A repeated factorise with the flag still on keeps the Cholesky path and an L.
  solver.factorise(A, &f);
  EXPECT_TRUE(f.isCholesky);
  EXPECT_NE(f.L, nullptr);
  EXPECT_THROW(solver.factorise(A, nullptr), OvException);
}

TEST(SolverFactorise, CholeskyOfANonSquareMatrixTakesTheLUPath) {
  ProtoSparse A(3, 2, ProtoSparse::Sparse);
  A.addElement(0, 0, 1.0);
  A.addElement(1, 1, 1.0);
  A.compress();
  Solver solver;
  Factorisation f(&solver);
  f.isCholesky = true;
  // A 3 by 2 matrix has no Cholesky factor, so factorise clears the flag and neither A nor L is
  // built.
  solver.factorise(A, &f);
  EXPECT_FALSE(f.isCholesky);
  EXPECT_EQ(f.A, nullptr);
  EXPECT_EQ(f.L, nullptr);
}
