// Hamilton products, conjugates and the rotation vector of orvane::Quaternion.
#include "orvanedeviceapi/src/quaternion.h"

#include "orvanedeviceapi/src/orientationkernels.h"

namespace orvane {

void Quaternion::setIdentity() {
  w = 1.0;
  x = 0.0;
  y = 0.0;
  z = 0.0;
}

void Quaternion::setProduct(const Quaternion& a, const Quaternion& b) {
  // All eight inputs are read before the first write, so this may be a or b.
  const double a0 = a.w, a1 = a.x, a2 = a.y, a3 = a.z;
  const double b0 = b.w, b1 = b.x, b2 = b.y, b3 = b.z;
  w = a0 * b0 - a1 * b1 - a2 * b2 - a3 * b3;
  x = a0 * b1 + a1 * b0 + a2 * b3 - a3 * b2;
  y = a0 * b2 - a1 * b3 + a2 * b0 + a3 * b1;
  z = a0 * b3 + a1 * b2 - a2 * b1 + a3 * b0;
}

void Quaternion::setConjugateProduct(const Quaternion& a, const Quaternion& b) {
  // Negation is exact, so this equals the product formula on conj(a) bit for bit.
  Quaternion c;
  conjugate(c, a);
  setProduct(c, b);
}

void Quaternion::conjugate(Quaternion& result, const Quaternion& q) {
  result.w = q.w;
  result.x = -q.x;
  result.y = -q.y;
  result.z = -q.z;
}

void Quaternion::makeScalarNonNegative() {
  if (w < 0.0) {
    w = -w;
    x = -x;
    y = -y;
    z = -z;
  }
}

void Quaternion::rotateByConjugate(OvVector& out, const OvVector& v, const Quaternion& q) {
  Quaternion c;
  conjugate(c, q);
  // v is read in full here, before out is written: out may be v.
  Quaternion p{0.0, v.data[0], v.data[1], v.data[2]};
  p.setProduct(p, q);
  p.setProduct(c, p);
  out.data[0] = p.x;
  out.data[1] = p.y;
  out.data[2] = p.z;
}

void Quaternion::toHelical(OvVector& out) const { kernels::toHelical(*this, out); }

}  // namespace orvane
