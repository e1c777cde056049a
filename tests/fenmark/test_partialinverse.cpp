// Tests of the partial inverses: the edge cases, dense cross-checks of the
// diagonal of the inverse, the minimal-set patterns, the failure without a
// Cholesky factor, bit-for-bit agreement of the work-avoiding steps and of
// both fused multiply-add paths with a literal run of the recurrence, of the
// substitutions and of the symbolic pass, and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "shared/ovexception.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/partialinversekernels.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/selectedinverse.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"
#include "tests/fenmark/protosparsetesting.h"
#include "tests/fenmark/solvertesting.h"

using fenmark::ProtoSparse;
using fenmark::detail::FmaPath;
using fenmark::detail::SparseMatrix;

namespace {

// An OvVector of n entries, all value.
struct Vec : OvVector {
  explicit Vec(std::size_t n, double value = 0.0) {
    OvVector_construct(this, n, nullptr);
    for (std::size_t i = 0; i < n; ++i) data[i] = value;
  }
  std::vector<double> values() const { return std::vector<double>(data, data + size); }
};

ProtoSparse fromRows(const std::vector<std::vector<double>>& rows) {
  const int n = static_cast<int>(rows.size());
  ProtoSparse p(n, n, ProtoSparse::Sparse);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) p.addElement(r, c, rows[r][c]);
  }
  p.compress();
  return p;
}

std::map<std::pair<int, int>, double> entriesOf(const ProtoSparse& p) {
  std::map<std::pair<int, int>, double> out;
  for (const fenmark::MatrixElement& e : p.singleElements()) out[{e.row(), e.col()}] = e.value();
  return out;
}

// The recurrence in its plain form: w cleared whole at every row, the rows of L
// listed from its columns. With fused false each step rounds twice.
void literalSelectedInverse(const SparseMatrix& L, SparseMatrix& Z, const int* Perm, bool fused = true) {
  const int n = L.cols;
  std::vector<double> dL(n), w(n);
  L.getDiagonal(dL.data());
  // Row i of L: the columns k with a stored (i, k), ascending.
  std::vector<std::vector<int>> rowsOfL(n);
  for (int k = 0; k < n; ++k) {
    for (int p = L.jc[k]; p < L.jc[k + 1]; ++p) rowsOfL[L.ir[p]].push_back(k);
  }
  auto at = [&Z](int r, int c) -> double& { return Z.x[Z.find(r, c)]; };
  for (int i = n - 1; i >= 0; --i) {
    for (auto k = rowsOfL[i].rbegin(); k != rowsOfL[i].rend(); ++k) {
      const double dk = 1.0 / dL[*k];
      if (*k == i) {
        std::fill(w.begin(), w.end(), 0.0);
        for (int q = Z.jc[i]; q < Z.jc[i + 1]; ++q) {
          if (Z.ir[q] > i) w[Z.ir[q]] = Z.x[q];
        }
      }
      double g = 0.0;
      for (int q = L.jc[*k]; q < L.jc[*k + 1]; ++q) {
        g = fused ? std::fma(L.x[q], w[L.ir[q]], g) : g + L.x[q] * w[L.ir[q]];
      }
      if (*k == i) {
        at(i, i) = (dk - g) * dk;
        w[i] = at(i, i);
      } else {
        at(i, *k) = -(g * dk);
        w[*k] = at(i, *k);
      }
    }
  }
  std::vector<int> q(n);
  for (int k = 0; k < n; ++k) q[Perm[k]] = k;
  Z.setPermuted(Z, q.data(), q.data());
}

