// The solver's CHOLMOD workspace record; internal to fenmark64.
#pragma once

#include <cholmod.h>

#include <memory>

namespace fenmark {

struct SolverPrivate {
  // Started by cholmod_start in the Solver's constructor, finished in its destructor.
  cholmod_common* cm;
};

// Asks CHOLMOD to leave its factor simplicial, packed and monotonic in LL'
// form: columns of L with ascending rows, the diagonal first.
inline void requestSimplicialLLFactor(cholmod_common* cm) {
  cm->final_asis = 0;
  cm->final_super = 0;
  cm->final_ll = 1;
  cm->final_pack = 1;
  cm->final_monotonic = 1;
}

// Frees a CHOLMOD matrix with the workspace that made it when its owner goes,
// by a throw as well.
struct CholmodDeleter {
  cholmod_common* cm;
  void operator()(cholmod_dense* dense) const { cholmod_free_dense(&dense, cm); }
  void operator()(cholmod_sparse* sparse) const { cholmod_free_sparse(&sparse, cm); }
};

template <typename T>
using CholmodPtr = std::unique_ptr<T, CholmodDeleter>;

}  // namespace fenmark
