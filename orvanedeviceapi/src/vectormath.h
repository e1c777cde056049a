// Small vector helpers of the plug-in's orientation math; none of them fails,
// checks sizes or allocates.
#pragma once

#include "ovtypes/ovmatrix.h"

namespace orvane {

// False for NaN and both infinities.
bool isFinite(double x);
// Euclidean norm, scaled so that neither huge nor tiny entries overflow or
// underflow; 0 for an empty vector, for a largest magnitude up to 1e-307 and
// when the first entry is NaN.
double stableNorm(const OvVector& v);
// out = v / stableNorm(v), or zeros when the norm is 0 or NaN; returns the
// norm. out has no more entries than v.
double normalizedCopy(OvVector& out, const OvVector& v);
// out[i] = s v[i] for every entry of out; out has no more entries than v.
void scaledCopy(OvVector& out, double s, const OvVector& v);
// acos of x limited to [-1, 1], so that rounding just beyond ±1 gives 0 or π.
double clampedAcos(double x);

}  // namespace orvane
