// Factorisation: the holder of CHOLMOD or UMFPACK factors and of the
// compressed-column copy of the matrix that UMFPACK reads at every solve.
#include "sparsesolver/factorisation.h"

#include <umfpack.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "shared/ovexception.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"

namespace fenmark {

Factorisation::Factorisation(Solver* solver)
    : isCholesky(false),
      solver(solver),
      m(0),
      n(0),
      Ax(nullptr),
      Ai(nullptr),
      Ap(nullptr),
      numeric(nullptr),
      A(nullptr),
      L(nullptr) {}

Factorisation::~Factorisation() {
  clear();
  solver = nullptr;
}

Factorisation& Factorisation::operator=(const Factorisation& other) {
  isCholesky = other.isCholesky;
  solver = other.solver;
  m = other.m;
  n = other.n;
  Ax = other.Ax;
  Ai = other.Ai;
  Ap = other.Ap;
  numeric = other.numeric;
  A = other.A;
  L = other.L;
  return *this;
}

void Factorisation::clear() {
  std::free(Ax);
  Ax = nullptr;
  Ai = nullptr;
  Ap = nullptr;
  if (numeric != nullptr) {
    umfpack_di_free_numeric(&numeric);
    numeric = nullptr;
  }
  if (L != nullptr) cholmod_free_factor(&L, solver->common->cm);
  if (A != nullptr) cholmod_free_sparse(&A, solver->common->cm);
}

void Factorisation::init(int rows, int cols, int nnz) {
  clear();
  if (rows < 0 || cols < 0 || nnz < 0) throwOvException("fenmark::Factorisation::init ", "negative size");
  m = rows;
  n = cols;
  // nnz doubles, then room for nnz + n + 1 32-bit integers rounded down to
  // whole doubles: 4 (n + 2 + nnz) bytes cover the 4 (n + 1 + nnz) needed.
  const std::size_t integerBytes = 4 * (static_cast<std::size_t>(cols) + 2 + static_cast<std::size_t>(nnz));
  const std::size_t doubles = static_cast<std::size_t>(nnz) + integerBytes / 8;
  void* block = std::malloc(doubles * sizeof(double));
  if (block == nullptr) throw std::bad_alloc();
  Ax = static_cast<double*>(block);
  Ai = reinterpret_cast<int32_t*>(Ax + nnz);
  Ap = Ai + nnz;
}

void Factorisation::init(const ProtoSparse& matrix) {
  matrix.compact();
  const long long nz = matrix.nz();
  if (nz > std::numeric_limits<int32_t>::max()) {
    throwOvException("fenmark::Factorisation::init ", "more than 2^31 - 1 entries");
  }
  init(matrix.rows(), matrix.cols(), static_cast<int>(nz));
  switch (matrix.mode()) {
    case ProtoSparse::Sparse:
      matrix.elementsToCsc(Ax, Ai, Ap);
      break;
    case ProtoSparse::Dense:
      // Storage without columns writes no column start at all.
      Ap[0] = 0;
      matrix.innerDenseToCsc(Ax, Ai, Ap);
      break;
    default:
      // A mode that holds nothing factorises as the empty matrix rather than
      // handing unset column starts to UMFPACK.
      std::fill(Ap, Ap + n + 1, 0);
      break;
  }
}

int Factorisation::size() const { return std::min(m, n); }

int Factorisation::nnzL() const { return 0; }

int Factorisation::nnzU() const { return 0; }

}  // namespace fenmark
