// The 3 x 3 helpers of orvane::Matrix that the conversion of increments into
// rates uses: cross-product matrix, scaled identity and addition, matrix times
// vector, closed-form inverse. No helper checks or changes a size.
#include <cmath>

#include "shared/matrix.h"
#include "shared/ovexception.h"

namespace orvane {

void Matrix::setSkewSymmetric(const OvVector& v) {
  const double v0 = v.data[0], v1 = v.data[1], v2 = v.data[2];
  Matrix& m = *this;
  m(0, 0) = 0.0;
  m(0, 1) = -v2;
  m(0, 2) = v1;
  m(1, 0) = v2;
  m(1, 1) = 0.0;
  m(1, 2) = -v0;
  m(2, 0) = -v1;
  m(2, 1) = v0;
  m(2, 2) = 0.0;
}

void Matrix::setScaledIdentity(double s) {
  OvMatrix_setZero(this);
  for (std::size_t i = 0; i < rows; ++i) (*this)(i, i) = s;
}

void Matrix::addScaled(double s, const Matrix& a) {
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) (*this)(i, j) = std::fma(s, a(i, j), (*this)(i, j));
}

void matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v) {
  for (std::size_t r = 0; r < m.rows; ++r) {
    double sum = m(r, 0) * v.data[0];
    for (std::size_t c = 1; c < m.cols; ++c) sum = std::fma(m(r, c), v.data[c], sum);
    out.data[r] = sum;
  }
}

void Matrix::setInverseOf3x3(const Matrix& a) {
  // All nine entries are read before any is written, so this may be a.
  const double a00 = a(0, 0), a01 = a(0, 1), a02 = a(0, 2);
  const double a10 = a(1, 0), a11 = a(1, 1), a12 = a(1, 2);
  const double a20 = a(2, 0), a21 = a(2, 1), a22 = a(2, 2);

  const double c00 = a11 * a22 - a12 * a21;
  const double c01 = a12 * a20 - a10 * a22;
  const double c02 = a10 * a21 - a11 * a20;
  const double c10 = a02 * a21 - a01 * a22;
  const double c11 = a00 * a22 - a02 * a20;
  const double c12 = a01 * a20 - a00 * a21;
  const double c20 = a01 * a12 - a02 * a11;
  const double c21 = a02 * a10 - a00 * a12;
  const double c22 = a00 * a11 - a01 * a10;

  const double det = a00 * c00 + a01 * c01 + a02 * c02;
  // A NaN determinant comes from non-finite entries; an infinite one is let through.
  if (det == 0.0 || std::isnan(det))
    throwOvException("orvane::Matrix::setInverseOf3x3 ", "matrix is singular");

  // The adjugate is the transposed cofactor matrix.
  const double inv = 1.0 / det;
  Matrix& m = *this;
  m(0, 0) = c00 * inv;
  m(0, 1) = c10 * inv;
  m(0, 2) = c20 * inv;
  m(1, 0) = c01 * inv;
  m(1, 1) = c11 * inv;
  m(1, 2) = c21 * inv;
  m(2, 0) = c02 * inv;
  m(2, 1) = c12 * inv;
  m(2, 2) = c22 * inv;
}

}  // namespace orvane
