// Tests of the orientation math's vector helpers: finite test, stable norm,
// normalised and scaled copies, clamped arccosine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "orvanedeviceapi/src/vectormath.h"
#include "tests/trovex/orientationtesting.h"

using orienttest::kInf;
using orienttest::kNaN;
using orienttest::Vec3;

namespace {

// Both signed zeros, the smallest positive subnormal, and the largest finite magnitudes must all
// count as finite.
TEST(VectorMath, IsFinite) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  for (double x : {0.0, -0.0, denormal, -denormal, 1.0, -1e308, std::numeric_limits<double>::max()})
    EXPECT_TRUE(orvane::isFinite(x)) << x;
  // Both signs of NaN and infinity are rejected.
  for (double x : {kNaN, -kNaN, kInf, -kInf}) EXPECT_FALSE(orvane::isFinite(x)) << x;
}

TEST(VectorMath, StableNorm) {
  struct Case {
    const char* name;
    double v[3];
    double norm;
  } cases[] = {
      {"at most 1e-307 counts as zero", {1e-308, 0, 0}, 0},
      {"just above the cut", {2e-307, 0, 0}, 2e-307},
      {"tiny without underflow", {3e-200, 4e-200, 0}, 5e-200},
      {"huge without overflow", {3e300, 4e300, 0}, 5e300},
      {"negative huge", {-3e300, 0, -4e300}, 5e300},
      {"ordinary", {3, 4, 12}, 13},
      {"NaN first counts as zero", {kNaN, 1, 0}, 0},
  };
  // SCOPED_TRACE tags any failure with the case name. For example, {3, 4, 12} gives sqrt(9 + 16 +
  // 144) = 13.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 v(c.v[0], c.v[1], c.v[2]);
    EXPECT_DOUBLE_EQ(orvane::stableNorm(v), c.norm);
  }
  // A NaN or infinity after the first component yields NaN, unlike a NaN in first place, which
  // gives 0.
  EXPECT_TRUE(std::isnan(orvane::stableNorm(Vec3(1, kNaN, 0))));
  EXPECT_TRUE(std::isnan(orvane::stableNorm(Vec3(kInf, 1, 0))));
  EXPECT_EQ(orvane::stableNorm(Vec3(5, 5, 5, 0)), 0.0);  // empty
}

TEST(VectorMath, NormalizedCopy) {
  Vec3 out(9, 9, 9);
  // The return value is the norm, 5, and out receives 3/5, 0 and -4/5.
  EXPECT_EQ(orvane::normalizedCopy(out, Vec3(3, 0, -4)), 5.0);
  EXPECT_DOUBLE_EQ(out[0], 0.6);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_DOUBLE_EQ(out[2], -0.8);

  Vec3 zeros(9, 9, 9);
  // A zero input overwrites all three old entries with zero and returns 0.
  EXPECT_EQ(orvane::normalizedCopy(zeros, Vec3(0, 0, 0)), 0.0);
  EXPECT_EQ(zeros[0], 0.0);
  EXPECT_EQ(zeros[1], 0.0);
  EXPECT_EQ(zeros[2], 0.0);

  Vec3 nan(9, 9, 9);
  // A NaN input also zeroes out but returns NaN.
  EXPECT_TRUE(std::isnan(orvane::normalizedCopy(nan, Vec3(1, kNaN, 0))));
  EXPECT_EQ(nan[0], 0.0);
  EXPECT_EQ(nan[1], 0.0);
  EXPECT_EQ(nan[2], 0.0);

  // A tiny vector keeps its direction.
  Vec3 tiny(9, 9, 9);
  // Squaring 3e-300 underflows a double, so the unit direction (0, 0.6, 0.8) survives only if the
  // norm avoids plain squares.
  EXPECT_DOUBLE_EQ(orvane::normalizedCopy(tiny, Vec3(0, 3e-300, 4e-300)), 5e-300);
  EXPECT_EQ(tiny[0], 0.0);
  EXPECT_DOUBLE_EQ(tiny[1], 0.6);
  EXPECT_DOUBLE_EQ(tiny[2], 0.8);
}

TEST(VectorMath, ScaledCopyWritesOutsEntriesOnly) {
  // Built with 2 as a fourth argument, out has only its first two entries written, so out[2] keeps
  // 9.
  Vec3 out(9, 9, 9, 2);
  orvane::scaledCopy(out, -2.0, Vec3(1.5, 0.25, 4));
  EXPECT_EQ(out[0], -3.0);
  EXPECT_EQ(out[1], -0.5);
  EXPECT_EQ(out[2], 9.0);
}

// Inputs beyond [-1, 1] clamp to 0 or pi, including -infinity, while NaN passes through as NaN.
TEST(VectorMath, ClampedAcos) {
  EXPECT_EQ(orvane::clampedAcos(1.5), 0.0);
  EXPECT_EQ(orvane::clampedAcos(1.0), 0.0);
  EXPECT_EQ(orvane::clampedAcos(-2.0), std::numbers::pi);
  EXPECT_EQ(orvane::clampedAcos(-kInf), std::numbers::pi);
  EXPECT_EQ(orvane::clampedAcos(0.5), std::acos(0.5));
  EXPECT_TRUE(std::isnan(orvane::clampedAcos(kNaN)));
}

}  // namespace
