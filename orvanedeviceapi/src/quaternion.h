// Orientation quaternions of the plug-in: Hamilton products, conjugates and
// the conversion of an orientation into a rotation vector.
#pragma once

#include <type_traits>

#include "ovtypes/ovmatrix.h"

namespace orvane {

// Four plain doubles in the order w (scalar part), x, y, z; the packet's
// orientation increment uses the same order. Products are Hamilton products,
// so for unit quaternions q ⊗ (0, v) ⊗ conj(q) rotates v by q. Nothing here
// normalises: the formulas run on whatever values the quaternion holds.
struct Quaternion {
  double w = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  void setIdentity();
  // this = a ⊗ b; this may be a or b.
  void setProduct(const Quaternion& a, const Quaternion& b);
  // this = conj(a) ⊗ b; this may be a or b.
  void setConjugateProduct(const Quaternion& a, const Quaternion& b);
  // result = conj(q); result may be q.
  static void conjugate(Quaternion& result, const Quaternion& q);
  // Negates all four components when w < 0 (not for -0.0 or NaN): the same rotation.
  void makeScalarNonNegative();
  // out = the vector part of conj(q) ⊗ (0, v) ⊗ q, the inverse rotation of a
  // unit q; out (3 entries) may be v.
  static void rotateByConjugate(OvVector& out, const OvVector& v, const Quaternion& q);
  // out (3 entries) = the rotation vector in radians, taken with a non-negative
  // scalar part. Throws OvException for a non-finite w (out untouched) and for
  // a non-finite norm of the vector part (out already written).
  void toHelical(OvVector& out) const;
};

static_assert(sizeof(Quaternion) == 4 * sizeof(double) && std::is_standard_layout_v<Quaternion>,
              "Quaternion is four plain doubles");

}  // namespace orvane
