// Tests of sdiToRates: the branches and thresholds, the exceptions that pass
// through, a physical check against a simulated rotating sensor, and the path
// with fused multiply-add instructions against the one with std::fma calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <latch>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvanedeviceapi/src/orientationpaths.h"
#include "orvanedeviceapi/src/sditorates.h"
#include "shared/ovexception.h"
#include "tests/trovex/orientationtesting.h"

using orienttest::expectOvException;
using orienttest::kInf;
using orienttest::kNaN;
using orienttest::PathInputs;
using orienttest::sameBits;
using orienttest::Vec3;
using orvane::Quaternion;
using orvane::sdiToRates;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

TEST(SdiToRates, NoRotationGivesDvOverT) {
  Vec3 acc(9, 9, 9), gyr(9, 9, 9);
  sdiToRates(acc, gyr, Quaternion{1, 0, 0, 0}, Vec3(0.1, 0, 0), 0.01);
  EXPECT_EQ(gyr[0], 0.0);
  EXPECT_EQ(gyr[1], 0.0);
  EXPECT_EQ(gyr[2], 0.0);
  EXPECT_DOUBLE_EQ(acc[0], 10.0);
  EXPECT_EQ(acc[1], 0.0);
  EXPECT_EQ(acc[2], 0.0);
}

TEST(SdiToRates, AlongTheAxisTheRotationChangesNothing) {
  // 0.01 rad about z in 0.01 s: 1 rad/s; G keeps the axis up to the factor T.
  const Quaternion dq{std::cos(0.005), 0, 0, std::sin(0.005)};
  Vec3 acc, gyr;
  sdiToRates(acc, gyr, dq, Vec3(0, 0, 0.1), 0.01);
  EXPECT_EQ(gyr[0], 0.0);
  EXPECT_EQ(gyr[1], 0.0);
  EXPECT_NEAR(gyr[2], 1.0, 4 * kEps);
  EXPECT_NEAR(acc[0], 0.0, 1e-15);
  EXPECT_NEAR(acc[1], 0.0, 1e-15);
  EXPECT_NEAR(acc[2], 10.0, 10.0 * 4 * kEps);
}

TEST(SdiToRates, NegatedIncrementGivesTheSameRates) {
  const double c = std::cos(0.005), s = std::sin(0.005);
  Vec3 acc(9, 9, 9), gyr(9, 9, 9), accNegated, gyrNegated;
  const Vec3 dv(0.03, -0.02, 0.1);
  sdiToRates(acc, gyr, Quaternion{c, 0, 0, s}, dv, 0.01);
  sdiToRates(accNegated, gyrNegated, Quaternion{-c, -0.0, -0.0, -s}, dv, 0.01);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gyrNegated[i], gyr[i]);
    EXPECT_EQ(accNegated[i], acc[i]);
  }
}

