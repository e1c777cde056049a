// The arithmetic of the orientation math as forced-inline bodies. The
// operations that fuse are compiled from these twice, once for the baseline
// processor and once with the fused multiply-add instructions, so that on the
// second path every std::fma becomes one instruction instead of a call into
// libm. The bodies only ever fuse where they call std::fma (the build forbids
// contraction), so both paths give the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "orvanedeviceapi/src/quaternion.h"
#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"

#define ORVANE_KERNEL __attribute__((always_inline)) inline

namespace orvane::kernels {

// this = a ⊗ b; all eight inputs are read before the first write, so this may be a or b.
ORVANE_KERNEL void setProduct(Quaternion& q, const Quaternion& a, const Quaternion& b) {
  const double a0 = a.w, a1 = a.x, a2 = a.y, a3 = a.z;
  const double b0 = b.w, b1 = b.x, b2 = b.y, b3 = b.z;
  q.w = a0 * b0 - a1 * b1 - a2 * b2 - a3 * b3;
  q.x = a0 * b1 + a1 * b0 + a2 * b3 - a3 * b2;
  q.y = a0 * b2 - a1 * b3 + a2 * b0 + a3 * b1;
  q.z = a0 * b3 + a1 * b2 - a2 * b1 + a3 * b0;
}

ORVANE_KERNEL void conjugate(Quaternion& result, const Quaternion& q) {
  result.w = q.w;
  result.x = -q.x;
  result.y = -q.y;
  result.z = -q.z;
}

// A unit quaternion sent as three fixed-point components: components
// omitted + 1 to omitted + 3 (mod 4) are counts[0..2] × scale, and the omitted
// one is the non-negative square root of what they leave. r is reduced by the
// rounded squares of the raw counts in three fused steps; components that
// leave nothing (r < 0, or NaN) give the identity.
ORVANE_KERNEL void decodeThreeComponents(Quaternion& q, int omitted, const int32_t counts[3], double scale,
                                         double squareScale) {
  double* const components[4] = {&q.w, &q.x, &q.y, &q.z};
  double r = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double count = counts[k];
    *components[(omitted + 1 + k) & 3] = count * scale;
    r = std::fma(-(count * count), squareScale, r);
  }
  if (r >= 0.0) {
    *components[omitted & 3] = std::sqrt(r);
  } else {
    q.w = 1.0;
    q.x = 0.0;
    q.y = 0.0;
    q.z = 0.0;
  }
}

ORVANE_KERNEL bool isFinite(double x) { return std::isfinite(x); }

// Three doubles whose size the compiler knows; the vector helpers take it or an OvVector.
struct Fixed3 {
  static constexpr std::size_t size = 3;
  double* data;
};
struct ConstFixed3 {
  static constexpr std::size_t size = 3;
  const double* data;
};

ORVANE_KERNEL void setZero(OvVector& v) { OvVector_setZero(&v); }
ORVANE_KERNEL void setZero(const Fixed3& v) {
  for (std::size_t i = 0; i < 3; ++i) v.data[i] = 0.0;
}

template <class V>
ORVANE_KERNEL double stableNorm(const V& v) {
  if (v.size == 0) return 0.0;
  // A NaN first entry makes m NaN; a later NaN never wins the comparison.
  double m = std::fabs(v.data[0]);
  for (std::size_t i = 1; i < v.size; ++i) {
    const double a = std::fabs(v.data[i]);
    if (a > m) m = a;
  }
  if (!(m > 1e-307)) return 0.0;
  // Scaling by the largest magnitude keeps the squares from overflowing. For
  // tiny vectors the divisor is m · 10^153.5, which bounds the squares by
  // 10^-307 instead of 1; the sum stays normal, and the product with s below
  // gives the norm for either divisor.
  double s = m;
  if (m < 3.1622776601683795e-154) s = m * 3.1622776601683792e153;
  const double r = 1.0 / s;
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double t = r * v.data[i];
    sum += t * t;
  }
  return std::sqrt(sum) * s;
}

template <class Out, class V>
ORVANE_KERNEL double normalizedCopy(Out&& out, const V& v) {
  const double n = kernels::stableNorm(v);
  if (n == 0.0 || std::isnan(n)) {
    setZero(out);
    return n;
  }
  const double inv = 1.0 / n;
  for (std::size_t i = 0; i < out.size; ++i) out.data[i] = inv * v.data[i];
  return n;
}

template <class Out, class V>
ORVANE_KERNEL void scaledCopy(Out&& out, double s, const V& v) {
  for (std::size_t i = 0; i < out.size; ++i) out.data[i] = s * v.data[i];
}

// The types library's length, the same arithmetic in place of the call: a
// plain sum of squares in index order, without scaling.
ORVANE_KERNEL double cartesianLength(const Fixed3& v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) sum += v.data[i] * v.data[i];
  return std::sqrt(sum);
}

ORVANE_KERNEL double clampedAcos(double x) {
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  return std::acos(x);
}

template <class Out>
ORVANE_KERNEL void toHelical(const Quaternion& q, Out&& out) {
  if (!isFinite(q.w)) throwOvException("orvane::Quaternion::toHelical ", "non-finite input");

  // q and -q are the same rotation; the positive scalar part gives the angle in [0, π].
  const bool negate = q.w < 0.0;
  const double scalar = negate ? -q.w : q.w;
  double vectorPart[3] = {negate ? -q.x : q.x, negate ? -q.y : q.y, negate ? -q.z : q.z};
  const Fixed3 vector{vectorPart};
  double axisStorage[3];
  const Fixed3 axis{axisStorage};

  // n is sin(angle / 2) for a unit quaternion. asin loses accuracy as n nears 1,
  // acos as w nears 1; switching at n² = 1/2 (angle π/2) keeps both well conditioned.
  const double n = kernels::normalizedCopy(axis, vector);
  const double half = n * n > 0.5 ? kernels::clampedAcos(scalar) : std::asin(n);
  kernels::scaledCopy(out, 2.0 * half, axis);

  if (!isFinite(n)) throwOvException("orvane::Quaternion::toHelical ", "result not finite");
}

