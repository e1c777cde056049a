// Tests of the 3 x 3 helpers on orvane::Matrix used by the conversion of
// increments into rates, on matrices with padded strides, and of the fused
// multiply-add instructions against the std::fma calls in two of them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvanedeviceapi/src/matrix3x3.h"
#include "orvanedeviceapi/src/orientationpaths.h"
#include "shared/matrix.h"
#include "tests/trovex/orientationtesting.h"

using orienttest::expectOvException;
using orienttest::kNaN;
using orienttest::Mat3;
using orienttest::PathInputs;
using orienttest::sameBits;
using orienttest::Vec3;

namespace {

// x = 1 + 2^-27: x · x = 1 + 2^-26 + 2^-54 is exact only when fused, so
// fma(x, x, -(1 + 2^-26)) = 2^-54 while the rounded product gives 0.
const double kX = 1.0 + std::ldexp(1.0, -27);
const double kXSquaredRounded = 1.0 + std::ldexp(1.0, -26);
const double kFusedResidue = std::ldexp(1.0, -54);

// Entry k of the expected list is row k / 3, column k % 3, so the nine values read row by row; for
// example, k = 5 is row 1, column 2. The comparison is exact, so every expected value must be
// exactly representable.
void expectEntries(const Mat3& actual, const double (&expected)[9]) {
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(actual(k / 3, k % 3), expected[k]) << "entry " << k / 3 << ", " << k % 3;
}

// With a stride of 4, storage slot 3 lies outside the nine entries, and the test expects the
// sentinel -777 to survive there.
TEST(Matrix3x3, SkewSymmetricIsTheCrossProductMatrix) {
  Mat3 w(4);
  orvane::setSkewSymmetric(w.m, Vec3(1, 2, 3));
  expectEntries(w, {0, -3, 2, 3, 0, -1, -2, 1, 0});
  EXPECT_EQ(w.storage[3], -777.0);  // padding untouched

  // w · u = (1, 2, 3) × u.
  const Vec3 u(-0.5, 4, 1.5);
  Vec3 wu;
  orvane::matrixVectorProduct(wu, w, u);
  // With u = (-0.5, 4, 1.5), the three products are -9, -3 and 5, all exact in double.
  EXPECT_EQ(wu[0], 2 * 1.5 - 3 * 4);
  EXPECT_EQ(wu[1], 3 * -0.5 - 1 * 1.5);
  EXPECT_EQ(wu[2], 1 * 4 - 2 * -0.5);
}

TEST(Matrix3x3, ScaledIdentity) {
  Mat3 m(5);
  orvane::setScaledIdentity(m.m, -2.5);
  expectEntries(m, {-2.5, 0, 0, 0, -2.5, 0, 0, 0, -2.5});
  EXPECT_EQ(m.storage[3], -777.0);
}

// Every entry except the last comes out exact whether rounded or fused, such as 1 + kX = 2 +
// 2^-27. The last entry is -kXSquaredRounded + kX · kX, which is 2^-54 only if the product is not
// rounded before the add.
TEST(Matrix3x3, AddScaledUsesOneFusedStepPerEntry) {
  Mat3 m({1, 2, 3, 4, 5, 6, 7, 8, -kXSquaredRounded}, 4);
  const Mat3 a({1, 0, -1, 0.5, 0, 2, 0, 0, kX}, 5);
  orvane::addScaled(m.m, kX, a);
  expectEntries(m, {1 + kX, 2, 3 - kX, 4 + 0.5 * kX, 5, 6 + 2 * kX, 7, 8, kFusedResidue});
}

// Each output starts from m(r, 0) v[0] and then adds m(r, 1) v[1] and m(r, 2) v[2] in fused steps.
// For row 0, -kXSquaredRounded + kX · kX gives 2^-54, and 0 · 8 leaves it unchanged.
TEST(Matrix3x3, MatrixVectorProductAccumulatesInColumnOrderWithFusedSteps) {
  const Mat3 m({1, kX, 0, 2, 3, 4, -1, 0.5, 0.25}, 4);
  const Vec3 v(-kXSquaredRounded, kX, 8);
  Vec3 out;
  orvane::matrixVectorProduct(out, m, v);
  EXPECT_EQ(out[0], kFusedResidue);  // started as m(0, 0) v[0], then fused
  EXPECT_EQ(out[1], std::fma(4.0, 8.0, std::fma(3.0, kX, 2 * -kXSquaredRounded)));
  EXPECT_EQ(out[2], std::fma(0.25, 8.0, std::fma(0.5, kX, kXSquaredRounded)));
}

// Each inverse is exactly representable, so the entries are compared exactly even though the input
// uses stride 5 and the output stride 4. In the last case, row 0 times column 2 is 1 · 5 + 2 · -4
// + 3 · 1 = 0.
TEST(Matrix3x3, InverseOfWellKnownMatrices) {
  struct Case {
    const char* name;
    double a[9], inverse[9];
  } cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"diagonal", {2, 0, 0, 0, 4, 0, 0, 0, 8}, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}},
      {"permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
      {"unit upper triangle", {1, 2, 3, 0, 1, 4, 0, 0, 1}, {1, -2, 5, 0, 1, -4, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3 a({c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5], c.a[6], c.a[7], c.a[8]}, 5);
    Mat3 inverse(4);
    orvane::setInverseOf3x3(inverse.m, a);
    expectEntries(inverse, c.inverse);
  }
}

// The determinant is 263, so the entries of the inverse are not exact and the product is only
// checked to within 1e-15.
TEST(Matrix3x3, InverseTimesMatrixIsTheIdentity) {
  const Mat3 a({4, -2, 1, 3, 6, -4, 2, 1, 8});
  Mat3 inverse, product;
  orvane::setInverseOf3x3(inverse.m, a);
  product.m.setProductOf(a, inverse);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-15);
}

