// The direct solver of fenmark64: sparse Cholesky (CHOLMOD) or sparse LU
// (UMFPACK) of a ProtoSparse, solves for many right-hand sides, phase times.
#pragma once

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"
#include "sparsesolver/fenmarkexport.h"

namespace orvane {
class Vector;
}

namespace fenmark {

class Factorisation;
class ProtoSparse;
// Holds the solver's own CHOLMOD workspace (solverprivate.h).
struct SolverPrivate;

// One solver per thread at a time; the Factorisation objects that refer to a
// solver share its CHOLMOD workspace and are cleared before it is destroyed.
class FENMARK_API Solver {
 public:
  // Fill-reducing orderings: 1 AMD, 3 CHOLMOD's nested dissection; see the
  // constructor for the others.
  static const int FACT_SMALL = 1;
  static const int FACT_BIG = 3;
  static const int FACT_PI_CHOL = 3;
  static const int FACT_PI_LU = 3;
  static const int FACT_DEFAULT = 3;

  // method 1 to 9 selects entry method of CHOLMOD's default ordering table as
  // the only ordering tried; any other value selects none, so that every
  // Cholesky request of this solver ends as an LU factorisation.
  explicit Solver(int method = FACT_DEFAULT);
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Solves A X = B for the k columns of B (n x k); X is n x k, sized by the
  // caller and written in place. A null factorisation makes a temporary one
  // and factorises. factorise false solves with the factors already held,
  // along the path that useCholesky names; solve false stops after the
  // factorisation (X and B are then not touched). The Cholesky path reads the
  // upper triangle of A with its diagonal; the LU path compresses A in place.
  void solveGeneric(const ProtoSparse& A, OvMatrix& X, const OvMatrix& B, bool useCholesky,
                    Factorisation* factorisation, bool factorise, bool solve);
  // One right-hand side: b and x have n entries.
  void solveGeneric(const ProtoSparse& A, OvVector& x, const OvVector& b, bool useCholesky,
                    Factorisation* factorisation, bool factorise);
  // Factorises along factorisation->isCholesky; factorisation is not null.
  void factorise(const ProtoSparse& A, Factorisation* factorisation);
  // The six phase times of the last completed call in milliseconds (Total,
  // Convert, Factorization, B, SolveX, ExtractX) and their labels.
  void lastSolveTimes(orvane::Vector& times, OvStringArray& labels) const;

  // Owned: the six phase times, zero until the first call completes.
  OvVector* times;
  // Owned: the CHOLMOD workspace, configured for one ordering.
  SolverPrivate* common;
};

}  // namespace fenmark
