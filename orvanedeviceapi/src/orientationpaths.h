// Internal entry points of the orientation math's two paths, so that each can
// be chosen explicitly (the public operations pick theirs themselves, by the
// processor check made once per process). Not exported from the library.
#pragma once

#include <cstdint>

#include "orvanedeviceapi/src/quaternion.h"
#include "ovtypes/ovmatrix.h"
#include "shared/densekernels.h"
#include "shared/matrix.h"

namespace orvane::detail {

// True when the fused multiply-add instructions may be used on this processor;
// the processor is probed once, on the first call, and the answer kept here so
// that every sample asks without a call.
inline bool fmaInstructionsUsable() {
  static const bool usable = cpuFeatures().fma;
  return usable;
}

// The public operations with the instructions allowed or not; fmaInstructions
// must be false on a processor without them. Both choices give the same bits.
void sdiToRates(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T,
                bool fmaInstructions);
void addScaled(Matrix& m, double s, const Matrix& a, bool fmaInstructions);
void matrixVectorProduct(OvVector& out, const Matrix& m, const OvVector& v, bool fmaInstructions);

// A unit quaternion sent as three fixed-point components: components
// omitted + 1 to omitted + 3 (mod 4) become counts[0..2] × scale and the omitted
// one the square root of 1 − Σ (counts[k]² × squareScale), each step one fused
// multiply-add; the identity when that is negative or NaN.
void decodeThreeComponents(Quaternion& q, int omitted, const int32_t counts[3], double scale,
                           double squareScale, bool fmaInstructions);

}  // namespace orvane::detail
