// Increments to acceleration and rate of turn.
#include "orvanedeviceapi/src/sditorates.h"

#include "orvanedeviceapi/src/orientationkernels.h"
#include "orvanedeviceapi/src/orientationpaths.h"

namespace orvane {

namespace {

// The vectors hold 3 entries each; sizes the compiler knows let it unroll every loop.
void sdiToRatesPortable(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T) {
  kernels::sdiToRates({acc.data}, {gyr.data}, dq, {dv.data}, T);
}

// Every helper is inlined here, so each std::fma of the conversion is one instruction.
__attribute__((target("avx,fma"))) void sdiToRatesFma(OvVector& acc, OvVector& gyr, const Quaternion& dq,
                                                      const OvVector& dv, double T) {
  kernels::sdiToRates({acc.data}, {gyr.data}, dq, {dv.data}, T);
}

}  // namespace

void detail::sdiToRates(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T,
                        bool fmaInstructions) {
  fmaInstructions ? sdiToRatesFma(acc, gyr, dq, dv, T) : sdiToRatesPortable(acc, gyr, dq, dv, T);
}

void sdiToRates(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T) {
  detail::sdiToRates(acc, gyr, dq, dv, T, detail::fmaInstructionsUsable());
}

}  // namespace orvane
