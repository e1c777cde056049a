// Fixtures shared by the tests of the orientation math: small vectors and
// matrices over inline storage, and a check of a thrown OvException.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"

namespace orienttest {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// An OvVector of up to 3 entries over its own storage (flags 2), as the
// plug-in's callers make them.
struct Vec3 {
  double storage[3];
  OvVector v;
  explicit Vec3(double a = 0.0, double b = 0.0, double c = 0.0, std::size_t size = 3) : storage{a, b, c} {
    v.data = storage;
    v.size = size;
    v.flags = OV_FLAG_FIXED_SIZE;
  }
  Vec3(const Vec3&) = delete;
  Vec3& operator=(const Vec3&) = delete;
  double operator[](std::size_t i) const { return storage[i]; }
  operator OvVector&() { return v; }
  operator const OvVector&() const { return v; }
};

// A 3 x 3 orvane::Matrix over its own storage with a chosen stride (flags 2),
// so that the helpers are seen to honour the stride.
struct Mat3 {
  double storage[3 * 5];
  orvane::Matrix m;
  explicit Mat3(std::size_t stride = 3) : storage{}, m(3, 3, stride, storage, OV_FLAG_FIXED_SIZE) {
    for (double& x : storage) x = -777.0;  // padding and unset entries stand out
  }
  Mat3(std::initializer_list<double> rowMajor, std::size_t stride = 3) : Mat3(stride) {
    std::size_t k = 0;
    for (double x : rowMajor) {
      m(k / 3, k % 3) = x;
      ++k;
    }
  }
  Mat3(const Mat3&) = delete;
  Mat3& operator=(const Mat3&) = delete;
  double operator()(std::size_t r, std::size_t c) const { return m(r, c); }
  operator orvane::Matrix&() { return m; }
  operator const orvane::Matrix&() const { return m; }
};

// Runs f, expects it to throw OvException with code 256 and exactly message.
template <typename F>
void expectOvException(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "expected OvException \"" << message << "\"";
  } catch (const OvException& e) {
    EXPECT_EQ(e.code, 256);
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// The same value bit for bit: the sign of a zero counts; any two NaNs match,
// since which NaN an operation passes on is no value of the arithmetic.
inline bool sameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Inputs for comparing the two paths of an operation: ordinary values of a
// chosen magnitude, and now and then one of the values that arithmetic treats
// apart (signed zeros, subnormals, the largest and smallest normals, NaN and
// the infinities).
class PathInputs {
 public:
  explicit PathInputs(uint64_t seed) : random_(seed) {}

  // In (-scale, scale), or a special value with probability specialShare.
  double next(double scale, double specialShare = 0.02) {
    if (std::uniform_real_distribution<double>(0, 1)(random_) < specialShare) return special();
    return scale * std::uniform_real_distribution<double>(-1, 1)(random_);
  }

  double special() {
    static constexpr double kValues[] = {
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        0x1.23456789abcdp-1030,
        -0x1.fffffffffffffp-1023,
        std::numeric_limits<double>::min(),
        -std::numeric_limits<double>::max(),
        0x1.8p+1000,
        -0x1p-600,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    return kValues[std::uniform_int_distribution<std::size_t>(0, std::size(kValues) - 1)(random_)];
  }

  std::mt19937_64& random() { return random_; }

 private:
  std::mt19937_64 random_;
};

}  // namespace orienttest