// The result written over its own argument must match, bit for bit, the one written to a separate
// target, so an entry overwritten before its last read would show here.
TEST(Matrix3x3, InverseMayReplaceItsArgument) {
  const Mat3 a({4, -2, 1, 3, 6, -4, 2, 1, 8}, 4);
  Mat3 expected, inPlace({4, -2, 1, 3, 6, -4, 2, 1, 8}, 4);
  orvane::setInverseOf3x3(expected.m, a);
  orvane::setInverseOf3x3(inPlace.m, inPlace);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(inPlace(k / 3, k % 3), expected(k / 3, k % 3));
}

// Each target starts as all 9s and must still hold them after the throw. This shows the singular
// check comes before any write.
TEST(Matrix3x3, InverseOfASingularMatrixThrowsAndLeavesThisUnchanged) {
  struct Case {
    const char* name;
    double a[9];
  } cases[] = {
      {"two equal rows", {1, 2, 3, 4, 5, 6, 1, 2, 3}},
      {"NaN entry", {1, 0, 0, 0, kNaN, 0, 0, 0, 1}},
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative zero determinant", {-1, -0.0, -0.0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3 a({c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5], c.a[6], c.a[7], c.a[8]});
    Mat3 target({9, 9, 9, 9, 9, 9, 9, 9, 9});
    expectOvException([&] { orvane::setInverseOf3x3(target.m, a); },
                      "orvane::Matrix::setInverseOf3x3 matrix is singular");
    expectEntries(target, {9, 9, 9, 9, 9, 9, 9, 9, 9});
  }
}

// Operands for both paths: the products and sums that a single rounding
// changes (kX squared), then random entries of random magnitudes with special
// values among them.
class PathOperands {
 public:
  explicit PathOperands(uint64_t seed) : inputs_(seed) {}

  // The matrix takes value slots 0 to 8, the vector slots 9 to 11 and the scalar slot 12.
  void fill(Mat3& m, int n) {
    for (int k = 0; k < 9; ++k) m.m(k / 3, k % 3) = value(n, k);
  }
  void fill(Vec3& v, int n) {
    for (int k = 0; k < 3; ++k) v.storage[k] = value(n, k + 9);
  }
  double scalar(int n) { return value(n, 12); }

 private:
  double value(int n, int k) {
    // Case 0 is fixed: even slots get kX and odd slots -kXSquaredRounded, the pair whose fused and
    // rounded results differ.
    if (n == 0) return (k % 2 == 0) ? kX : -kXSquaredRounded;
    // The exponent spans -1074 to 1023. In every third case a value near 1 is scaled by half that
    // exponent. In other cases the magnitude is 2^(exponent % 40), which lies between 2^-39 and
    // 2^39.
    const int exponent = std::uniform_int_distribution<int>(-1074, 1023)(inputs_.random());
    return n % 3 == 0 ? std::ldexp(inputs_.next(1.0, 0.05), exponent / 2)
                      : inputs_.next(std::ldexp(1.0, exponent % 40), 0.05);
  }

  PathInputs inputs_;
};

TEST(Matrix3x3Paths, AddScaledGivesTheSameBitsOnBothPaths) {
  if (!orvane::detail::fmaInstructionsUsable()) GTEST_SKIP() << "no fused multiply-add instructions here";
  // The seed is fixed, so the case number in a failure message is enough to reproduce it.
  PathOperands operands(20260613);
  for (int n = 0; n < 5000; ++n) {
    Mat3 a(5), calls(4), instructions(3);
    operands.fill(a, n);
    operands.fill(calls, n);
    // The entries are copied one by one because the two targets have different strides, 4 and 3.
    for (int k = 0; k < 9; ++k) instructions.m(k / 3, k % 3) = calls(k / 3, k % 3);
    const double s = operands.scalar(n);
    // False selects the std::fma calls and true the instructions. Both start from equal entries,
    // so any difference comes from the path.
    orvane::detail::addScaled(calls, s, a, false);
    orvane::detail::addScaled(instructions, s, a, true);
    // sameBits is used instead of ==, because a NaN never compares equal to itself.
    for (int k = 0; k < 9; ++k)
      ASSERT_TRUE(sameBits(instructions(k / 3, k % 3), calls(k / 3, k % 3)))
          << "case " << n << ", entry " << k << ": " << instructions(k / 3, k % 3) << " against "
          << calls(k / 3, k % 3);
    // Each stride keeps its -777 sentinel outside the entries, slot 3 for stride 4 and slot 14 for
    // stride 3.
    EXPECT_EQ(calls.storage[3], -777.0);  // padding untouched
    EXPECT_EQ(instructions.storage[14], -777.0);
  }
}

TEST(Matrix3x3Paths, MatrixVectorProductGivesTheSameBitsOnBothPaths) {
  if (!orvane::detail::fmaInstructionsUsable()) GTEST_SKIP() << "no fused multiply-add instructions here";
  PathOperands operands(77);
  for (int n = 0; n < 5000; ++n) {
    Mat3 m(4);
    Vec3 v, calls(-555, -555, -555), instructions(-555, -555, -555);
    operands.fill(m, n);
    operands.fill(v, n);
    orvane::detail::matrixVectorProduct(calls, m, v, false);
    orvane::detail::matrixVectorProduct(instructions, m, v, true);
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(sameBits(instructions[k], calls[k]))
          << "case " << n << ", entry " << k << ": " << instructions[k] << " against " << calls[k];
  }
}

}  // namespace
