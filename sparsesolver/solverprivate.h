// The solver's CHOLMOD workspace record; internal to fenmark64.
#pragma once

#include <cholmod.h>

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

}  // namespace fenmark