// A 3 x 3 matrix in row order over 9 doubles whose shape the compiler knows:
// the helpers below run on constant bounds over it. They take it or a Matrix.
struct Fixed3x3 {
  static constexpr std::size_t rows = 3;
  static constexpr std::size_t cols = 3;
  double* data;
  double& operator()(std::size_t r, std::size_t c) const { return data[r * 3 + c]; }
};

ORVANE_KERNEL void setZero(Matrix& m) { OvMatrix_setZero(&m); }
ORVANE_KERNEL void setZero(const Fixed3x3& m) {
#pragma GCC unroll 3
  for (std::size_t r = 0; r < 3; ++r)
#pragma GCC unroll 3
    for (std::size_t c = 0; c < 3; ++c) m(r, c) = 0.0;
}

template <class M, class V>
ORVANE_KERNEL void setSkewSymmetric(M&& m, const V& v) {
  const double v0 = v.data[0], v1 = v.data[1], v2 = v.data[2];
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

template <class M>
ORVANE_KERNEL void setScaledIdentity(M&& m, double s) {
  setZero(m);
#pragma GCC unroll 3
  for (std::size_t i = 0; i < m.rows; ++i) m(i, i) = s;
}

template <class M, class A>
ORVANE_KERNEL void addScaled(M&& m, double s, const A& a) {
#pragma GCC unroll 3
  for (std::size_t i = 0; i < m.rows; ++i)
#pragma GCC unroll 3
    for (std::size_t j = 0; j < m.cols; ++j) m(i, j) = std::fma(s, a(i, j), m(i, j));
}

template <class Out, class M, class V>
ORVANE_KERNEL void matrixVectorProduct(Out&& out, const M& m, const V& v) {
#pragma GCC unroll 3
  for (std::size_t r = 0; r < m.rows; ++r) {
    double sum = m(r, 0) * v.data[0];
#pragma GCC unroll 2
    for (std::size_t c = 1; c < m.cols; ++c) sum = std::fma(m(r, c), v.data[c], sum);
    out.data[r] = sum;
  }
}

// The 3 x 3 product a b with the dense product's chain for every entry: from
// 0.0, one fused multiply-add per k in ascending order. m overlaps neither.
template <class M, class A, class B>
ORVANE_KERNEL void setProduct3x3(M&& m, const A& a, const B& b) {
#pragma GCC unroll 3
  for (std::size_t i = 0; i < 3; ++i)
#pragma GCC unroll 3
    for (std::size_t j = 0; j < 3; ++j) {
      double sum = 0.0;
#pragma GCC unroll 3
      for (std::size_t k = 0; k < 3; ++k) sum = std::fma(a(i, k), b(k, j), sum);
      m(i, j) = sum;
    }
}

template <class M, class A>
ORVANE_KERNEL void setInverseOf3x3(M&& m, const A& a) {
  // All nine entries are read before any is written, so m may be a.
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

// Slower rates count as no rotation: the closed form for G divides by L³ and
// cancels T / L² against sin(LT) / L³.
inline constexpr double kMinRate = 2.220446049250313e-16;  // 2^-52 rad/s

// acc, gyr and dv are 3 entries each, in the caller's storage.
ORVANE_KERNEL void sdiToRates(const Fixed3& acc, const Fixed3& gyr, const Quaternion& dq,
                              const ConstFixed3& dv, double T) {
  kernels::toHelical(dq, gyr);
  const double invT = 1.0 / T;
  for (std::size_t i = 0; i < gyr.size; ++i) gyr.data[i] = invT * gyr.data[i];

  const double L = kernels::cartesianLength(gyr);
  if (!(L >= kMinRate)) {  // also a NaN rate
    kernels::scaledCopy(acc, invT, dv);
    return;
  }

  // Fixed storage on the stack: a call allocates nothing.
  double wData[9], w2Data[9], gData[9], ginvData[9];
  const Fixed3x3 w{wData}, w2{w2Data}, g{gData}, ginv{ginvData};
  kernels::setSkewSymmetric(w, gyr);
  kernels::setProduct3x3(w2, w, w);

  // G = ∫₀ᵀ exp(tW) dt in closed form from Rodrigues' formula
  // exp(tW) = I + (sin(Lt) / L) W + ((1 − cos(Lt)) / L²) W²:
  // G = T I + ((1 − cos LT) / L²) W + (T / L² − sin(LT) / L³) W².
  kernels::setScaledIdentity(g, T);
  const double s = std::sin(L * T);
  const double c = std::cos(L * T);
  const double e = 1.0 / (L * L);
  kernels::addScaled(g, (1.0 - c) * e, w);
  const double k2 = std::fma(e, T, -(s / ((L * L) * L)));
  kernels::addScaled(g, k2, w2);

  // det G = T (2 − 2 cos LT) / L² > 0 for 0 < LT ≤ π: only non-finite values make it singular.
  kernels::setInverseOf3x3(ginv, g);
  kernels::matrixVectorProduct(acc, ginv, dv);
}

}  // namespace orvane::kernels

#undef ORVANE_KERNEL
