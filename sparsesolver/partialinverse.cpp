// The partial inverses: the diagonal of A^-1 by the selected-inverse
// recurrence on CHOLMOD's factor or by LU solves, the dense square-root form,
// and the minimal-set pattern.
#include "sparsesolver/partialinverse.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinversekernels.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/selectedinverse.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"

namespace fenmark {

namespace detail {

void selectedInverseOnPattern(const SparseMatrix& L, SparseMatrix& Z, const int* Perm) {
  const int n = L.cols;
  selectedInverseUnpermuted(L, Z.x, availableFmaPath());
  auto q = orvane::alignedWork<int>(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) q[Perm[k]] = k;
  Z.setPermuted(Z, q.get(), q.get());
}

// The pass as a rebuild of Z per column would run it (setIdentity, then one
// addColumnAndRow per column on dense marker vectors), with the same values:
// columns are kept as sorted lists, the markers are cleared where set, and
// the rows of s are walked in ascending order through a heap instead of
// scanning 0 to i.
void minimalSetPattern(const SparseMatrix& C, SparseMatrix& Z) {
  const int a = C.rows;
  const int columns = Z.cols;
  const int diagonal = std::min(Z.rows, Z.cols);
  // Z after setIdentity(1.0): column f holds (f, 1) when f < min(rows, cols).
  std::vector<std::vector<std::pair<int, double>>> column(static_cast<std::size_t>(columns));
  for (int f = 0; f < diagonal; ++f) column[f].push_back({f, 1.0});

  auto s = orvane::alignedWork<double>(static_cast<std::size_t>(a));
  auto r = orvane::alignedWork<double>(static_cast<std::size_t>(a));
  std::fill(s.get(), s.get() + a, 0.0);
  std::fill(r.get(), r.get() + a, 0.0);
  std::vector<char> queued(static_cast<std::size_t>(a), 0);
  std::vector<int> walked, marked;
  std::priority_queue<int, std::vector<int>, std::greater<int>> pending;

  for (int i = 0; i < columns; ++i) {
    std::vector<std::pair<int, double>>& own = column[i];
    for (const auto& [row, value] : own) {
      s[row] = value;
      if (!queued[row]) {
        queued[row] = 1;
        pending.push(row);
      }
    }
    walked.clear();
    marked.clear();
    while (!pending.empty()) {
      const int l = pending.top();
      pending.pop();
      walked.push_back(l);
      if (s[l] == 0.0 || l > i) continue;
      for (int p = C.jc[l]; p < C.jc[l + 1]; ++p) {
        const int t = C.ir[p];
        if (l < t && t <= i) {
          s[t] = 1.0;
          if (!queued[t]) {
            queued[t] = 1;
            pending.push(t);
          }
        }
        if (t >= std::max(i, l + 1) && t < a) {
          if (r[t] == 0.0) marked.push_back(t);
          r[t] = 1.0;
        }
      }
    }
    // Column i becomes its old entries plus s, with r[i] on the diagonal.
    for (const auto& [row, value] : own) s[row] += value;
    s[i] += r[i];
    r[i] = 0.0;
    if (!queued[i]) walked.push_back(i);
    std::vector<std::pair<int, double>> rebuilt;
    rebuilt.reserve(walked.size());
    for (int row : walked) {
      if (s[row] != 0.0 && !std::isnan(s[row])) rebuilt.push_back({row, s[row]});
      s[row] = 0.0;
      queued[row] = 0;
    }
    s[i] = 0.0;
    own = std::move(rebuilt);
    // Row i of every other column f gains r[f], merged in row order; an
    // existing entry keeps its sum even when it is 0.
    for (int f : marked) {
      const double add = r[f];
      r[f] = 0.0;
      if (f == i || f >= columns) continue;
      std::vector<std::pair<int, double>>& target = column[f];
      auto at = std::lower_bound(target.begin(), target.end(),
                                 std::make_pair(i, -std::numeric_limits<double>::infinity()),
                                 [](const auto& x, const auto& y) { return x.first < y.first; });
      if (at != target.end() && at->first == i) {
        at->second += add;
      } else if (add != 0.0 && !std::isnan(add)) {
        target.insert(at, {i, add});
      }
    }
  }

  std::size_t total = 0;
  for (const auto& c : column) total += c.size();
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throwOvException("fenmark::partialInverseLDLMinimalSet ", "more than 2^31 - 1 entries");
  }
  SparseMatrix built(Z.rows, Z.cols, static_cast<int>(total), false);
  int count = 0;
  for (int f = 0; f < columns; ++f) {
    built.jc[f] = count;
    for (const auto& [row, value] : column[f]) {
      built.ir[count] = row;
      built.x[count] = value;
      ++count;
    }
  }
  built.jc[columns] = count;
  Z.adopt(built, true);
}

void solveLowerTriangular(OvVector& y, const OvMatrix& L, const OvVector& b) {
  const std::size_t n = y.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = L.data + i * L.stride;
    double v = b.data[i];
    for (std::size_t j = 0; j < i; ++j) v = std::fma(-row[j], y.data[j], v);
    y.data[i] = v / row[i];
  }
}

void solveUpperTriangular(OvVector& x, const OvMatrix& U, const OvVector& y) {
  const std::size_t n = std::min(U.rows, U.cols);
  for (std::size_t k = n; k-- > 0;) {
    const double* row = U.data + k * U.stride;
    double v = y.data[k];
    for (std::size_t j = k + 1; j < n; ++j) v = std::fma(-row[j], x.data[j], v);
    x.data[k] = v / row[k];
  }
}

}  // namespace detail

