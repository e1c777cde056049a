// Conversion of strapdown-integration increments into the mean rate of turn and
// the acceleration over their interval.
#pragma once

#include "orvanedeviceapi/src/quaternion.h"
#include "ovtypes/ovmatrix.h"

namespace orvane {

// gyr (rad/s) = the rotation vector of dq / T. acc = G⁻¹ dv, the constant
// specific force in the sensor frame that, carried along by the rotation at the
// constant rate gyr, integrates to dv over T seconds, with dv expressed in the
// sensor frame at the start of the interval: G = ∫₀ᵀ exp(t [gyr]×) dt.
// For a rate shorter than 2^-52 rad/s, acc = dv / T.
// acc and gyr hold 3 entries each, sized by the caller; T is not checked.
// Throws OvException from Quaternion::toHelical and Matrix::setInverseOf3x3
// (the latter only for non-finite values, such as those of a zero T); gyr is
// then already written. Allocates nothing.
void sdiToRates(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T);

}  // namespace orvane
