// The factors of one matrix, kept between solves: CHOLMOD's (Cholesky) or
// UMFPACK's with the compressed-column copy they need (LU).
#pragma once

#include <cstdint>

#include "sparsesolver/fenmarkexport.h"

typedef struct cholmod_sparse_struct cholmod_sparse;
typedef struct cholmod_factor_struct cholmod_factor;

namespace fenmark {

class ProtoSparse;
class Solver;

// Holds nothing, a Cholesky factorisation (A and L) or an LU one (Ax, Ai, Ap
// and numeric). Refers to its solver without owning it, and is cleared or
// destroyed before that solver, whose workspace releases the CHOLMOD objects.
class FENMARK_API Factorisation {
 public:
  explicit Factorisation(Solver* solver);
  ~Factorisation();
  Factorisation(const Factorisation&) = delete;
  // Copies the ten members as they are: afterwards both objects refer to the
  // same factors, and exactly one of them may release them.
  Factorisation& operator=(const Factorisation& other);

  // Releases every factor and array; isCholesky, m, n and solver stay.
  void clear();
  // Clears, records m and n and reserves one uninitialised block for nnz
  // values, nnz row indices and n + 1 column starts.
  void init(int m, int n, int nnz);
  // Compresses A in place, then reserves and fills the compressed columns.
  void init(const ProtoSparse& A);
  // min(m, n).
  int size() const;
  // 0, whatever the factorisation holds.
  int nnzL() const;
  int nnzU() const;

  // True when the factors are CHOLMOD's; the choice of Solver::factorise.
  bool isCholesky;
  Solver* solver;
  int32_t m;
  int32_t n;
  // One owned block: nnz values, then nnz row indices, then n + 1 column starts.
  double* Ax;
  int32_t* Ai;
  int32_t* Ap;
  // Owned UMFPACK Numeric object.
  void* numeric;
  // Owned CHOLMOD matrix and factor; L is null after an analysis that failed.
  cholmod_sparse* A;
  cholmod_factor* L;
};

}  // namespace fenmark
