// Tests of orvane::Quaternion: Hamilton products, conjugates, the sign rule,
// the conjugate rotation and the rotation vector with its two exceptions; and
// the decoding of three fixed-point components on both of its paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "orvanedeviceapi/src/orientationpaths.h"
#include "orvanedeviceapi/src/quaternion.h"
#include "tests/trovex/orientationtesting.h"

using orienttest::expectOvException;
using orienttest::kInf;
using orienttest::kNaN;
using orienttest::sameBits;
using orienttest::Vec3;
using orvane::Quaternion;

namespace {

constexpr double kPi = std::numbers::pi;

// Compares component by component with EXPECT_EQ, so every caller demands exact equality;
// EXPECT_EQ treats -0.0 and +0.0 as equal and any NaN as unequal, which is why the sign and NaN
// cases below add their own checks.
void expectSame(const Quaternion& actual, const Quaternion& expected) {
  EXPECT_EQ(actual.w, expected.w);
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.z, expected.z);
}

// Rotation by angle (radians) about a unit axis.
Quaternion axisAngle(double angle, double ax, double ay, double az) {
  // Uses the half angle: a quarter turn about z gives (cos π/4, 0, 0, sin π/4). The result has
  // unit length only if the axis does.
  const double s = std::sin(angle / 2);
  return {std::cos(angle / 2), s * ax, s * ay, s * az};
}

TEST(Quaternion, DefaultIsZeroAndIdentityIsOneZeroZeroZero) {
  // A default-constructed quaternion is all zeros, not the identity, and setIdentity must
  // overwrite every component, so the values 5 to 8 have to vanish.
  Quaternion q;
  expectSame(q, {0, 0, 0, 0});
  q = {5, 6, 7, 8};
  q.setIdentity();
  expectSame(q, {1, 0, 0, 0});
}

TEST(Quaternion, ProductFollowsHamiltonsTable) {
  // i² = j² = k² = ijk = -1. The product is bilinear, so the sixteen products of
  // basis elements fix it completely.
  struct Entry {
    int sign, unit;  // ±1 times basis element 0 (1), 1 (i), 2 (j) or 3 (k)
  };
  // Row a, column b holds basis a times basis b. Row 1, column 2 is i·j = +k and row 2, column 1
  // is j·i = -k, so the table also checks the operand order of a non-commuting product.
  const Entry table[4][4] = {
      {{1, 0}, {1, 1}, {1, 2}, {1, 3}},
      {{1, 1}, {-1, 0}, {1, 3}, {-1, 2}},
      {{1, 2}, {-1, 3}, {-1, 0}, {1, 1}},
      {{1, 3}, {1, 2}, {-1, 1}, {-1, 0}},
  };
  // Only index unit gets the value sign and the other three stay exactly 0, so the product of two
  // basis elements can be compared exactly.
  auto basis = [](int unit, double sign) {
    double c[4] = {0, 0, 0, 0};
    c[unit] = sign;
    return Quaternion{c[0], c[1], c[2], c[3]};
  };
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE(testing::Message() << "basis " << a << " times basis " << b);
      Quaternion p;
      p.setProduct(basis(a, 1), basis(b, 1));
      expectSame(p, basis(table[a][b].unit, table[a][b].sign));
    }
  }
}

TEST(Quaternion, IdentityOperandReturnsTheOther) {
  const Quaternion q{0.3, -0.4, 0.5, -0.7}, one{1, 0, 0, 0};
  Quaternion p;
  // Every term is a component times 1 or times 0, so the result must equal q exactly from either
  // side.
  p.setProduct(one, q);
  expectSame(p, q);
  p.setProduct(q, one);
  expectSame(p, q);
}