TEST(SdiToRates, RatesFromTwoToTheMinus52OnTakeTheRotatingPath) {
  // With T = 1, dq = (1, 0, 0, 2^-53) has the rotation vector (0, 0, 2^-52)
  // exactly. Both paths give dv / T here, but a NaN in dv tells them apart: the
  // matrix product spreads it over all of acc, the scaled copy keeps it in place.
  const double threshold = std::ldexp(1.0, -52);
  struct Case {
    const char* name;
    double halfSine;
    bool rotating;
  } cases[] = {
      {"exactly 2^-52", threshold / 2, true},
      {"just below", std::nextafter(threshold / 2, 0.0), false},
      {"far below", 1e-300, false},
      {"above", threshold, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 acc(9, 9, 9), gyr;
    sdiToRates(acc, gyr, Quaternion{1, 0, 0, c.halfSine}, Vec3(kNaN, 1, 2), 1.0);
    EXPECT_DOUBLE_EQ(gyr[2], 2 * c.halfSine);
    EXPECT_EQ(OvVector_cartesianLength(&gyr.v) >= threshold, c.rotating);
    EXPECT_TRUE(std::isnan(acc[0]));
    if (c.rotating) {
      EXPECT_TRUE(std::isnan(acc[1]));
      EXPECT_TRUE(std::isnan(acc[2]));
    } else {
      EXPECT_EQ(acc[1], 1.0);
      EXPECT_EQ(acc[2], 2.0);
    }
  }
}

TEST(SdiToRates, NonFiniteIncrementPassesTheQuaternionsException) {
  Vec3 acc(9, 9, 9), gyr(9, 9, 9);
  expectOvException(
      [&] {
        sdiToRates(acc, gyr, Quaternion{kNaN, 0, 0, 0}, Vec3(1, 2, 3), 0.01);
      },
      "orvane::Quaternion::toHelical non-finite input");
  EXPECT_EQ(acc[0], 9.0);
  EXPECT_EQ(gyr[0], 9.0);
}

TEST(SdiToRates, ZeroIntervalGivesNonFiniteValuesOrTheSingularMatrix) {
  // Without rotation the rate is 0 / 0 = NaN: the scaled copy, dv times infinity.
  Vec3 acc(9, 9, 9), gyr(9, 9, 9);
  sdiToRates(acc, gyr, Quaternion{1, 0, 0, 0}, Vec3(0.1, 0, 0), 0.0);
  EXPECT_TRUE(std::isnan(gyr[0]));
  EXPECT_EQ(acc[0], std::numeric_limits<double>::infinity());

  // With a rotation about a general axis every rate is infinite and G is NaN.
  Vec3 acc2(9, 9, 9), gyr2(9, 9, 9);
  expectOvException(
      [&] {
        sdiToRates(acc2, gyr2, Quaternion{0.9, 0.1, -0.2, 0.3}, Vec3(1, 2, 3), 0.0);
      },
      "orvane::Matrix::setInverseOf3x3 matrix is singular");
  EXPECT_FALSE(std::isfinite(gyr2[0]));
  EXPECT_EQ(acc2[0], 9.0);
  EXPECT_EQ(acc2[1], 9.0);
  EXPECT_EQ(acc2[2], 9.0);
}

// The rounding that the rotating path fixes, step by step over plain arrays:
// W² by fused steps from 0, G by one fused step per entry and term, k2 as one
// fused step, the cofactor inverse, the fused matrix-vector product.
void roundingReference(double (&acc)[3], const Quaternion& dq, const double (&dv)[3], double T) {
  Vec3 gyr;
  dq.toHelical(gyr);
  const double invT = 1.0 / T;
  for (double& g : gyr.storage) g = invT * g;
  const double L = OvVector_cartesianLength(&gyr.v);
  const double W[3][3] = {{0, -gyr[2], gyr[1]}, {gyr[2], 0, -gyr[0]}, {-gyr[1], gyr[0], 0}};
  double W2[3][3], G[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum = std::fma(W[i][k], W[k][j], sum);
      W2[i][j] = sum;
    }
  const double s = std::sin(L * T), c = std::cos(L * T), e = 1.0 / (L * L);
  const double k1 = (1.0 - c) * e, k2 = std::fma(e, T, -(s / ((L * L) * L)));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) G[i][j] = std::fma(k2, W2[i][j], std::fma(k1, W[i][j], i == j ? T : 0.0));
  double C[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c2 = 0; c2 < 3; ++c2) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1c = (c2 + 1) % 3, k2c = (c2 + 2) % 3;
      C[r][c2] = G[r1][k1c] * G[r2][k2c] - G[r1][k2c] * G[r2][k1c];
    }
  const double det = G[0][0] * C[0][0] + G[0][1] * C[0][1] + G[0][2] * C[0][2];
  const double inv = 1.0 / det;
  for (int r = 0; r < 3; ++r) {
    double sum = (C[0][r] * inv) * dv[0];
    for (int k = 1; k < 3; ++k) sum = std::fma(C[k][r] * inv, dv[k], sum);
    acc[r] = sum;
  }
}

