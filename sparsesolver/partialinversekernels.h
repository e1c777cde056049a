// The hot loops of the partial inverses on two paths that give the same bits:
// std::fma, one sum after another, for any x86-64 processor; and the
// processor's fused multiply-add instructions, with independent sums side by
// side in vector lanes. Every sum keeps its order and one rounding per step on
// both paths. Internal to fenmark64.
#pragma once

#include <cstddef>

#include "ovtypes/ovmatrix.h"
#include "sparsesolver/selectedinverse.h"

namespace fenmark::detail {

enum class FmaPath {
  Portable,      // std::fma, one sum at a time
  Instructions,  // fused multiply-add instructions, several sums in lanes
};

// Instructions when the processor and the operating system allow them.
FmaPath availableFmaPath();

// The recurrence of selectedInverseOnPattern without the permutation back:
// z[p] receives the value of (L L^T)^-1 at the place of L's entry p (the
// pattern of Z is L's). L is n x n, its rows ascending in each column and
// below n. When each column also starts with its diagonal (a factor),
// Instructions takes several rows at once, otherwise one row at a time.
void selectedInverseUnpermuted(const SparseMatrix& L, double* z, FmaPath path);

// d[i] = ((R^T R)^-1)(i, i) for i < count <= n, R square of order n and
// Lt = R^T: for each i, y = solveLowerTriangular(Lt, e_i) and
// x = solveUpperTriangular(R, y), of which only x[i] is kept (the back
// substitution stops at row i).
void sqrtInverseDiagonal(const OvMatrix& R, const OvMatrix& Lt, double* d, std::size_t count, FmaPath path);

}  // namespace fenmark::detail
