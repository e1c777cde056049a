// Finite test, overflow-safe norm, scaled copies and a clamped arccosine.
#include "orvanedeviceapi/src/vectormath.h"

#include <cmath>

namespace orvane {

bool isFinite(double x) { return std::isfinite(x); }

double stableNorm(const OvVector& v) {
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

double normalizedCopy(OvVector& out, const OvVector& v) {
  const double n = stableNorm(v);
  if (n == 0.0 || std::isnan(n)) {
    OvVector_setZero(&out);
    return n;
  }
  const double inv = 1.0 / n;
  for (std::size_t i = 0; i < out.size; ++i) out.data[i] = inv * v.data[i];
  return n;
}

void scaledCopy(OvVector& out, double s, const OvVector& v) {
  for (std::size_t i = 0; i < out.size; ++i) out.data[i] = s * v.data[i];
}

double clampedAcos(double x) {
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  return std::acos(x);
}

}  // namespace orvane