namespace {

using detail::SparseMatrix;

// An OvVector of size entries, or the empty record for 0; released with its scope.
class LocalVector : public OvVector {
 public:
  explicit LocalVector(std::size_t size) {
    if (size == 0) return;
    OvVector_construct(this, size, nullptr);
    if (data == nullptr) throw std::bad_alloc();
  }
};

}  // namespace

void partialInverse(const ProtoSparse& A, bool chol, OvVector& d) {
  if (chol) {
    partialInverseChol(A, d);
  } else {
    partialInverseLU(A, d);
  }
}

void partialInverseChol(const ProtoSparse& A, OvVector& d) {
  constexpr const char* kName = "fenmark::partialInverseChol ";
  const int n = A.cols();
  // CHOLMOD refuses a symmetric matrix that is not square before any analysis.
  if (A.rows() != n) throwOvException(kName, "A is not square: CHOLMOD refuses it before any analysis");
  if (d.size < static_cast<std::size_t>(std::max(n, 0)))
    throwOvException(kName, "d holds fewer than n entries");
  Solver solver(Solver::FACT_PI_CHOL);
  cholmod_common* cm = solver.common->cm;
  requestSimplicialLLFactor(cm);
  Factorisation factorisation(&solver);
  factorisation.isCholesky = true;
  solver.factorise(A, &factorisation);
  if (factorisation.L == nullptr) {
    throwOvException(kName, "no Cholesky factor: the analysis failed and the matrix was factorised by LU");
  }
  // Released before its Factorisation and Solver go.
  const CholmodPtr<cholmod_sparse> factor(cholmod_factor_to_sparse(factorisation.L, cm), CholmodDeleter{cm});
  const cholmod_sparse* Ls = factor.get();
  if (Ls == nullptr || Ls->x == nullptr || Ls->xtype != CHOLMOD_REAL || !Ls->packed || Ls->ncol != Ls->nrow ||
      Ls->ncol != static_cast<std::size_t>(n)) {
    throwOvException(kName, "cholmod_factor_to_sparse returned no factor");
  }
  const SparseMatrix Lv(static_cast<int>(Ls->nrow), static_cast<int>(Ls->ncol), static_cast<int>(Ls->nzmax),
                        static_cast<double*>(Ls->x), static_cast<int*>(Ls->i), static_cast<int*>(Ls->p));
  // Z has L's pattern, so only its values are stored (z); the recurrence
  // reads none of them before writing them. Z(k, k) lands at
  // (Perm[k], Perm[k]) when Z is permuted back: it is read there directly.
  auto z = orvane::alignedWork<double>(static_cast<std::size_t>(Lv.jc[n]));
  detail::selectedInverseUnpermuted(Lv, z.get(), detail::availableFmaPath());
  const int* Perm = static_cast<const int*>(factorisation.L->Perm);
  for (int k = 0; k < n; ++k) {
    const int p = Lv.find(k, k);
    d.data[Perm[k]] = p < 0 ? 0.0 : z[p];
  }
}

void partialInverseLU(const ProtoSparse& A, OvVector& d) {
  const std::size_t m = static_cast<std::size_t>(std::max(A.rows(), 0));
  const std::size_t n = static_cast<std::size_t>(std::max(A.cols(), 0));
  if (d.size < std::min(m, n))
    throwOvException("fenmark::partialInverseLU ", "d holds fewer than min(m, n) entries");
  Solver solver(Solver::FACT_PI_LU);
  Factorisation factorisation(&solver);
  LocalVector x(n);
  LocalVector b(m);
  OvVector_setZero(&x);
  OvVector_setZero(&b);
  const std::size_t count = std::min(x.size, b.size);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) b.data[i - 1] = 0.0;
    b.data[i] = 1.0;
    // The first call compresses A and factorises; the others reuse the factors.
    solver.solveGeneric(A, x, b, false, &factorisation, i == 0);
    d.data[i] = x.data[i];
  }
}

void partialInverseSqrt(const OvMatrix& R, OvVector& d) {
  constexpr const char* kName = "fenmark::partialInverseSqrt ";
  if (R.rows != R.cols) throwOvException(kName, "R is not square");
  if (d.size > R.cols) throwOvException(kName, "d holds more than n entries");
  orvane::Matrix Lt(R.cols, R.rows);
  Lt.setTransposeOf(orvane::asMatrix(R));
  // Column i of R^-1 R^-T = (R^T R)^-1 is R^-1 (Lt^-1 e_i); only its entry i is kept.
  detail::sqrtInverseDiagonal(R, Lt, d.data, d.size, detail::availableFmaPath());
}

void partialInverseLDLMinimalSet(const ProtoSparse& A, ProtoSparse& S) {
  constexpr const char* kName = "fenmark::partialInverseLDLMinimalSet ";
  const int a = A.rows();
  if (A.cols() != a) throwOvException(kName, "A is not square");
  A.compact();
  const long long nz = A.nz();
  if (nz > std::numeric_limits<int>::max()) throwOvException(kName, "more than 2^31 - 1 entries");
  // Only C's pattern is used.
  SparseMatrix C(a, a, static_cast<int>(nz), true);
  if (A.mode() == ProtoSparse::Sparse) {
    A.elementsToCsc(C.x, C.ir, C.jc);
  } else if (A.mode() == ProtoSparse::Dense) {
    A.innerDenseToCsc(C.x, C.ir, C.jc);
  }
  SparseMatrix Z(a, a, a, true);
  detail::minimalSetPattern(C, Z);
  S.setSize(Z.rows, Z.cols);
  S.reserveList(static_cast<std::size_t>(Z.nzmax));
  // Added to what S holds: entries within the new size are summed on compress.
  for (int c = 0; c < Z.cols; ++c) {
    for (int p = Z.jc[c]; p < Z.jc[c + 1]; ++p) S.addElement(Z.ir[p], c, Z.x[p]);
  }
  S.compress();
}

}  // namespace fenmark
