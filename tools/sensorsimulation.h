// A simulated inertial sensor turning at a constant rate while a constant
// specific force acts in its own frame, and the raw records it sends: the body
// sensor's 25- or 31-byte record and a glove finger's 31-byte record.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sensorsim {

using Real = long double;

struct Quat {
  Real w, x, y, z;
};

inline Quat product(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

// The vector part of q ⊗ (0, v) ⊗ conj(q): v turned from the sensor frame into
// the navigation frame.
inline std::array<Real, 3> rotate(const Quat& q, const std::array<Real, 3>& v) {
  const Quat r = product(product(q, Quat{0, v[0], v[1], v[2]}), conjugate(q));
  return {r.x, r.y, r.z};
}

inline std::array<Real, 3> cross(const std::array<Real, 3>& a, const std::array<Real, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

struct Motion {
  std::array<double, 3> rate{};                 // rad/s, constant in the sensor frame
  std::array<double, 3> force{};                // specific force, constant in the sensor frame (m/s²)
  std::array<double, 4> start{1, 0, 0, 0};      // orientation at t = 0, w x y z, unit
  std::array<double, 3> velocity{};             // integrated velocity at t = 0 (m/s), the counters' origin
  std::array<double, 3> field{0.2, 0.0, 0.45};  // magnetic field in the navigation frame
};

// The exact state at time t (s).
struct Pose {
  Quat orientation;              // sensor to navigation frame
  std::array<Real, 3> velocity;  // integrated specific force, navigation frame (m/s)
};

// Status bits of a record.
constexpr uint16_t kMagneticFieldPresent = 1u << 9;
constexpr int kOmittedShift = 11;

// How far the rate of turn and the acceleration that a receiver derives from
// two successive records T seconds apart may lie from the truth, from the
// records' resolution alone (to first order in the rounding errors; double
// rounding is smaller by eight orders of magnitude):
// - Orientation: each sent component is rounded to 2^-23, off by at most
//   2^-24; the left-out one, rebuilt as sqrt(1 - sum of squares), is the
//   largest (at least 1/2), so it is off by at most sum |c_k| 2^-23 / (2 * 1/2)
//   <= 3 * 2^-24 (the sent |c_k| sum to at most 3/2). The quaternion is off by
//   at most sqrt(3 + 9) 2^-24, the rotation by an angle e <= 2 sqrt(12) 2^-24.
// - Rate of turn: the increment between two such orientations is off by at
//   most 2e; its rotation vector, of length theta = L T, by 2e f with
//   f = (theta / 2) / sin(theta / 2) (the largest stretch of the map from a
//   rotation to its vector); divided by T.
// - Acceleration: the velocity counters are rounded to 2^-16 m/s, so each axis
//   of a difference is off by at most 2^-16, the vector by sqrt(3) 2^-16; the
//   difference, at most |a| T long, is turned back by an orientation off by e,
//   adding e |a| T. The receiver divides by G = integral of the rotation over
//   the interval, whose inverse stretches by at most f / T; and G, built from
//   the rate of turn off by d = 2 e f / T, is itself off by at most T^2 / 2 d,
//   which moves G^-1 dv = a by at most f / T * T^2 / 2 * d * |a| = f^2 e |a|.
//   In all: f (sqrt(3) 2^-16 + e |a| T) / T + f^2 e |a|.
struct ResolutionBound {
  double acceleration;  // m/s^2
  double rateOfTurn;    // rad/s
};

inline ResolutionBound resolutionBound(const std::array<double, 3>& rate, const std::array<double, 3>& force,
                                       double interval) {
  const double e = 2 * std::sqrt(12.0) * std::ldexp(1.0, -24);
  const double length = std::hypot(rate[0], rate[1], rate[2]);
  const double half = length * interval / 2;
  const double f = half > 0 ? half / std::sin(half) : 1.0;
  const double a = std::hypot(force[0], force[1], force[2]);
  return {f * (std::sqrt(3.0) * std::ldexp(1.0, -16) + e * a * interval) / interval + f * f * e * a,
          2 * e * f / interval};
}

class SensorSimulation {
 public:
  explicit SensorSimulation(const Motion& motion) : motion_(motion) {
    length_ = std::sqrt(Real(motion.rate[0]) * motion.rate[0] + Real(motion.rate[1]) * motion.rate[1] +
                        Real(motion.rate[2]) * motion.rate[2]);
  }

  const Motion& motion() const { return motion_; }

  // q(t) = q0 ⊗ exp(w t / 2) for a rate w in the sensor frame. The velocity is
  // v0 + R(q0) G(t) a with G(t) = ∫₀ᵗ exp(s [w]×) ds in closed form:
  // G(t) a = t a + (1 − cos Lt) / L² (w × a) + (Lt − sin Lt) / L³ (w × (w × a)).
  Pose at(Real t) const {
    const Quat start{motion_.start[0], motion_.start[1], motion_.start[2], motion_.start[3]};
    const std::array<Real, 3> w{motion_.rate[0], motion_.rate[1], motion_.rate[2]};
    const std::array<Real, 3> a{motion_.force[0], motion_.force[1], motion_.force[2]};
    Quat turn{1, 0, 0, 0};
    std::array<Real, 3> integral{t * a[0], t * a[1], t * a[2]};
    if (length_ > 0) {
      const Real x = length_ * t;
      const Real s = std::sin(x / 2) / length_;
      turn = {std::cos(x / 2), s * w[0], s * w[1], s * w[2]};
      const Real L2 = length_ * length_;
      const Real k1 = 2 * std::sin(x / 2) * std::sin(x / 2) / L2;  // 1 − cos x without cancellation
      // x − sin x by its series where the difference would cancel.
      const Real xMinusSin =
          std::fabs(x) < 1e-2L ? x * x * x / 6 * (1 - x * x / 20 * (1 - x * x / 42)) : x - std::sin(x);
      const Real k2 = xMinusSin / (L2 * length_);
      const std::array<Real, 3> wa = cross(w, a), wwa = cross(w, wa);
      for (int i = 0; i < 3; ++i) integral[i] += k1 * wa[i] + k2 * wwa[i];
    }
    const std::array<Real, 3> turned = rotate(start, integral);
    return {
        product(start, turn),
        {motion_.velocity[0] + turned[0], motion_.velocity[1] + turned[1], motion_.velocity[2] + turned[2]}};
  }

  // The body sensor's record at t: orientation as three signed 24-bit counts of
  // 2^-23 (little-endian), the left-out component named in status bits 11-12;
  // velocity counters of 2^-16 m/s as wrapping int32; with the magnetic field,
  // 31 bytes (field in counts of 2^-12, status bit 9), else 25. Returns the size.
  std::size_t bodyRecord(Real t, bool withField, uint8_t* out) const {
    const Pose pose = at(t);
    int32_t counts[3];
    const int omitted = encodeOrientation(pose.orientation, counts);
    for (int k = 0; k < 3; ++k) putLittleEndian(out + 3 * k, static_cast<uint32_t>(counts[k]), 3);
    for (int k = 0; k < 3; ++k) putLittleEndian(out + 9 + 4 * k, velocityCounter(pose.velocity[k]), 4);
    uint16_t status = static_cast<uint16_t>(omitted << kOmittedShift);
    std::size_t k0 = 21;
    if (withField) {
      const std::array<int16_t, 3> field = fieldCounts(pose.orientation);
      for (int k = 0; k < 3; ++k) putLittleEndian(out + 21 + 2 * k, static_cast<uint16_t>(field[k]), 2);
      status |= kMagneticFieldPresent;
      k0 = 27;
    }
    putLittleEndian(out + k0, status, 2);
    out[k0 + 2] = 0;  // clipping counters
    out[k0 + 3] = 0;
    return k0 + 4;
  }

  // A glove finger's 31-byte record at t: orientation as three signed 24-bit
  // counts of 2^-23, most significant byte first, the left-out component in
  // flags bits 11-12; velocity counters and the field as in the body record.
  void fingerRecord(Real t, uint8_t* out) const {
    const Pose pose = at(t);
    int32_t counts[3];
    const int omitted = encodeOrientation(pose.orientation, counts);
    for (int k = 0; k < 3; ++k) {
      const auto bits = static_cast<uint32_t>(counts[k]);
      out[3 * k] = static_cast<uint8_t>(bits >> 16);
      out[3 * k + 1] = static_cast<uint8_t>(bits >> 8);
      out[3 * k + 2] = static_cast<uint8_t>(bits);
    }
    for (int k = 0; k < 3; ++k) putLittleEndian(out + 9 + 4 * k, velocityCounter(pose.velocity[k]), 4);
    const std::array<int16_t, 3> field = fieldCounts(pose.orientation);
    for (int k = 0; k < 3; ++k) putLittleEndian(out + 21 + 2 * k, static_cast<uint16_t>(field[k]), 2);
    putLittleEndian(out + 27, static_cast<uint16_t>(omitted << kOmittedShift), 2);
    out[29] = 0;
    out[30] = 0;
  }

  // The three sent components of q in counts of 2^-23; returns the index
  // (0 w, 1 x, 2 y, 3 z) of the left-out one. The largest component is left
  // out, with the sign of q chosen so that it is positive (q and −q are one
  // rotation): the receiver takes it as the non-negative square root.
  static int encodeOrientation(const Quat& q, int32_t counts[3]) {
    const Real c[4] = {q.w, q.x, q.y, q.z};
    int omitted = 0;
    for (int i = 1; i < 4; ++i)
      if (std::fabs(c[i]) > std::fabs(c[omitted])) omitted = i;
    const Real sign = c[omitted] < 0 ? -1 : 1;
    for (int k = 0; k < 3; ++k) {
      const Real scaled = sign * c[(omitted + 1 + k) % 4] * 8388608.0L;  // 2^23
      counts[k] = static_cast<int32_t>(std::clamp<long long>(std::llround(scaled), -8388608, 8388607));
    }
    return omitted;
  }

  // The counter of a velocity, wrapping as a 32-bit register does.
  static uint32_t velocityCounter(Real velocity) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(velocity * 65536.0L)));
  }

 private:
  std::array<int16_t, 3> fieldCounts(const Quat& orientation) const {
    const std::array<Real, 3> seen =
        rotate(conjugate(orientation), {motion_.field[0], motion_.field[1], motion_.field[2]});
    std::array<int16_t, 3> counts{};
    for (int k = 0; k < 3; ++k)
      counts[k] = static_cast<int16_t>(std::clamp<long long>(std::llround(seen[k] * 4096.0L), -32768, 32767));
    return counts;
  }

  static void putLittleEndian(uint8_t* out, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(value >> (8 * b));
  }

  Motion motion_;
  Real length_;
};

}  // namespace sensorsim
