// Parts of an inverse without forming it: the diagonal of A^-1 (selected
// inverse on the Cholesky factor, or LU solves), the diagonal of (R^T R)^-1
// for a dense square root R, and the minimal-set pattern of an LDL-based
// selected inverse.
#pragma once

#include "ovtypes/ovmatrix.h"
#include "sparsesolver/fenmarkexport.h"

namespace fenmark {

class ProtoSparse;

// chol true: partialInverseChol, false: partialInverseLU.
FENMARK_API void partialInverse(const ProtoSparse& A, bool chol, OvVector& d);

// d[i] = (A^-1)(i, i) for i < n, A symmetric positive definite (its upper
// triangle with the diagonal is read) and compressed. Throws OvException when
// CHOLMOD leaves no Cholesky factor, or d holds fewer than n entries.
FENMARK_API void partialInverseChol(const ProtoSparse& A, OvVector& d);

// d[i] = (A^-1)(i, i) for i < min(m, n) by one LU factorisation and one solve
// per unit vector; compresses A in place. Entries of d from min(m, n) on stay.
FENMARK_API void partialInverseLU(const ProtoSparse& A, OvVector& d);

// d[i] = ((R^T R)^-1)(i, i) for i below d's size (at most n), R square with
// only its upper triangle and diagonal read; dense, n^3 multiply-adds.
FENMARK_API void partialInverseSqrt(const OvMatrix& R, OvVector& d);

// S becomes m x m and receives, added to what it holds, the upper-triangular
// minimal-set pattern of A's pattern with marker values; compresses A in place.
FENMARK_API void partialInverseLDLMinimalSet(const ProtoSparse& A, ProtoSparse& S);

}  // namespace fenmark