// The symbolic pass in its plain form: dense markers scanned from 0 to i, and
// one rebuild of Z per column by addColumnAndRow.
void literalMinimalSet(const SparseMatrix& C, SparseMatrix& Z) {
  const int a = C.rows;
  Z.setIdentity(1.0);
  std::vector<double> s(a), r(a);
  for (int i = 0; i < Z.cols; ++i) {
    std::fill(s.begin(), s.end(), 0.0);
    std::fill(r.begin(), r.end(), 0.0);
    for (int p = Z.jc[i]; p < Z.jc[i + 1]; ++p) s[Z.ir[p]] = Z.x[p];
    for (int l = 0; l <= i; ++l) {
      if (s[l] == 0.0) continue;
      for (int p = C.jc[l]; p < C.jc[l + 1]; ++p) {
        const int t = C.ir[p];
        if (l < t && t <= i) s[t] = 1.0;
        if (t >= std::max(i, l + 1) && t < a) r[t] = 1.0;
      }
    }
    Z.addColumnAndRow(i, s.data(), r.data(), false);
  }
}

bool sameMatrix(const SparseMatrix& a, const SparseMatrix& b) {
  const int count = a.jc[a.cols];
  return a.cols == b.cols && std::equal(a.jc, a.jc + a.cols + 1, b.jc) &&
         std::equal(a.ir, a.ir + count, b.ir) && std::memcmp(a.x, b.x, count * sizeof(double)) == 0;
}

// Compressed columns of a TestMatrix, owning.
std::unique_ptr<SparseMatrix> columnsOf(const TestMatrix& m) {
  auto s = std::make_unique<SparseMatrix>(m.n, m.n, static_cast<int>(m.entries.size()), true);
  int count = 0;
  for (int c = 0; c < m.n; ++c) {
    s->jc[c] = count;
    for (const Entry& e : m.entries) {
      if (e.col == c) {
        s->ir[count] = e.row;
        s->x[count++] = e.value;
      }
    }
  }
  s->jc[m.n] = count;
  return s;
}

// A random lower-triangular pattern with the diagonal first in each column.
std::unique_ptr<SparseMatrix> randomLower(int n, double density, uint32_t seed) {
  TestMatrix m;
  m.n = n;
  std::mt19937 rng(seed);
  std::bernoulli_distribution keep(density);
  std::uniform_real_distribution<double> value(0.1, 1.0);
  for (int c = 0; c < n; ++c) {
    m.entries.push_back({c, c, 1.0 + value(rng)});
    for (int r = c + 1; r < n; ++r) {
      if (keep(rng)) m.entries.push_back({r, c, value(rng) - 0.55});
    }
  }
  return columnsOf(m);
}

// The portable path, and the instructions where this processor has them.
std::vector<FmaPath> fmaPaths() {
  std::vector<FmaPath> paths = {FmaPath::Portable};
  if (fenmark::detail::availableFmaPath() == FmaPath::Instructions) paths.push_back(FmaPath::Instructions);
  return paths;
}

const char* pathName(FmaPath path) { return path == FmaPath::Portable ? "portable" : "instructions"; }

