// Finite test, overflow-safe norm, scaled copies and a clamped arccosine.
#include "orvanedeviceapi/src/vectormath.h"

#include "orvanedeviceapi/src/orientationkernels.h"

namespace orvane {

bool isFinite(double x) { return kernels::isFinite(x); }

double stableNorm(const OvVector& v) { return kernels::stableNorm(v); }

double normalizedCopy(OvVector& out, const OvVector& v) { return kernels::normalizedCopy(out, v); }

void scaledCopy(OvVector& out, double s, const OvVector& v) { kernels::scaledCopy(out, s, v); }

double clampedAcos(double x) { return kernels::clampedAcos(x); }

}  // namespace orvane
