// The 3 x 3 helpers on orvane::Matrix that the conversion of increments into
// rates uses: cross-product matrix, scaled identity and addition, matrix times
// vector, closed-form inverse.
#include "orvanedeviceapi/src/matrix3x3.h"

#include "orvanedeviceapi/src/orientationkernels.h"
#include "orvanedeviceapi/src/orientationpaths.h"

namespace orvane {

namespace {

// Each fusing helper is compiled from one inline kernel body twice, once for the baseline
// processor and once with the avx and fma target, and its public entry point picks the path on
// every call from detail::fmaInstructionsUsable(). The detail overloads take that choice as a flag
// instead. The helpers that do not fuse forward straight to their kernel.
void addScaledPortable(Matrix& m, double s, const Matrix& a) { kernels::addScaled(m, s, a); }

// The target attribute lets each std::fma in the inlined kernel become one instruction; this is
// reached only when a caller passes true.
__attribute__((target("avx,fma"))) void addScaledFma(Matrix& m, double s, const Matrix& a) {
  kernels::addScaled(m, s, a);
}

void matrixVectorProductPortable(OvVector& out, const Matrix& m, const OvVector& v) {
  kernels::matrixVectorProduct(out, m, v);
}

__attribute__((target("avx,fma"))) void matrixVectorProductFma(OvVector& out, const Matrix& m,
                                                               const OvVector& v) {
  kernels::matrixVectorProduct(out, m, v);
}

}  // namespace

// Passing true on a processor without these instructions would stop at an illegal instruction.
void detail::addScaled(Matrix& m, double s, const Matrix& a, bool fmaInstructions) {
  fmaInstructions ? addScaledFma(m, s, a) : addScaledPortable(m, s, a);
}

void detail::matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v, bool fmaInstructions) {
  fmaInstructions ? matrixVectorProductFma(out, m, v) : matrixVectorProductPortable(out, m, v);
}

void setSkewSymmetric(Matrix& m, const OvVector& v) { kernels::setSkewSymmetric(m, v); }

void setScaledIdentity(Matrix& m, double s) { kernels::setScaledIdentity(m, s); }

void addScaled(Matrix& m, double s, const Matrix& a) {
  detail::addScaled(m, s, a, detail::fmaInstructionsUsable());
}

void matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v) {
  detail::matrixVectorProduct(out, m, v, detail::fmaInstructionsUsable());
}

// m may be a; a zero or NaN determinant throws OvException.
void setInverseOf3x3(Matrix& m, const Matrix& a) { kernels::setInverseOf3x3(m, a); }

}  // namespace orvane