bool sameBits(const double* a, const double* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// A factor's pattern: the lower triangle of a random symmetric pattern with
// the fill of its elimination (every (i, j) with i > j > k whose (i, k) and
// (j, k) are stored), the diagonal first, and random values.
std::unique_ptr<SparseMatrix> filledLower(int n, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution keep(density);
  std::uniform_real_distribution<double> value(0.1, 1.0);
  std::vector<std::vector<char>> stored(n, std::vector<char>(n, 0));
  for (int c = 0; c < n; ++c) {
    stored[c][c] = 1;
    for (int r = c + 1; r < n; ++r) stored[r][c] = keep(rng);
  }
  for (int k = 0; k < n; ++k) {
    for (int i = k + 1; i < n; ++i) {
      for (int j = k + 1; j < i; ++j) {
        if (stored[i][k] && stored[j][k]) stored[i][j] = 1;
      }
    }
  }
  TestMatrix m;
  m.n = n;
  for (int c = 0; c < n; ++c) {
    m.entries.push_back({c, c, 1.0 + value(rng)});
    for (int r = c + 1; r < n; ++r) {
      if (stored[r][c]) m.entries.push_back({r, c, value(rng) - 0.55});
    }
  }
  return columnsOf(m);
}

// L with column c emptied (its diagonal included).
std::unique_ptr<SparseMatrix> withoutColumn(const SparseMatrix& L, int c) {
  auto out = std::make_unique<SparseMatrix>(L.rows, L.cols, L.nzmax, true);
  int count = 0;
  for (int f = 0; f < L.cols; ++f) {
    out->jc[f] = count;
    for (int p = L.jc[f]; f != c && p < L.jc[f + 1]; ++p) {
      out->ir[count] = L.ir[p];
      out->x[count++] = L.x[p];
    }
  }
  out->jc[L.cols] = count;
  return out;
}

// The substitutions of the square-root form in their plain form: for each
// column i, forward through Lt = R^T from e_i and back through R, one fused
// multiply-add per step, j ascending; d[i] = x[i].
std::vector<double> literalSqrtDiagonal(const std::vector<double>& R, std::size_t n, std::size_t count) {
  std::vector<double> d(count), y(n), x(n);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t r = 0; r < n; ++r) {
      double v = r == i ? 1.0 : 0.0;
      for (std::size_t j = 0; j < r; ++j) v = std::fma(-R[j * n + r], y[j], v);
      y[r] = v / R[r * n + r];
    }
    for (std::size_t k = n; k-- > 0;) {
      double v = y[k];
      for (std::size_t j = k + 1; j < n; ++j) v = std::fma(-R[k * n + j], x[j], v);
      x[k] = v / R[k * n + k];
    }
    d[i] = x[i];
  }
  return d;
}

// What partialInverseChol computes, spelled out: CHOLMOD's factor as
// partialInverseChol requests it, the literal recurrence with the
// permutation back, and the diagonal of the result.
std::vector<double> literalPartialInverseChol(const ProtoSparse& A) {
  fenmark::Solver solver(fenmark::Solver::FACT_PI_CHOL);
  cholmod_common* cm = solver.common->cm;
  fenmark::requestSimplicialLLFactor(cm);
  fenmark::Factorisation factorisation(&solver);
  factorisation.isCholesky = true;
  solver.factorise(A, &factorisation);
  cholmod_sparse* Ls = cholmod_factor_to_sparse(factorisation.L, cm);
  const SparseMatrix L(static_cast<int>(Ls->nrow), static_cast<int>(Ls->ncol), static_cast<int>(Ls->nzmax),
                       static_cast<double*>(Ls->x), static_cast<int*>(Ls->i), static_cast<int*>(Ls->p));
  SparseMatrix Z(L.rows, L.cols, L.nzmax, true);
  Z.copyFrom(L);
  literalSelectedInverse(L, Z, static_cast<const int*>(factorisation.L->Perm));
  std::vector<double> d(L.cols);
  for (int i = 0; i < L.cols; ++i) d[i] = Z.x[Z.find(i, i)];
  cholmod_free_sparse(&Ls, cm);
  return d;
}

}  // namespace

TEST(PartialInverse, TwoByTwoByEveryRoute) {
  const ProtoSparse A = fromRows({{4, 2}, {2, 3}});
  const std::vector<double> expected = {0.375, 0.5};
  using Route = void (*)(const ProtoSparse&, OvVector&);
  const std::pair<const char*, Route> routes[] = {
      {"Chol", fenmark::partialInverseChol},
      {"LU", fenmark::partialInverseLU},
      {"partialInverse(true)",
       [](const ProtoSparse& a, OvVector& d) { fenmark::partialInverse(a, true, d); }},
      {"partialInverse(false)",
       [](const ProtoSparse& a, OvVector& d) { fenmark::partialInverse(a, false, d); }},
  };
  for (const auto& [name, route] : routes) {
    SCOPED_TRACE(name);
    Vec d(2);
    route(A, d);
    EXPECT_NEAR(d.data[0], expected[0], 1e-15);
    EXPECT_NEAR(d.data[1], expected[1], 1e-15);
  }
}

