// Solver: Cholesky by CHOLMOD with a fall-back to LU by UMFPACK, the solves,
// and the six phase stopwatches.
#include "sparsesolver/solver.h"

#include <umfpack.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "shared/blasprovider.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "sparsesolver/callingthread.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solverprivate.h"

namespace fenmark {

namespace {

double initPerformanceFrequency() { return static_cast<double>(platform::performanceFrequency()); }

}  // namespace

// Counts per second of the performance counter, read once when the library
// is loaded; the solve times divide by it.
double performanceFrequency = initPerformanceFrequency();

const int Solver::FACT_SMALL;
const int Solver::FACT_BIG;
const int Solver::FACT_PI_CHOL;
const int Solver::FACT_PI_LU;
const int Solver::FACT_DEFAULT;

namespace {

enum Phase { kTotal, kConvert, kFactorization, kB, kSolveX, kExtractX, kPhaseCount };

// A start tick (0 while not running) and the ticks accumulated so far.
struct Stopwatch {
  int64_t startTick = 0;
  int64_t ticks = 0;

  void start() { startTick = platform::performanceCounter(); }
  void stop() {
    if (startTick != 0) ticks += platform::performanceCounter() - startTick;
    startTick = 0;
  }
};

// dst = src transposed. Right-hand sides are tall and narrow: the copy walks
// the long side in the outer loop, so that both matrices are read and written
// as k sequential streams instead of streaming the tall one k times. The
// values are the same copies as Matrix::setTransposeOf's, which keeps the
// cases it splits over tasks and its single-column block copies.
void transposeInto(orvane::Matrix& dst, const orvane::Matrix& src) {
  const bool splits = dst.rows >= 256 && dst.cols >= 256;
  if (splits || dst.rows == 1 || dst.cols == 1 || dst.rows >= dst.cols) {
    dst.setTransposeOf(src);
    return;
  }
  for (std::size_t j = 0; j < dst.cols; ++j) {
    const double* in = src.data + j * src.stride;
    for (std::size_t i = 0; i < dst.rows; ++i) dst.data[i * dst.stride + j] = in[i];
  }
}

int entryCount(const ProtoSparse& A, const char* qualifiedName) {
  const long long nz = A.nz();
  if (nz > std::numeric_limits<int32_t>::max()) throwOvException(qualifiedName, "more than 2^31 - 1 entries");
  return static_cast<int>(nz);
}

// Cholesky factorisation into f; false when CHOLMOD made no factor, so that
// the call goes on by LU. Factorization runs on entry and on return.
bool factoriseCholesky(const ProtoSparse& A, Factorisation& f, Stopwatch* watch, cholmod_common* cm) {
  const int nz = entryCount(A, "fenmark::Solver::solveGeneric ");
  f.isCholesky = true;
  f.init(A.rows(), A.cols(), nz);
  watch[kFactorization].stop();
  watch[kConvert].start();
  // A matrix that is not square (CHOLMOD refuses a symmetric one) or no
  // memory: no CHOLMOD matrix, and the call takes the LU path like a failed
  // analysis.
  f.A = cholmod_allocate_sparse(static_cast<std::size_t>(A.rows()), static_cast<std::size_t>(A.cols()),
                                static_cast<std::size_t>(nz), 1, 1, 1, CHOLMOD_REAL, cm);
  if (f.A != nullptr) {
    auto* Ax = static_cast<double*>(f.A->x);
    auto* Ai = static_cast<int*>(f.A->i);
    auto* Ap = static_cast<int*>(f.A->p);
    switch (A.mode()) {
      case ProtoSparse::Sparse:
        // CHOLMOD takes the columns as sorted and free of repeated rows; a
        // list in any other order would land entries in wrong columns. The
        // caller's list stays as it is: a compressed copy converts instead.
        if (A.isCompressed()) {
          A.elementsToCsc(Ax, Ai, Ap);
        } else {
          ProtoSparse sorted(A);
          sorted.compact();
          sorted.elementsToCsc(Ax, Ai, Ap);
        }
        break;
      case ProtoSparse::Dense:
        // The storage alone: elements still pending in the list are not seen.
        A.innerDenseToCsc(Ax, Ai, Ap);
        break;
      default:
        break;
    }
  }
  watch[kConvert].stop();
  watch[kFactorization].start();
  if (f.A == nullptr) return false;
  detail::onCallingThread([&] {
    f.L = cholmod_analyze(f.A, cm);
    // A matrix that is not positive definite leaves CHOLMOD's warning and
    // the factor as CHOLMOD left it; no status is read.
    if (f.L != nullptr) {
      // OpenBLAS's serial build shares its work buffers between callers, and
      // a fork must not cut the call in two.
      const orvane::detail::BlasCall blas;
      cholmod_factorize(f.A, f.L, cm);
    }
  });
  return f.L != nullptr;
}

void factoriseLU(const ProtoSparse& A, Factorisation& f) {
  f.isCholesky = false;
  f.init(A);
  void* symbolic = nullptr;
  umfpack_di_symbolic(f.m, f.n, f.Ap, f.Ai, f.Ax, &symbolic, nullptr, nullptr);
  // On the calling thread as CHOLMOD's work: the OpenMP build of OpenBLAS
  // would otherwise split every call on the fronts for the host's threads.
  detail::onCallingThread([&] {
    const orvane::detail::BlasCall blas;
    umfpack_di_numeric(f.Ap, f.Ai, f.Ax, symbolic, &f.numeric, nullptr, nullptr);
  });
  umfpack_di_free_symbolic(&symbolic);
}

void solveCholesky(OvMatrix& X, const OvMatrix& B, const Factorisation& f, Stopwatch* watch,
                   cholmod_common* cm) {
  watch[kB].start();
  CholmodPtr<cholmod_dense> cB(cholmod_allocate_dense(B.rows, B.cols, B.rows, CHOLMOD_REAL, cm),
                               CholmodDeleter{cm});
  if (cB.get() == nullptr) throw std::bad_alloc();
  {
    // Column-major with leading dimension B.rows is the row-major transpose.
    orvane::Matrix columns(B.cols, B.rows, B.rows, static_cast<double*>(cB.get()->x), 0);
    transposeInto(columns, orvane::asMatrix(B));
  }
  watch[kB].stop();
  watch[kSolveX].start();
  CholmodPtr<cholmod_dense> cX(nullptr, CholmodDeleter{cm});
  // On the calling thread as the factorisation: OpenBLAS's OpenMP build would
  // otherwise split the supernodes' products for the host's thread count.
  detail::onCallingThread([&] {
    const orvane::detail::BlasCall blas;
    cX.reset(cholmod_solve(CHOLMOD_A, f.L, cB.get(), cm));
  });
  cB.reset();
  if (cX.get() == nullptr) throw OvException(OvString("Failed to do cholmod_solve, cmX = nullptr"));
  // The solution is read with X's shape: any other shape would read past it
  // or scramble its columns.
  if (cX.get()->nrow != X.rows || cX.get()->ncol != X.cols) {
    throwOvException("fenmark::Solver::solveGeneric ", "X does not have the shape of the solution");
  }
  watch[kSolveX].stop();
  watch[kExtractX].start();
  {
    orvane::Matrix columns(X.cols, X.rows, X.rows, static_cast<double*>(cX.get()->x), 0);
    transposeInto(orvane::asMatrix(X), columns);
  }
  cX.reset();
  watch[kExtractX].stop();
}

void solveLU(OvMatrix& X, const OvMatrix& B, const Factorisation& f, Stopwatch* watch) {
  // UMFPACK writes n entries per right-hand side into a row of W of X.rows
  // entries, and reads n from a row of T of B.rows entries.
  const std::size_t n = static_cast<std::size_t>(f.n);
  if (B.cols > X.cols || (f.numeric != nullptr && (X.rows < n || B.rows < n))) {
    throwOvException("fenmark::Solver::solveGeneric ", "X or B does not fit the factorised matrix");
  }
  watch[kB].start();
  // Each right-hand side becomes one contiguous row.
  orvane::Matrix T(B.cols, B.rows);
  transposeInto(T, orvane::asMatrix(B));
  watch[kB].stop();
  watch[kSolveX].start();
  orvane::Matrix W(X.cols, X.rows);
  // What X receives where UMFPACK refuses to write.
  OvMatrix_setZero(&W);
  detail::onCallingThread([&] {
    const orvane::detail::BlasCall blas;
    for (std::size_t c = 0; c < B.cols; ++c) {
      umfpack_di_solve(UMFPACK_A, f.Ap, f.Ai, f.Ax, W.data + c * W.stride, T.data + c * T.stride, f.numeric,
                       nullptr, nullptr);
    }
  });
  watch[kSolveX].stop();
  watch[kExtractX].start();
  transposeInto(orvane::asMatrix(X), W);
  watch[kExtractX].stop();
}

// The label list, built on first use and released at exit.
const OvStringArray& solveTimeLabels() {
  struct Labels {
    OvStringArray list{};
    Labels() {
      static const char* const kTexts[kPhaseCount] = {"Total", "Convert", "Factorization",
                                                      "B",     "SolveX",  "ExtractX"};
      OvStringArray building{};
      OvArray_construct(&building, &g_ovStringArrayDescriptor, 0, nullptr);
      try {
        for (const char* text : kTexts) {
          const OvString item(text);
          if (OvArray_insert(&building, -1, 1, &item) != 0) throw std::bad_alloc();
        }
      } catch (...) {
        OvArray_destruct(&building);
        throw;
      }
      OvArray_copyConstruct(&list, &building);
      const bool copied = list.data != nullptr;
      OvArray_destruct(&building);
      if (!copied) throw std::bad_alloc();
    }
    ~Labels() { OvArray_destruct(&list); }
  };
  static Labels labels;
  return labels.list;
}

}  // namespace

Solver::Solver(int method) : times(nullptr), common(nullptr) {
  auto workspace = std::make_unique<cholmod_common>();
  auto record = std::make_unique<SolverPrivate>();
  auto phaseTimes = std::make_unique<OvVector>();
  OvVector_construct(phaseTimes.get(), kPhaseCount, nullptr);
  if (phaseTimes->data == nullptr) throw std::bad_alloc();
  OvVector_setZero(phaseTimes.get());
  cholmod_start(workspace.get());
  // Only entry 0 of the table is tried; exchanging whole entries carries the
  // ordering's own parameters along. Entry 0 is CHOLMOD_GIVEN, which without
  // a permutation is skipped, so other methods make every analysis fail.
  workspace->nmethods = 1;
  if (method >= 1 && method <= 9) std::swap(workspace->method[0], workspace->method[method]);
  record->cm = workspace.release();
  common = record.release();
  times = phaseTimes.release();
}

Solver::~Solver() {
  cholmod_finish(common->cm);
  delete common->cm;
  delete times;
  delete common;
}

void Solver::solveGeneric(const ProtoSparse& A, OvMatrix& X, const OvMatrix& B, bool useCholesky,
                          Factorisation* factorisation, bool factorise, bool solve) {
  cholmod_common* cm = common->cm;
  std::unique_ptr<Factorisation> temporary;
  if (factorisation == nullptr) {
    temporary = std::make_unique<Factorisation>(this);
    factorisation = temporary.get();
    factorise = true;
  }
  Factorisation& f = *factorisation;

  Stopwatch watch[kPhaseCount];
  watch[kTotal].start();
  bool cholesky = useCholesky;
  if (factorise) {
    watch[kFactorization].start();
    if (cholesky) cholesky = factoriseCholesky(A, f, watch, cm);
    if (!cholesky) factoriseLU(A, f);
    watch[kFactorization].stop();
  }
  if (solve) {
    if (cholesky) {
      solveCholesky(X, B, f, watch, cm);
    } else {
      solveLU(X, B, f, watch);
    }
  }
  watch[kTotal].stop();

  OvVector_setZero(times);
  const double ticksPerMillisecond = 0.001 * performanceFrequency;
  for (int i = 0; i < kPhaseCount; ++i)
    times->data[i] = static_cast<double>(watch[i].ticks) / ticksPerMillisecond;
}

void Solver::solveGeneric(const ProtoSparse& A, OvVector& x, const OvVector& b, bool useCholesky,
                          Factorisation* factorisation, bool factorise) {
  OvMatrix bColumn(b.size, 1, 1, b.data, 0);
  OvMatrix xColumn(x.size, 1, 1, x.data, 0);
  solveGeneric(A, xColumn, bColumn, useCholesky, factorisation, factorise, true);
}

void Solver::factorise(const ProtoSparse& A, Factorisation* factorisation) {
  if (factorisation == nullptr) throwOvException("fenmark::Solver::factorise ", "no factorisation given");
  OvMatrix X(0, 0);
  OvMatrix B(0, 0);
  solveGeneric(A, X, B, factorisation->isCholesky, factorisation, true, false);
}

void Solver::lastSolveTimes(orvane::Vector& out, OvStringArray& labels) const {
  OvVector_copy(&out, times);
  if (out.data == nullptr) throw std::bad_alloc();
  const OvStringArray& list = solveTimeLabels();
  if (&labels == &list) return;
  OvArray_copy(&labels, &list);
  if (list.size != 0 && labels.data == nullptr) throw std::bad_alloc();
}

}  // namespace fenmark