TEST(SdiToRates, RotatingPathFollowsItsRoundingExactly) {
  struct Case {
    const char* name;
    Quaternion dq;
    double dv[3], T;
  } cases[] = {
      {"small turn", {0.9999875, 0.003, -0.002, 0.0025}, {0.031, -0.097, 0.012}, 0.01},
      {"large turn", {0.2, 0.7, -0.5, 0.45}, {0.004, 0.015, -0.009}, 1 / 60.0},
      {"negative scalar", {-0.6, 0.1, 0.7, -0.3}, {-0.002, 0.0005, 0.0098}, 1 / 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double expected[3];
    roundingReference(expected, c.dq, c.dv, c.T);
    Vec3 acc, gyr;
    sdiToRates(acc, gyr, c.dq, Vec3(c.dv[0], c.dv[1], c.dv[2]), c.T);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(acc[i], expected[i]) << "acc[" << i << "]";
  }
  // Many turns of every size, so that single roundings show in acc.
  std::mt19937_64 random(20230613);
  std::uniform_real_distribution<double> component(-1, 1), interval(1 / 1000.0, 1 / 60.0);
  for (int n = 0; n < 500; ++n) {
    const Quaternion dq{component(random), component(random), component(random), component(random)};
    const double dv[3] = {component(random), component(random), component(random)};
    const double T = interval(random);
    SCOPED_TRACE(testing::Message() << "fixed-seed case " << n);
    double expected[3];
    roundingReference(expected, dq, dv, T);
    Vec3 acc, gyr;
    sdiToRates(acc, gyr, dq, Vec3(dv[0], dv[1], dv[2]), T);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(acc[i], expected[i]) << "acc[" << i << "]";
  }
}

// The physical check. A sensor turns at a constant rate w about a fixed axis
// while a constant specific force a acts in its own frame. Its orientation
// relative to its frame at the start of an interval is q(t), the rotation by
// |w| t about w / |w|; the force seen in that start frame is
// q(t) ⊗ (0, a) ⊗ conj(q(t)). The increments of the interval are dq = q(T) and
// dv = the integral of that force over [0, T], in the start frame (the frame in
// which the differentiator expresses dv: it rotates the navigation-frame
// velocity change by the conjugate of the earlier orientation). dv is
// integrated by Gauss-Legendre quadrature in long double, independently of the
// closed form under test.
namespace physics {

using Real = long double;

struct Quat {
  Real w, x, y, z;
};

Quat product(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat rotation(Real angle, const Real (&axis)[3]) {
  const Real s = std::sin(angle / 2);
  return {std::cos(angle / 2), s * axis[0], s * axis[1], s * axis[2]};
}

// Nodes and weights on [-1, 1], by Newton's method on the Legendre polynomial.
struct GaussLegendre {
  std::vector<Real> nodes, weights;
  explicit GaussLegendre(int n) {
    for (int i = 1; i <= n; ++i) {
      Real x = std::cos(std::numbers::pi_v<Real> * (i - 0.25L) / (n + 0.5L));
      Real derivative = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        Real p0 = 1, p1 = x;
        for (int k = 2; k <= n; ++k) {
          const Real p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        derivative = n * (x * p1 - p0) / (x * x - 1);
        const Real step = p1 / derivative;
        x -= step;
        if (std::fabs(step) < 1e-21L) break;
      }
      nodes.push_back(x);
      weights.push_back(2 / ((1 - x * x) * derivative * derivative));
    }
  }
};

struct Increments {
  Quaternion dq;
  double dv[3];
};

// rate in rad/s about a unit axis, force in the sensor frame, interval T in s.
Increments simulate(Real rate, const Real (&axis)[3], const double (&force)[3], Real T) {
  static const GaussLegendre rule(24);  // exact far beyond double for |w| T ≤ π
  const Quat f{0, force[0], force[1], force[2]};
  Real dv[3] = {0, 0, 0};
  for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
    const Real t = T / 2 * (rule.nodes[k] + 1);
    const Quat q = rotation(rate * t, axis);
    const Quat qConj{q.w, -q.x, -q.y, -q.z};
    const Quat seen = product(product(q, f), qConj);
    const Real weight = T / 2 * rule.weights[k];
    dv[0] += weight * seen.x;
    dv[1] += weight * seen.y;
    dv[2] += weight * seen.z;
  }
  const Quat q = rotation(rate * T, axis);
  return {Quaternion{double(q.w), double(q.x), double(q.y), double(q.z)},
          {double(dv[0]), double(dv[1]), double(dv[2])}};
}

}  // namespace physics

struct Motion {
  physics::Real axis[3];  // unit
  physics::Real angle;    // rad per interval, in (0, π)
  physics::Real T;        // s
  double force[3];
};

// The rounding of cos(|w| T) near 1 dominates the error of the rotating path
// for small angles: a relative error of about eps / angle in acc.
void checkRecovers(const Motion& m) {
  const physics::Real rate = m.angle / m.T;
  const physics::Increments inc = physics::simulate(rate, m.axis, m.force, m.T);
  const Vec3 dv(inc.dv[0], inc.dv[1], inc.dv[2]);
  Vec3 acc, gyr;
  sdiToRates(acc, gyr, inc.dq, dv, double(m.T));

  const double forceNorm = std::hypot(m.force[0], m.force[1], m.force[2]);
  const double gyrTolerance = 4 * kEps * double(rate);
  const double accTolerance = 8 * kEps * (1 + 1 / double(m.angle)) * forceNorm;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(gyr[i], double(rate * m.axis[i]), gyrTolerance) << "gyr[" << i << "]";
    EXPECT_NEAR(acc[i], m.force[i], accTolerance) << "acc[" << i << "]";
  }
}

