// The internal steps of the partial inverses: the selected-inverse recurrence
// on a Cholesky factor, the minimal-set symbolic pass and the dense
// triangular substitutions. Internal to fenmark64.
#pragma once

#include "ovtypes/ovmatrix.h"
#include "sparsesolver/sparsemxmatrix.h"

namespace fenmark::detail {

using SparseMatrix = orvane::SparseMxMatrix<int, double>;

// L: n x n lower-triangular factor with its diagonal first in each column;
// Z: a copy of L's pattern, which receives (L L^T)^-1 on that pattern and is
// then permuted back with Perm (L L^T = A(Perm, Perm)).
void selectedInverseOnPattern(const SparseMatrix& L, SparseMatrix& Z, const int* Perm);

// Z (a x a) becomes the minimal-set pattern of C's pattern, upper triangular.
void minimalSetPattern(const SparseMatrix& C, SparseMatrix& Z);

// y = L^-1 b over y's size, L's lower triangle; x = U^-1 y over
// min(U.rows, U.cols), U's upper triangle. Fused multiply-adds, j ascending.
void solveLowerTriangular(OvVector& y, const OvMatrix& L, const OvVector& b);
void solveUpperTriangular(OvVector& x, const OvMatrix& U, const OvVector& y);

}  // namespace fenmark::detail
