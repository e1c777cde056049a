// The 3 x 3 helpers on orvane::Matrix that the conversion of increments into
// rates uses. Only the plug-in has them, so they stay out of the dense helpers'
// header. No helper checks or changes a size.
#pragma once

#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"

namespace orvane {

// m = the cross-product matrix of v (3 entries): m * u = v x u.
void setSkewSymmetric(Matrix& m, const OvVector& v);
// m = s times the identity (square).
void setScaledIdentity(Matrix& m, double s);
// m += s * a, one fused multiply-add per entry.
void addScaled(Matrix& m, double s, const Matrix& a);
// out[r] = sum over c of m(r, c) v[c], accumulated in column order with fused
// multiply-adds; out is not v.
void matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v);
// m = a^-1 for 3 x 3; m may be a. Throws OvException when a is singular.
void setInverseOf3x3(Matrix& m, const Matrix& a);

}  // namespace orvane