TEST(SdiToRates, RecoversRateAndForceOfASimulatedRotatingSensor) {
  const physics::Real r3 = 1 / std::sqrt(3.0L);
  const physics::Real axes[][3] = {
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {r3, r3, r3}, {2 / 7.0L, -3 / 7.0L, 6 / 7.0L},
  };
  const physics::Real pi = std::numbers::pi_v<physics::Real>;
  const physics::Real angles[] = {1e-3L, 0.05L, 0.5L, 1.5L, pi / 2, 2.5L, 3.1L, pi - 1e-6L, pi - 1e-9L};
  const physics::Real intervals[] = {1 / 1000.0L, 1 / 500.0L, 1 / 100.0L, 1 / 60.0L};
  for (const auto& axis : axes)
    for (physics::Real angle : angles)
      for (physics::Real T : intervals) {
        SCOPED_TRACE(testing::Message()
                     << "axis (" << double(axis[0]) << ", " << double(axis[1]) << ", " << double(axis[2])
                     << "), angle " << double(angle) << ", T " << double(T));
        checkRecovers({{axis[0], axis[1], axis[2]}, angle, T, {0.7, -9.81, 3.2}});
      }
}

TEST(SdiToRates, RecoversRateAndForceForRandomMotions) {
  const std::uint64_t seed = std::random_device{}();
  std::cout << "random motions, seed " << seed << std::endl;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  std::normal_distribution<double> gaussian;
  std::uniform_real_distribution<double> angle(1e-3, std::numbers::pi - 1e-9);
  std::uniform_real_distribution<double> interval(1 / 1000.0, 1 / 60.0);
  std::uniform_real_distribution<double> force(-50, 50);
  for (int n = 0; n < 200; ++n) {
    Motion m;
    physics::Real length = 0;
    for (auto& c : m.axis) {
      c = gaussian(random);
      length += c * c;
    }
    length = std::sqrt(length);
    for (auto& c : m.axis) c /= length;
    m.angle = angle(random);
    m.T = interval(random);
    for (double& f : m.force) f = force(random);
    SCOPED_TRACE(testing::Message() << "motion " << n);
    checkRecovers(m);
  }
}

