// The 3 x 3 helpers of orvane::Matrix that the conversion of increments into
// rates uses: cross-product matrix, scaled identity and addition, matrix times
// vector, closed-form inverse. No helper checks or changes a size.
#include "orvanedeviceapi/src/orientationkernels.h"
#include "orvanedeviceapi/src/orientationpaths.h"
#include "shared/matrix.h"

namespace orvane {

namespace {

void addScaledPortable(Matrix& m, double s, const Matrix& a) { kernels::addScaled(m, s, a); }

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

void detail::addScaled(Matrix& m, double s, const Matrix& a, bool fmaInstructions) {
  fmaInstructions ? addScaledFma(m, s, a) : addScaledPortable(m, s, a);
}

void detail::matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v, bool fmaInstructions) {
  fmaInstructions ? matrixVectorProductFma(out, m, v) : matrixVectorProductPortable(out, m, v);
}

void Matrix::setSkewSymmetric(const OvVector& v) { kernels::setSkewSymmetric(*this, v); }

void Matrix::setScaledIdentity(double s) { kernels::setScaledIdentity(*this, s); }

void Matrix::addScaled(double s, const Matrix& a) {
  detail::addScaled(*this, s, a, detail::fmaInstructionsUsable());
}

void matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v) {
  detail::matrixVectorProduct(out, m, v, detail::fmaInstructionsUsable());
}

void Matrix::setInverseOf3x3(const Matrix& a) { kernels::setInverseOf3x3(*this, a); }

}  // namespace orvane