TEST(PartialInverse, DiagonalMatrices) {
  const ProtoSparse A = fromRows({{2, 0, 0}, {0, 8, 0}, {0, 0, 0.5}});
  for (bool chol : {true, false}) {
    Vec d(3);
    fenmark::partialInverse(A, chol, d);
    // 1 / A(i, i), to the rounding of (1 / sqrt(a))^2.
    EXPECT_NEAR(d.data[0], 0.5, 0.5 * 4e-16);
    EXPECT_NEAR(d.data[1], 0.125, 0.125 * 4e-16);
    EXPECT_NEAR(d.data[2], 2.0, 2.0 * 4e-16);
  }
}

TEST(PartialInverse, LUKeepsTheEntriesBeyondTheMatrix) {
  const ProtoSparse A = fromRows({{4, 2}, {2, 3}});
  Vec d(4, -9.0);
  fenmark::partialInverseLU(A, d);
  EXPECT_EQ(d.data[2], -9.0);
  EXPECT_EQ(d.data[3], -9.0);
}

TEST(PartialInverse, SquareRoot) {
  struct Case {
    const char* name;
    std::vector<double> R;  // 2 x 2 row-major
    std::size_t dSize;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"upper", {2, 1, 0, 1}, 2, {0.5, 1.0}},
      {"values below the diagonal are not read", {2, 1, 99, 1}, 2, {0.5, 1.0}},
      {"d of one entry", {2, 1, 0, 1}, 1, {0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OvMatrix R(2, 2);
    std::copy(c.R.begin(), c.R.end(), R.data);
    Vec d(c.dSize);
    fenmark::partialInverseSqrt(R, d);
    EXPECT_EQ(d.values(), c.expected);
  }
}

TEST(PartialInverse, AgreesWithADenseInverse) {
  struct Case {
    const char* name;
    TestMatrix matrix;
  };
  const Case cases[] = {{"2-D Laplacian", laplacian2d(18)}, {"random SPD", randomSpd(300, 3, 5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.matrix.n;
    const std::vector<double> dense = c.matrix.dense();
    const std::vector<double> inverse = denseInverse(dense, n);
    // R: the upper Cholesky factor, R^T R = A, computed densely here.
    OvMatrix R(n, n);
    OvMatrix_setZero(&R);
    for (int j = 0; j < n; ++j) {
      double diag = dense[static_cast<std::size_t>(j) * n + j];
      for (int k = 0; k < j; ++k) diag -= R.data[k * n + j] * R.data[k * n + j];
      R.data[j * n + j] = std::sqrt(diag);
      for (int i = j + 1; i < n; ++i) {
        double v = dense[static_cast<std::size_t>(j) * n + i];
        for (int k = 0; k < j; ++k) v -= R.data[k * n + j] * R.data[k * n + i];
        R.data[j * n + i] = v / R.data[j * n + j];
      }
    }
    const ProtoSparse A = c.matrix.toProtoSparse();
    Vec chol(n), lu(n), sqrtForm(n);
    fenmark::partialInverseChol(A, chol);
    fenmark::partialInverseLU(A, lu);
    fenmark::partialInverseSqrt(R, sqrtForm);
    for (int i = 0; i < n; ++i) {
      const double want = inverse[static_cast<std::size_t>(i) * n + i];
      EXPECT_NEAR(chol.data[i], want, 1e-10 * std::fabs(want)) << i;
      EXPECT_NEAR(lu.data[i], want, 1e-10 * std::fabs(want)) << i;
      EXPECT_NEAR(sqrtForm.data[i], want, 1e-10 * std::fabs(want)) << i;
    }
  }
}

TEST(PartialInverse, CholeskyWithoutAFactorThrowsAndReleases) {
  struct Case {
    const char* name;
    ProtoSparse A;
    std::size_t dSize;
    const char* message;
  };
  ProtoSparse notSquare(3, 2, ProtoSparse::Sparse);
  notSquare.addElement(0, 0, 1.0);
  notSquare.addElement(1, 1, 1.0);
  notSquare.compress();
  Case cases[] = {
      {"not square", notSquare, 2,
       "fenmark::partialInverseChol A is not square: CHOLMOD refuses it before any analysis"},
      {"d too short", fromRows({{4, 2}, {2, 3}}), 1,
       "fenmark::partialInverseChol d holds fewer than n entries"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec d(c.dSize, -1.0);
    try {
      fenmark::partialInverseChol(c.A, d);
      ADD_FAILURE() << "no exception";
    } catch (const OvException& e) {
      EXPECT_EQ(e.code, 256);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PartialInverse, MinimalSetPatterns) {
  using Pattern = std::map<std::pair<int, int>, double>;
  struct Case {
    const char* name;
    int m;
    std::vector<std::pair<int, int>> offDiagonal;  // mirrored
    bool diagonal;
    Pattern expected;
  };
  const Case cases[] = {
      {"no entries", 3, {}, false, {{{0, 0}, 2}, {{1, 1}, 2}, {{2, 2}, 2}}},
      {"diagonal only", 3, {}, true, {{{0, 0}, 2}, {{1, 1}, 2}, {{2, 2}, 2}}},
      {"tridiagonal",
       3,
       {{0, 1}, {1, 2}},
       true,
       {{{0, 0}, 2}, {{0, 1}, 2}, {{1, 1}, 3}, {{1, 2}, 2}, {{2, 2}, 3}}},
      {"5 x 5",
       5,
       {{0, 2}, {0, 4}, {1, 2}, {1, 3}},
       true,
       {{{0, 0}, 2},
        {{0, 2}, 2},
        {{0, 4}, 2},
        {{1, 1}, 2},
        {{1, 2}, 2},
        {{1, 3}, 2},
        {{2, 2}, 3},
        {{2, 3}, 2},
        {{2, 4}, 2},
        {{3, 3}, 3},
        {{4, 4}, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoSparse A(c.m, c.m, ProtoSparse::Sparse);
    for (int i = 0; c.diagonal && i < c.m; ++i) A.addElement(i, i, 4.0);
    for (const auto& [r, col] : c.offDiagonal) {
      A.addElement(r, col, -1.0);
      A.addElement(col, r, -1.0);
    }
    ProtoSparse S;
    fenmark::partialInverseLDLMinimalSet(A, S);
    EXPECT_EQ(S.rows(), c.m);
    EXPECT_EQ(S.cols(), c.m);
    EXPECT_EQ(entriesOf(S), c.expected);
  }
  // S accumulates.
  ProtoSparse S(2, 2, ProtoSparse::Sparse);
  S.addElement(0, 0, 5.0);
  fenmark::partialInverseLDLMinimalSet(ProtoSparse(2, 2, ProtoSparse::Sparse), S);
  EXPECT_EQ(entriesOf(S), (Pattern{{{0, 0}, 7}, {{1, 1}, 2}}));
}

// partialInverseChol only reads A: an uncompressed list (columns in reverse,
// the diagonal split in two) gives the diagonal of the inverse and stays as
// it was, also when A is refused for not being square.
TEST(PartialInverse, CholeskyLeavesTheCallersListAsItWas) {
  Probe A(2, 2, ProtoSparse::Sparse);
  for (const Triplet& t : std::vector<Triplet>{{1, 1, 3}, {0, 1, 2}, {1, 0, 2}, {0, 0, 1}, {0, 0, 3}}) {
    A.addElement(t.row, t.col, t.value);
  }
  const std::vector<Triplet> before = A.list();
  Vec d(2, -1.0);
  fenmark::partialInverseChol(A, d);
  EXPECT_DOUBLE_EQ(d.data[0], 0.375);
  EXPECT_DOUBLE_EQ(d.data[1], 0.5);
  EXPECT_EQ(A.list(), before);
  EXPECT_FALSE(A.isCompressed());

  A.setSize(2, 3);
  EXPECT_THROW(fenmark::partialInverseChol(A, d), OvException);
  EXPECT_EQ(A.list(), before);
}

// S's list gets room for the whole pattern before the entries are added.
TEST(PartialInverse, MinimalSetReservesTheListOfS) {
  const int a = 5;
  ProtoSparse A(a, a, ProtoSparse::Sparse);
  for (int i = 0; i < a; ++i) A.addElement(i, i, 4.0);
  for (const auto& [r, c] : {std::pair{0, 2}, {0, 4}, {1, 2}, {1, 3}}) {
    A.addElement(r, c, -1.0);
    A.addElement(c, r, -1.0);
  }
  A.compress();
  SparseMatrix C(a, a, static_cast<int>(A.nz()), true);
  A.elementsToCsc(C.x, C.ir, C.jc);
  SparseMatrix Z(a, a, a, true);
  fenmark::detail::minimalSetPattern(C, Z);
  // Dense storage keeps no list capacity of its own, and folds the entries.
  Probe S(1, 1, ProtoSparse::Dense);
  ASSERT_EQ(S.capacity(), 0u);
  fenmark::partialInverseLDLMinimalSet(A, S);
  EXPECT_EQ(S.capacity(), static_cast<std::size_t>(Z.nzmax));
  EXPECT_EQ(S.storage().rows, 5u);
}

TEST(PartialInverse, RecurrenceMatchesTheLiteralRunBitForBit) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const int n = 60;
    const auto L = randomLower(n, 0.08, seed);
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(seed));
    SparseMatrix fast(n, n, L->nzmax, true), literal(n, n, L->nzmax, true);
    fast.copyFrom(*L);
    literal.copyFrom(*L);
    fenmark::detail::selectedInverseOnPattern(*L, fast, perm.data());
    literalSelectedInverse(*L, literal, perm.data());
    EXPECT_TRUE(sameMatrix(fast, literal));
  }
}

TEST(PartialInverse, MinimalSetMatchesTheLiteralPassBitForBit) {
  struct Case {
    const char* name;
    TestMatrix matrix;
  };
  const Case cases[] = {{"Laplacian", laplacian2d(7)},
                        {"random symmetric", randomSpd(80, 2, 9)},
                        {"random unsymmetric", randomUnsymmetric(80, 2, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto C = columnsOf(c.matrix);
    SparseMatrix fast(c.matrix.n, c.matrix.n, c.matrix.n, true),
        literal(c.matrix.n, c.matrix.n, c.matrix.n, true);
    fenmark::detail::minimalSetPattern(*C, fast);
    literalMinimalSet(*C, literal);
    EXPECT_TRUE(sameMatrix(fast, literal));
  }
}

TEST(PartialInverse, SubstitutionsRoundOncePerStepInAscendingOrder) {
  // Random well-conditioned triangles in a stride wider than the matrix; the
  // reference spells out one fused multiply-add per step, j ascending.
  const std::size_t n = 40, stride = 43;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> storage(n * stride);
  for (double& v : storage) v = value(rng);
  for (std::size_t i = 0; i < n; ++i) storage[i * stride + i] = 3.0 + value(rng);
  OvMatrix T(n, n, stride, storage.data(), 0);
  Vec b(n), y(n), x(n);
  for (std::size_t i = 0; i < n; ++i) b.data[i] = value(rng);

  fenmark::detail::solveLowerTriangular(y, T, b);
  fenmark::detail::solveUpperTriangular(x, T, y);
  std::vector<double> wantY(n), wantX(n), plainY(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = b.data[i], p = b.data[i];
    for (std::size_t j = 0; j < i; ++j) {
      v = std::fma(-storage[i * stride + j], wantY[j], v);
      p = p - storage[i * stride + j] * plainY[j];
    }
    wantY[i] = v / storage[i * stride + i];
    plainY[i] = p / storage[i * stride + i];
  }
  for (std::size_t k = n; k-- > 0;) {
    double v = wantY[k];
    for (std::size_t j = k + 1; j < n; ++j) v = std::fma(-storage[k * stride + j], wantX[j], v);
    wantX[k] = v / storage[k * stride + k];
  }
  EXPECT_EQ(y.values(), wantY);
  EXPECT_EQ(x.values(), wantX);
  // The data are such that two roundings per step would show.
  EXPECT_NE(plainY, wantY);
}

TEST(PartialInverse, RecurrenceOnBothPathsMatchesTheLiteralRunBitForBit) {
  // Groups of rows are formed from the last row up; the cases cover a lone
  // row, groups cut short, columns holding their diagonal only, factor
  // patterns with fill and without, and a column without entries (no factor
  // pattern: one row at a time on either path).
  struct Case {
    const char* name;
    std::unique_ptr<SparseMatrix> L;
  };
  Case cases[] = {
      {"1 x 1", randomLower(1, 0.0, 1)},
      {"diagonal only, 11 x 11", randomLower(11, 0.0, 2)},
      {"dense lower, 13 x 13", randomLower(13, 1.0, 3)},
      {"filled, 61 x 61", filledLower(61, 0.06, 4)},
      {"filled, 64 x 64", filledLower(64, 0.1, 5)},
      {"not filled, 60 x 60", randomLower(60, 0.08, 6)},
      {"column 7 without entries, 20 x 20", withoutColumn(*randomLower(20, 0.3, 7), 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseMatrix& L = *c.L;
    const int n = L.cols, count = L.jc[n];
    std::vector<int> identity(n);
    for (int i = 0; i < n; ++i) identity[i] = i;
    SparseMatrix literal(n, n, L.nzmax, true);
    literal.copyFrom(L);
    literalSelectedInverse(L, literal, identity.data());
    std::vector<std::vector<double>> results;
    for (FmaPath path : fmaPaths()) {
      SCOPED_TRACE(pathName(path));
      std::vector<double> z(count, -7.0);
      fenmark::detail::selectedInverseUnpermuted(L, z.data(), path);
      EXPECT_TRUE(sameBits(z.data(), literal.x, count));
      results.push_back(std::move(z));
    }
    EXPECT_TRUE(sameBits(results.front().data(), results.back().data(), count));
  }
}

TEST(PartialInverse, RecurrenceDataShowTwoRoundingsPerStep) {
  // On these data a separate multiply and add per step changes the result,
  // so the bit-for-bit comparisons above would see a path that does not fuse.
  const auto L = randomLower(13, 1.0, 3);
  const int count = L->jc[13];
  std::vector<int> identity(13);
  for (int i = 0; i < 13; ++i) identity[i] = i;
  SparseMatrix unfused(13, 13, L->nzmax, true);
  unfused.copyFrom(*L);
  literalSelectedInverse(*L, unfused, identity.data(), false);
  std::vector<double> z(count);
  fenmark::detail::selectedInverseUnpermuted(*L, z.data(), fenmark::detail::availableFmaPath());
  EXPECT_FALSE(sameBits(z.data(), unfused.x, count));
}

TEST(PartialInverse, SquareRootSubstitutionsOnBothPathsMatchThePlainOnesBitForBit) {
  // Lanes take 16 columns at a time: sizes below, at and beyond that, a d
  // shorter than n, and a zero pivot (infinities and NaN follow).
  struct Case {
    const char* name;
    std::size_t n, count;
    bool zeroPivot;
  };
  const Case cases[] = {
      {"1 x 1", 1, 1, false},
      {"5 x 5", 5, 5, false},
      {"16 x 16", 16, 16, false},
      {"17 x 17", 17, 17, false},
      {"40 x 40, d of 23", 40, 23, false},
      {"20 x 20, zero pivot at 9", 20, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.n;
    std::mt19937 rng(static_cast<uint32_t>(n * 31 + c.count));
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> r(n * n), lt(n * n);
    for (double& v : r) v = value(rng);  // below the diagonal: never read
    for (std::size_t i = 0; i < n; ++i) r[i * n + i] = 2.0 + value(rng);
    if (c.zeroPivot) r[9 * n + 9] = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) lt[i * n + j] = r[j * n + i];
    }
    const OvMatrix R(n, n, n, r.data(), 0), Lt(n, n, n, lt.data(), 0);
    const std::vector<double> literal = literalSqrtDiagonal(r, n, c.count);
    std::vector<std::vector<double>> results;
    for (FmaPath path : fmaPaths()) {
      SCOPED_TRACE(pathName(path));
      std::vector<double> d(c.count, -7.0);
      fenmark::detail::sqrtInverseDiagonal(R, Lt, d.data(), c.count, path);
      EXPECT_TRUE(sameBits(d.data(), literal.data(), c.count));
      results.push_back(std::move(d));
    }
    EXPECT_TRUE(sameBits(results.front().data(), results.back().data(), c.count));
    // Through the exported function, on the path this processor takes.
    Vec d(c.count, -7.0);
    fenmark::partialInverseSqrt(R, d);
    EXPECT_TRUE(sameBits(d.data, literal.data(), c.count));
  }
}

TEST(PartialInverse, CholeskyReadsThePermutedDiagonalAsTheLiteralRunBitForBit) {
  struct Case {
    const char* name;
    TestMatrix matrix;
  };
  const Case cases[] = {{"1 x 1", randomSpd(1, 0, 1)},
                        {"2-D Laplacian, 81 rows", laplacian2d(9)},
                        {"random SPD, 150 rows", randomSpd(150, 3, 11)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtoSparse A = c.matrix.toProtoSparse();
    const std::vector<double> literal = literalPartialInverseChol(A);
    Vec d(c.matrix.n);
    fenmark::partialInverseChol(A, d);
    EXPECT_TRUE(sameBits(d.data, literal.data(), literal.size()));
  }
}

TEST(PartialInverse, ConcurrentCallersGetTheSameBits) {
  // Each thread runs every case, starting at a different one, and compares
  // with the results of a lone caller.
  std::vector<ProtoSparse> matrices;
  for (uint32_t seed : {21u, 22u, 23u}) matrices.push_back(randomSpd(120, 3, seed).toProtoSparse());
  matrices.push_back(laplacian2d(11).toProtoSparse());
  const std::size_t rn = 37;
  std::vector<double> r(rn * rn);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (double& v : r) v = value(rng);
  for (std::size_t i = 0; i < rn; ++i) r[i * rn + i] = 2.0 + value(rng);
  const OvMatrix R(rn, rn, rn, r.data(), 0);

  std::vector<std::vector<double>> expected;
  for (const ProtoSparse& A : matrices) {
    Vec d(A.cols());
    fenmark::partialInverseChol(A, d);
    expected.push_back(d.values());
  }
  Vec sqrtExpected(rn);
  fenmark::partialInverseSqrt(R, sqrtExpected);

  constexpr int kThreads = 4;
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (std::size_t step = 0; step < matrices.size(); ++step) {
          const std::size_t m = (t + step) % matrices.size();
          Vec d(matrices[m].cols());
          fenmark::partialInverseChol(matrices[m], d);
          if (!sameBits(d.data, expected[m].data(), expected[m].size())) ++mismatches;
          Vec s(rn);
          fenmark::partialInverseSqrt(R, s);
          if (!sameBits(s.data, sqrtExpected.data, rn)) ++mismatches;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}