struct Increment {
  Quaternion dq;
  double dv[3];
  double T;
};

// Everything a conversion leaves behind: both vectors (preset, so that
// unwritten entries show) and the message of an exception.
struct Conversion {
  double acc[3];
  double gyr[3];
  std::string thrown;
};

enum class Path { Chosen, Instructions, Calls };

Conversion convert(const Increment& in, Path path) {
  Vec3 acc(-555.0, -555.0, -555.0), gyr(-555.0, -555.0, -555.0);
  const Vec3 dv(in.dv[0], in.dv[1], in.dv[2]);
  Conversion c;
  try {
    if (path == Path::Chosen) {
      sdiToRates(acc, gyr, in.dq, dv, in.T);
    } else {
      orvane::detail::sdiToRates(acc, gyr, in.dq, dv, in.T, path == Path::Instructions);
    }
  } catch (const OvException& e) {
    c.thrown = e.what();
  }
  for (int i = 0; i < 3; ++i) {
    c.acc[i] = acc[i];
    c.gyr[i] = gyr[i];
  }
  return c;
}

::testing::AssertionResult sameConversion(const Conversion& a, const Conversion& b) {
  for (int i = 0; i < 3; ++i) {
    if (!sameBits(a.acc[i], b.acc[i]) || !sameBits(a.gyr[i], b.gyr[i]))
      return ::testing::AssertionFailure() << "entry " << i << ": acc " << a.acc[i] << " against " << b.acc[i]
                                           << ", gyr " << a.gyr[i] << " against " << b.gyr[i];
  }
  if (a.thrown != b.thrown)
    return ::testing::AssertionFailure() << "thrown \"" << a.thrown << "\" against \"" << b.thrown << "\"";
  return ::testing::AssertionSuccess();
}

// Increments of every kind: turns of any size about random axes (tiny ones
// about the 2^-52 threshold among them), either sign of the scalar part,
// quaternions far from unit length, and special values in any input.
std::vector<Increment> pathCases(uint64_t seed, int count) {
  const double c = std::cos(0.005), s = std::sin(0.005), h = std::sqrt(0.5);
  std::vector<Increment> cases = {
      {{1, 0, 0, 0}, {0.1, 0, 0}, 0.01},
      {{c, 0, 0, s}, {0, 0, 0.1}, 0.01},
      {{-c, -0.0, -0.0, -s}, {0.03, -0.02, 0.1}, 0.01},
      {{1, 0, 0, std::ldexp(1.0, -53)}, {kNaN, 1, 2}, 1.0},
      {{1, 0, 0, std::nextafter(std::ldexp(1.0, -53), 0.0)}, {kNaN, 1, 2}, 1.0},
      {{0.9999875, 0.003, -0.002, 0.0025}, {0.031, -0.097, 0.012}, 0.01},
      {{0.2, 0.7, -0.5, 0.45}, {0.004, 0.015, -0.009}, 1 / 60.0},
      {{0, 0, 0, 1}, {1, 2, 3}, 0.01},
      {{h, h, 0, 0}, {-0.0, 0.0, -1e-310}, 1e-3},
      {{c, 0, 0, s}, {0.1, 0.2, 0.3}, 0.0},
      {{c, 0, 0, s}, {0.1, 0.2, 0.3}, -0.0},
      {{c, 0, 0, s}, {0.1, 0.2, 0.3}, kInf},
      {{kNaN, 0, 0, 0}, {1, 1, 1}, 0.01},
      {{-kInf, 0, 0, 0}, {1, 1, 1}, 0.01},
      {{0.5, kInf, 0, 0}, {1, 1, 1}, 0.01},
      {{0.5, kNaN, 0.1, 0}, {1, 1, 1}, 0.01},
      {{0.5, 1e-310, -4e-320, 1e-309}, {1e300, -1e300, 1e-300}, 1e-3},
      {{1e300, 1e300, 0, -1e300}, {1, 1, 1}, 0.01},
  };
  PathInputs inputs(seed);
  std::normal_distribution<double> gaussian;
  std::uniform_real_distribution<double> unit(0, 1);
  const double intervals[] = {1 / 1000.0, 1 / 100.0, 1 / 60.0, 1.0};
  for (int n = 0; n < count; ++n) {
    Increment k{};
    const double kind = unit(inputs.random());
    if (kind < 0.1) {
      k.dq = {inputs.next(1), inputs.next(1), inputs.next(1), inputs.next(1)};
    } else {
      // Tiny turns straddle the 2^-52 rad/s threshold at the intervals below.
      const double angle =
          kind < 0.3 ? std::ldexp(unit(inputs.random()), -40 - static_cast<int>(20 * unit(inputs.random())))
                     : std::numbers::pi * unit(inputs.random());
      double axis[3], length = 0;
      for (double& a : axis) {
        a = gaussian(inputs.random());
        length += a * a;
      }
      length = std::sqrt(length);
      const double sign = unit(inputs.random()) < 0.5 ? -1.0 : 1.0;
      const double half = std::sin(angle / 2);
      k.dq = {sign * std::cos(angle / 2), sign * half * axis[0] / length, sign * half * axis[1] / length,
              sign * half * axis[2] / length};
      double* components[] = {&k.dq.w, &k.dq.x, &k.dq.y, &k.dq.z};
      for (double* component : components)
        if (unit(inputs.random()) < 0.01) *component = inputs.special();
    }
    const double scale = std::ldexp(1.0, static_cast<int>(40 * unit(inputs.random())) - 20);
    for (double& d : k.dv) d = inputs.next(scale);
    k.T = unit(inputs.random()) < 0.02 ? inputs.special()
                                       : intervals[static_cast<std::size_t>(4 * unit(inputs.random())) % 4];
    cases.push_back(k);
  }
  return cases;
}