TEST(Quaternion, ConjugateProductWithItselfIsTheSquaredNorm) {
  // Dyadic components make every product exact, so the vector part cancels to 0.
  const Quaternion q{0.5, -0.25, 0.75, -0.125};
  Quaternion p;
  // setConjugateProduct(a, b) gives conj(a) times b, so with a = b the scalar is the squared norm:
  // 0.25 + 0.0625 + 0.5625 + 0.015625 = 0.890625.
  p.setConjugateProduct(q, q);
  expectSame(p, {0.5 * 0.5 + 0.25 * 0.25 + 0.75 * 0.75 + 0.125 * 0.125, 0, 0, 0});
  // Otherwise the vector part keeps rounding residues of the order of eps.
  const Quaternion r{0.3, -0.4, 0.5, -0.7};
  p.setConjugateProduct(r, r);
  // The scalar must equal this left-to-right sum of squares bit for bit; only the vector part gets
  // a tolerance.
  EXPECT_EQ(p.w, 0.3 * 0.3 + 0.4 * 0.4 + 0.5 * 0.5 + 0.7 * 0.7);
  EXPECT_NEAR(p.x, 0.0, 1e-16);
  EXPECT_NEAR(p.y, 0.0, 1e-16);
  EXPECT_NEAR(p.z, 0.0, 1e-16);
}

TEST(Quaternion, ConjugateProductIsTheProductOfTheConjugate) {
  const Quaternion a{0.3, -0.4, 0.5, -0.7}, b{-0.1, 0.9, 0.2, 0.35};
  Quaternion c, expected, p;
  // Only the vector part changes sign, so w stays 0.3.
  Quaternion::conjugate(c, a);
  expectSame(c, {0.3, 0.4, -0.5, 0.7});
  expected.setProduct(c, b);
  p.setConjugateProduct(a, b);
  // Exact equality requires the fused operation to round like conjugating first and then
  // multiplying.
  expectSame(p, expected);
}

TEST(Quaternion, OutputMayBeAnInput) {
  const Quaternion a{0.3, -0.4, 0.5, -0.7}, b{-0.1, 0.9, 0.2, 0.35};
  Quaternion product, conjugateProduct;
  product.setProduct(a, b);
  conjugateProduct.setConjugateProduct(a, b);

  // The output aliases each operand in turn. The result must match the separate computation, so
  // every input component has to be read before any output is written.
  Quaternion q = a;
  q.setProduct(q, b);
  expectSame(q, product);
  q = b;
  q.setProduct(a, q);
  expectSame(q, product);
  q = a;
  q.setConjugateProduct(q, b);
  expectSame(q, conjugateProduct);
  q = b;
  q.setConjugateProduct(a, q);
  expectSame(q, conjugateProduct);
  q = a;
  Quaternion::conjugate(q, q);
  expectSame(q, {0.3, 0.4, -0.5, 0.7});
}

TEST(Quaternion, MakeScalarNonNegative) {
  struct Case {
    const char* name;
    Quaternion in, out;
  } cases[] = {
      {"negative w", {-0.5, 0.5, 0.5, 0.5}, {0.5, -0.5, -0.5, -0.5}},
      {"positive w", {0.5, -0.5, 0.5, -0.5}, {0.5, -0.5, 0.5, -0.5}},
      {"negative zero w", {-0.0, 1, 0, 0}, {-0.0, 1, 0, 0}},
  };
  // A negative w makes all four components negate, which keeps the rotation because q and -q
  // rotate alike. -0.0 does not count as negative and keeps its sign bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quaternion q = c.in;
    q.makeScalarNonNegative();
    expectSame(q, c.out);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
    EXPECT_EQ(std::signbit(q.w), std::signbit(c.out.w));
  }
  // A NaN scalar is not below zero, so all four components must come back unchanged.
  Quaternion q{kNaN, -1, 2, -3};
  q.makeScalarNonNegative();
  EXPECT_TRUE(std::isnan(q.w));
  EXPECT_EQ(q.x, -1);
  EXPECT_EQ(q.y, 2);
  EXPECT_EQ(q.z, -3);
}

