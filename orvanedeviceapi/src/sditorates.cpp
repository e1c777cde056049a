// Increments to acceleration and rate of turn.
#include "orvanedeviceapi/src/sditorates.h"

#include <cmath>

#include "orvanedeviceapi/src/vectormath.h"
#include "shared/matrix.h"

namespace orvane {

namespace {
// Slower rates count as no rotation: the closed form for G divides by L³ and
// cancels T / L² against sin(LT) / L³.
constexpr double kMinRate = 2.220446049250313e-16;  // 2^-52 rad/s
}  // namespace

void sdiToRates(OvVector& acc, OvVector& gyr, const Quaternion& dq, const OvVector& dv, double T) {
  dq.toHelical(gyr);
  const double invT = 1.0 / T;
  for (std::size_t i = 0; i < gyr.size; ++i) gyr.data[i] = invT * gyr.data[i];

  const double L = OvVector_cartesianLength(&gyr);
  if (!(L >= kMinRate)) {  // also a NaN rate
    scaledCopy(acc, invT, dv);
    return;
  }

  // Fixed storage on the stack: a call allocates nothing. The destructors
  // release the records (freeing nothing) also when the inversion throws.
  double wData[9], w2Data[9], gData[9], ginvData[9];
  Matrix W(3, 3, 3, wData, OV_FLAG_FIXED_SIZE);
  Matrix W2(3, 3, 3, w2Data, OV_FLAG_FIXED_SIZE);
  Matrix G(3, 3, 3, gData, OV_FLAG_FIXED_SIZE);
  Matrix Ginv(3, 3, 3, ginvData, OV_FLAG_FIXED_SIZE);

  W.setSkewSymmetric(gyr);
  W2.setProductOf(W, W);

  // G = ∫₀ᵀ exp(tW) dt in closed form from Rodrigues' formula
  // exp(tW) = I + (sin(Lt) / L) W + ((1 − cos(Lt)) / L²) W²:
  // G = T I + ((1 − cos LT) / L²) W + (T / L² − sin(LT) / L³) W².
  G.setScaledIdentity(T);
  const double s = std::sin(L * T);
  const double c = std::cos(L * T);
  const double e = 1.0 / (L * L);
  G.addScaled((1.0 - c) * e, W);
  const double k2 = std::fma(e, T, -(s / ((L * L) * L)));
  G.addScaled(k2, W2);

  // det G = T (2 − 2 cos LT) / L² > 0 for 0 < LT ≤ π: only non-finite values make it singular.
  Ginv.setInverseOf3x3(G);
  matrixVectorProduct(acc, Ginv, dv);
}

}  // namespace orvane