TEST(SdiToRatesPaths, InstructionsAndCallsGiveTheSameBits) {
  if (!orvane::detail::fmaInstructionsUsable()) GTEST_SKIP() << "no fused multiply-add instructions here";
  int rotating = 0, thrown = 0;
  for (const Increment& input : pathCases(20260613, 20000)) {
    const Conversion calls = convert(input, Path::Calls), instructions = convert(input, Path::Instructions);
    ASSERT_TRUE(sameConversion(instructions, calls))
        << "dq (" << input.dq.w << ", " << input.dq.x << ", " << input.dq.y << ", " << input.dq.z << "), dv ("
        << input.dv[0] << ", " << input.dv[1] << ", " << input.dv[2] << "), T " << input.T;
    // The rotating branch leaves a NaN-free dv mixed over all of acc; count it
    // roughly by a non-zero rate, so that the cases are seen to reach it.
    if (calls.thrown.empty() && (calls.gyr[0] != 0 || calls.gyr[1] != 0 || calls.gyr[2] != 0)) ++rotating;
    if (!calls.thrown.empty()) ++thrown;
  }
  EXPECT_GT(rotating, 10000);
  EXPECT_GT(thrown, 100);
}

TEST(SdiToRatesPaths, PublicConversionTakesTheProcessorsPath) {
  const Path expected = orvane::detail::fmaInstructionsUsable() ? Path::Instructions : Path::Calls;
  for (const Increment& input : pathCases(7, 2000)) {
    ASSERT_TRUE(sameConversion(convert(input, Path::Chosen), convert(input, expected)));
  }
}

// The path is chosen on the first call in the process; callers on several
// threads at once get the same bits as the plain path.
TEST(SdiToRatesPaths, ConcurrentCallersGetTheSameBits) {
  const std::vector<Increment> inputs = pathCases(99, 3000);
  std::vector<Conversion> expected;
  for (const Increment& in : inputs) expected.push_back(convert(in, Path::Calls));

  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::size_t k = (n + t * 700) % inputs.size();
        if (!sameConversion(convert(inputs[k], Path::Chosen), expected[k])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