TEST(Quaternion, RotateByConjugateAppliesTheInverseRotation) {
  // Scales (1, 1, 1) to the unit axis that the 120° case needs.
  const double r = 1 / std::sqrt(3.0);
  struct Case {
    const char* name;
    Quaternion q;
    double v[3], out[3];
  } cases[] = {
      // 90° about z takes x to y; its inverse takes x to -y.
      {"90 deg about z", axisAngle(kPi / 2, 0, 0, 1), {1, 0, 0}, {0, -1, 0}},
      {"180 deg about x", axisAngle(kPi, 1, 0, 0), {0.25, 2, -3}, {0.25, -2, 3}},
      // 120° about (1, 1, 1) cycles x -> y -> z; the inverse cycles x -> z.
      {"120 deg about diagonal", axisAngle(2 * kPi / 3, r, r, r), {1, 0, 0}, {0, 0, 1}},
      {"axis unchanged", axisAngle(0.7, 0, 1, 0), {0, 4, 0}, {0, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 v(c.v[0], c.v[1], c.v[2]), out;
    // rotateByConjugate(out, v, q) rotates v by conj(q), the inverse of q's rotation.
    Quaternion::rotateByConjugate(out, v, c.q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 4e-16);
    // In place, as the differentiator rotates its velocity increment.
    Quaternion::rotateByConjugate(v, v, c.q);
    // The in-place call must reproduce the out-of-place bits exactly, not just within the
    // tolerance.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], out[i]);
  }
}

TEST(Quaternion, ToHelicalGivesTheRotationVector) {
  const double c45 = std::cos(kPi / 4), s45 = std::sin(kPi / 4);
  const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
  struct Case {
    const char* name;
    Quaternion q;
    double out[3];
    double tolerance;
  } cases[] = {
      {"identity", {1, 0, 0, 0}, {0, 0, 0}, 0},
      {"negated identity", {-1, 0, 0, 0}, {0, 0, 0}, 0},
      {"half turn about z by the arccosine", {0, 0, 0, 1}, {0, 0, kPi}, 0},
      // -0.0 counts as non-negative: no negation, so +π and not -π.
      {"negative zero w", {-0.0, 0, 0, 1}, {0, 0, kPi}, 0},
      {"quarter turn about x", {c45, s45, 0, 0}, {kPi / 2, 0, 0}, 4e-16},
      {"negative w by the arcsine", {-c30, -s30, 0, 0}, {kPi / 3, 0, 0}, 4e-16},
      {"x NaN makes the norm 0", {0.5, kNaN, 1, 1}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to 9 so that an entry left unwritten shows.
    Vec3 out(9, 9, 9);
    c.q.toHelical(out);
    for (int i = 0; i < 3; ++i) {
      // A tolerance of 0 marks the cases whose results are exactly representable.
      if (c.tolerance == 0)
        EXPECT_EQ(out[i], c.out[i]);
      else
        EXPECT_NEAR(out[i], c.out[i], c.tolerance);
    }
  }
}

TEST(Quaternion, ToHelicalInvertsAxisAngleOnBothBranches) {
  // The branch changes at a quarter turn (n² = 1/2); angles on both sides and near π.
  const double axis[3] = {2 / 7.0, -3 / 7.0, 6 / 7.0};
  for (double angle : {1e-9, 0.01, 1.0, kPi / 2 - 1e-9, kPi / 2 + 1e-9, 2.5, kPi - 1e-6}) {
    SCOPED_TRACE(angle);
    for (double sign : {1.0, -1.0}) {
      Quaternion q = axisAngle(angle, axis[0], axis[1], axis[2]);
      // Negating all components keeps the rotation, so the same vector must come back; this puts a
      // negative scalar on each branch.
      q = {sign * q.w, sign * q.x, sign * q.y, sign * q.z};
      Vec3 out;
      q.toHelical(out);
      // The tolerance is 4e-16 absolute up to 1 rad and grows with the angle beyond it, e.g. 1e-15
      // at 2.5 rad.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], angle * axis[i], 4e-16 * std::max(1.0, angle));
    }
  }
}

TEST(Quaternion, ToHelicalRejectsANonFiniteScalarAndLeavesOutUntouched) {
  // A non-finite w is rejected before out is touched, so the preset 9s must survive.
  for (double w : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(w);
    const Quaternion q{w, 0.1, 0.2, 0.3};
    Vec3 out(9, 9, 9);
    expectOvException([&] { q.toHelical(out); }, "orvane::Quaternion::toHelical non-finite input");
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], 9);
  }
}

// A finite w with a non-finite vector part passes the first check; out is written, with NaN in
// every entry, before the exception.
TEST(Quaternion, ToHelicalRejectsANonFiniteNormAfterWritingOut) {
  struct Case {
    const char* name;
    Quaternion q;
  } cases[] = {
      {"x infinite", {0.5, kInf, 0, 0}},
      {"y NaN", {0.5, 0.1, kNaN, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 out(9, 9, 9);
    expectOvException([&] { c.q.toHelical(out); }, "orvane::Quaternion::toHelical result not finite");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(out[i]));
  }
}

TEST(Quaternion, ExceptionsAreStandardExceptions) {
  const Quaternion q{kNaN, 0, 0, 0};
  Vec3 out;
  // Callers can catch the exception through the std::exception base.
  EXPECT_THROW(q.toHelical(out), std::exception);
}

// Both scales of the decoder (body: 2^-31 and 2^-62, finger: 2^-23 and 2^-46)
// on counts at the ends of their ranges, on sums of squares at, just above and
// just below 1, and on random counts, every omitted index.
TEST(QuaternionPaths, DecodeThreeComponentsGivesTheSameBitsOnBothPaths) {
  // Without the instructions there is no second path to compare, so the test is skipped rather
  // than failed.
  if (!orvane::detail::fmaInstructionsUsable()) GTEST_SKIP() << "no fused multiply-add instructions here";
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Scales {
    double scale, squareScale;
    int32_t limit;  // the largest count of the encoding
  } scales[] = {{0x1p-31, 0x1p-62, kMax}, {0x1p-23, 0x1p-46, (1 << 23) - 1}};
  for (const Scales& sc : scales) {
    // Two components of size half give a scaled sum of squares close to (limit × scale)², just
    // below 1; half + 1 tips it over.
    const int32_t half = static_cast<int32_t>(sc.limit * std::sqrt(0.5));
    std::vector<std::array<int32_t, 3>> counts = {
        {0, 0, 0},
        {sc.limit, 0, 0},
        {-sc.limit, 0, 0},
        {kMin, 0, 0},
        {kMax, kMax, kMax},
        {half, half, 0},
        {half + 1, half, 0},
        {half, -half, 1},
        {sc.limit, 1, -1},
        {-1, 1, -1},
        {3, -4, 12},
        {kMin, kMin, kMin},
        {0, 0, kMin},
        {half / 2, half, half},
        {-half, half / 3, half},
    };
    // The fixed seed makes any failing count triple reproducible.
    std::mt19937 random(20260613);
    std::uniform_int_distribution<int32_t> anyCount(-sc.limit, sc.limit), nearHalf(half - 3, half + 3);
    for (int n = 0; n < 3000; ++n) {
      if (n % 2 == 0) {
        // Even n spreads counts over the whole range. Odd n packs two counts near half with a
        // third in -15 to 15, clustering the sums of squares around 1.
        counts.push_back({anyCount(random), anyCount(random), anyCount(random) / 2});
      } else {
        counts.push_back({nearHalf(random), nearHalf(random), anyCount(random) % 16});
      }
    }
    for (const auto& c : counts) {
      for (int omitted = 0; omitted < 4; ++omitted) {
        // Both outputs start from the same values, so a component that only one path writes shows
        // as a difference.
        Quaternion calls{7, 7, 7, 7}, instructions{7, 7, 7, 7};
        // Only the final flag differs between the two calls; it selects the decoding path.
        orvane::detail::decodeThreeComponents(calls, omitted, c.data(), sc.scale, sc.squareScale, false);
        orvane::detail::decodeThreeComponents(instructions, omitted, c.data(), sc.scale, sc.squareScale,
                                              true);
        // ASSERT stops at the first mismatch and reports the counts and omitted index, so that
        // case can be replayed alone.
        ASSERT_TRUE(sameBits(instructions.w, calls.w) && sameBits(instructions.x, calls.x) &&
                    sameBits(instructions.y, calls.y) && sameBits(instructions.z, calls.z))
            << "counts " << c[0] << ", " << c[1] << ", " << c[2] << ", omitted " << omitted;
      }
    }
  }
}

}  // namespace
