// The plug-in's copy of the dense product links no BLAS: products of 16
// entries or more still reach the system's CBLAS provider, loaded on first
// use, and give its bits.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shared/blasprovider.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "tests/shared/capturedoutput.h"

namespace {

bool openBlasLoaded() {
  void* handle = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Entries that no two orders of summation round alike.
void fill(orvane::Matrix& m, double seed) {
  for (std::size_t i = 0; i < m.rows; ++i) {
    for (std::size_t j = 0; j < m.cols; ++j) m(i, j) = 1.0 / (seed + 3.0 * i + 7.0 * j) - 0.01 * seed;
  }
}

TEST(GemmProduct, ProductsOf16EntriesOrMoreReachTheSystemCblas) {
  ASSERT_FALSE(openBlasLoaded()) << "the plug-in's objects link OpenBLAS";
  struct Shape {
    std::size_t m, k, n;
  };
  for (const Shape s : {Shape{4, 1, 4}, Shape{4, 37, 4}, Shape{5, 33, 7}, Shape{1, 9, 16}, Shape{16, 3, 1}}) {
    SCOPED_TRACE(std::to_string(s.m) + " x " + std::to_string(s.k) + " x " + std::to_string(s.n));
    orvane::Matrix a(s.m, s.k), b(s.k, s.n), c(s.m, s.n), expected(s.m, s.n);
    fill(a, 1.5);
    fill(b, 2.5);
    c.setProductOf(a, b);
    ASSERT_TRUE(openBlasLoaded());

    void* blas = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(blas, nullptr) << dlerror();
    const auto dgemm = reinterpret_cast<orvane::detail::CblasDgemm>(dlsym(blas, "cblas_dgemm"));
    ASSERT_NE(dgemm, nullptr);
    dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(s.m), static_cast<int>(s.n),
          static_cast<int>(s.k), 1.0, a.data, static_cast<int>(a.stride), b.data, static_cast<int>(b.stride),
          0.0, expected.data, static_cast<int>(expected.stride));
    dlclose(blas);
    for (std::size_t i = 0; i < s.m; ++i) {
      EXPECT_EQ(std::memcmp(&c(i, 0), &expected(i, 0), s.n * sizeof(double)), 0) << "row " << i;
    }
  }
}

// Empty products never reach a provider, nor load one: no rows or no columns
// write nothing, an inner count of 0 gives 0.0 everywhere, and nothing appears
// on the output. Owned operands (the empty record when they have no entries)
// and views that keep their sizes, C inside NaN padding.
TEST(GemmProduct, EmptyProductsNeverReachAProvider) {
  const bool loadedBefore = openBlasLoaded();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Shape {
    std::size_t m, k, n;
  };
  for (const Shape s :
       {Shape{0, 5, 7}, Shape{7, 5, 0}, Shape{5, 0, 7}, Shape{4, 0, 4}, Shape{0, 0, 7}, Shape{0, 0, 0}}) {
    for (const bool views : {false, true}) {
      SCOPED_TRACE(std::to_string(s.m) + " x " + std::to_string(s.k) + " x " + std::to_string(s.n) +
                   (views ? " views" : " owned"));
      const std::size_t stride = s.n + 3;
      std::vector<double> operands(s.m * s.k + s.k * s.n + 1, 1.0), cBuffer(s.m * stride + 2, nan);
      orvane::Matrix a = views ? orvane::Matrix(s.m, s.k, s.k, operands.data(), 0) : orvane::Matrix(s.m, s.k);
      orvane::Matrix b =
          views ? orvane::Matrix(s.k, s.n, s.n, operands.data() + s.m * s.k, 0) : orvane::Matrix(s.k, s.n);
      orvane::Matrix c =
          views ? orvane::Matrix(s.m, s.n, stride, cBuffer.data() + 1, 0) : orvane::Matrix(s.m, s.n);
      CapturedOutput output;
      c.setGemmProductOf(a, b);
      EXPECT_EQ(output.text(), "");
      const double* entries = views ? cBuffer.data() + 1 : c.data;
      for (std::size_t i = 0; i < s.m * s.n; ++i) {
        EXPECT_EQ(std::signbit(entries[i / s.n * c.stride + i % s.n]), false);
        EXPECT_EQ(entries[i / s.n * c.stride + i % s.n], 0.0) << "entry " << i;
      }
      if (views) {
        EXPECT_TRUE(std::isnan(cBuffer.front()));
        EXPECT_TRUE(std::isnan(cBuffer.back()));
      }
    }
  }
  if (!loadedBefore) {
    EXPECT_FALSE(openBlasLoaded());
  }
}

// Without any provider the product fails with a clear error, and nothing is
// loaded.
TEST(GemmProduct, NoProviderIsAClearError) {
  const char* const names[] = {"libov-no-such-cblas.so.9", "libdl.so.2"};
  try {
    orvane::detail::findCblasProvider(names, 2);
    FAIL() << "no exception";
  } catch (const OvException& e) {
    EXPECT_EQ(std::string(e.what()),
              "orvane::Matrix::setGemmProductOf no CBLAS provider with cblas_dgemm could be loaded (tried "
              "libov-no-such-cblas.so.9 libdl.so.2)");
  }
}

}  // namespace
