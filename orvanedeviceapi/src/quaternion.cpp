// Hamilton products, conjugates and the rotation vector of orvane::Quaternion.
#include "orvanedeviceapi/src/quaternion.h"

#include "orvanedeviceapi/src/orientationkernels.h"
#include "orvanedeviceapi/src/orientationpaths.h"

namespace orvane {

void Quaternion::setIdentity() {
  w = 1.0;
  x = 0.0;
  y = 0.0;
  z = 0.0;
}

void Quaternion::setProduct(const Quaternion& a, const Quaternion& b) { kernels::setProduct(*this, a, b); }

void Quaternion::setConjugateProduct(const Quaternion& a, const Quaternion& b) {
  // Negation is exact, so this equals the product formula on conj(a) bit for bit.
  Quaternion c;
  kernels::conjugate(c, a);
  kernels::setProduct(*this, c, b);
}

void Quaternion::conjugate(Quaternion& result, const Quaternion& q) { kernels::conjugate(result, q); }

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
  kernels::conjugate(c, q);
  // v is read in full here, before out is written: out may be v.
  Quaternion p{0.0, v.data[0], v.data[1], v.data[2]};
  // Hamilton products do not commute, so the order matters: first p = (0, v) ⊗ q, then c ⊗ p gives
  // conj(q) ⊗ (0, v) ⊗ q, each product writing over its own input.
  kernels::setProduct(p, p, q);
  kernels::setProduct(p, c, p);
  // Only the vector part is kept; the scalar part is dropped.
  out.data[0] = p.x;
  out.data[1] = p.y;
  out.data[2] = p.z;
}

void Quaternion::toHelical(OvVector& out) const { kernels::toHelical(*this, out); }

namespace {

// The kernel compiled for the baseline instruction set, for processors without fused multiply-add.
void decodeThreeComponentsPortable(Quaternion& q, int omitted, const int32_t counts[3], double scale,
                                   double squareScale) {
  kernels::decodeThreeComponents(q, omitted, counts, scale, squareScale);
}

// The target attribute lets the compiler emit AVX and FMA instructions in this copy of the same
// kernel only; calling it on a processor without them is not allowed.
__attribute__((target("avx,fma"))) void decodeThreeComponentsFma(Quaternion& q, int omitted,
                                                                 const int32_t counts[3], double scale,
                                                                 double squareScale) {
  kernels::decodeThreeComponents(q, omitted, counts, scale, squareScale);
}

}  // namespace

void detail::decodeThreeComponents(Quaternion& q, int omitted, const int32_t counts[3], double scale,
                                   double squareScale, bool fmaInstructions) {
  // The caller's flag picks the copy; it must come from the processor check.
  fmaInstructions ? decodeThreeComponentsFma(q, omitted, counts, scale, squareScale)
                  : decodeThreeComponentsPortable(q, omitted, counts, scale, squareScale);
}

}  // namespace orvane
