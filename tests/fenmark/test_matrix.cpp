// Tests of the dense helpers of namespace orvane: product paths and dispatch,
// transposes, resizing, sums, axpy and the scans.
#include <cblas.h>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/densekernels.h"
#include "shared/matrix.h"
#include "shared/ovexception.h"
#include "tests/shared/capturedoutput.h"

// The provider's cblas_dgemm as the library calls it: the link wraps the
// library's references (-Wl,--wrap=cblas_dgemm), so each call is recorded and
// then forwarded.
namespace {
// One record per call the wrapped provider sees, with the arguments in the order the checks need
// (alpha and beta together) rather than the order of the call; the pointers are kept so tests can
// compare them with the views' data.
struct GemmCall {
  int order, transA, transB, m, n, k;
  double alpha, beta;
  const double* a;
  int lda;
  const double* b;
  int ldb;
  double* c;
  int ldc;
};
// Calls of cblas_dgemm since the last clear; each test that checks dispatch clears it just before
// the operation, so an empty vector afterwards means the provider was not reached.
std::vector<GemmCall> g_gemmCalls;
}  // namespace

// Under --wrap the linker binds __real_cblas_dgemm to the provider's own symbol, while the
// library's references land on __wrap_cblas_dgemm below.
extern "C" decltype(cblas_dgemm) __real_cblas_dgemm;

// Wrapper that the library's calls reach: it records the call first and then forwards every
// argument unchanged, so products still come from the provider and tests can check both the call
// and its result.
extern "C" void __wrap_cblas_dgemm(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE transA,
                                   const enum CBLAS_TRANSPOSE transB, const blasint m, const blasint n,
                                   const blasint k, const double alpha, const double* a, const blasint lda,
                                   const double* b, const blasint ldb, const double beta, double* c,
                                   const blasint ldc) {
  g_gemmCalls.push_back(GemmCall{order, transA, transB, m, n, k, alpha, beta, a, lda, b, ldb, c, ldc});
  __real_cblas_dgemm(order, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

namespace {

using orvane::Matrix;
using orvane::detail::SmallProductPath;

// Flag of matrices whose storage is fixed; with it, or with no ownership flag at all, resizing
// operations are expected to throw.
constexpr uint32_t kFixed = OV_FLAG_FIXED_SIZE;
// Largest 64-bit value, used for both positions of the not-found result of findFirstInvalid.
constexpr uint64_t kAllOnes = ~uint64_t{0};
// NaN marks every entry an operation must not write: any write there, of a number, shows up as a
// non-NaN value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compares bit patterns, so -0.0 differs from 0.0 and a NaN equals an identical NaN, which
// operator== cannot tell.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Doubles over 64-byte aligned storage, so that tests choose the 16-byte phase of
// every pointer through an offset in entries.
class Buffer {
 public:
  // Eight extra entries leave room to skip up to seven doubles to the next 64-byte boundary; e.g.
  // data at 40 mod 64 skips (64 - 40) % 64 = 24 bytes, 3 entries, and aligned data skips none
  // because of the outer % 64.
  explicit Buffer(std::size_t count, double fill = 0.0) : raw_(count + 8, fill) {
    const auto at = reinterpret_cast<std::uintptr_t>(raw_.data());
    base_ = raw_.data() + (64 - at % 64) % 64 / sizeof(double);
  }
  // Entry offsets pick the phase: even offsets are 16-byte aligned, odd ones sit 8 bytes past a
  // 16-byte boundary.
  double* at(std::size_t entry) { return base_ + entry; }
  double& operator[](std::size_t entry) { return base_[entry]; }

 private:
  std::vector<double> raw_;
  double* base_;
};

// Values over many binades, so that fused and unfused steps round differently.
class Values {
 public:
  // Deterministic engine, so a seed reproduces every value a failing case used.
  explicit Values(unsigned seed) : engine_(seed) {}
  // A uniform value in (-1, 1) scaled by 2^e with e from -20 to 20, so magnitudes span about 41
  // binades and sums of products lose different low bits under fused and separate rounding.
  double next() {
    return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(engine_),
                      std::uniform_int_distribution<int>(-20, 20)(engine_));
  }
  void fill(double* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      p[i] = next();
    }
  }

 private:
  std::mt19937_64 engine_;
};

// Fixed seed; tests add small offsets to it to get separate streams.
constexpr unsigned kSeed = 20240611;

// Always tries the portable variant, and the fused multiply-add variant only where the processor
// reports the instructions, so kernels are never forced onto code the processor cannot run.
std::vector<bool> fmaChoices() {
  std::vector<bool> choices{false};
  if (orvane::detail::cpuFeatures().fma) {
    choices.push_back(true);
  }
  return choices;
}

// ---------------------------------------------------------------- small product

double fmaChain(const Matrix& a, const Matrix& b, std::size_t i, std::size_t j) {
  // Reference entry: products summed in ascending k, each step one fused multiply-add starting
  // from 0.0; with no inner count it returns +0.0.
  double s = 0.0;
  for (std::size_t k = 0; k < a.cols; ++k) {
    s = std::fma(a(i, k), b(k, j), s);
  }
  return s;
}

// Operands of C = a b laid in buffers with chosen strides and 16-byte phases;
// C starts as NaN everywhere, its padding included.
struct ProductCase {
  // Shape of C (m by n) and the inner count shared by a and b.
  std::size_t m, n, depth;
  std::size_t strideC, strideA, strideB;
  // Offsets are in entries, so an odd offset puts that matrix 8 bytes off a 16-byte boundary.
  std::size_t offsetC, offsetA, offsetB;  // entries from a 64-byte boundary
};

// Owns three aligned buffers and non-owning matrix views over them; the buffers are declared
// before c, a and b, so they are built first and the views point at live storage.
class ProductOperands {
 public:
  // Each buffer holds rows times stride plus the offset and one more entry; e.g. m 3, strideC 5,
  // offsetC 1 gives 17 entries, the last one past C's final row. strideC must be at least n for
  // the view to fit.
  ProductOperands(const ProductCase& pc, Values& values)
      : cBufferSize_(pc.m * pc.strideC + pc.offsetC + 1),
        cBuffer_(cBufferSize_, kNaN),
        aBuffer_(pc.m * pc.strideA + pc.offsetA + 1),
        bBuffer_(pc.depth * pc.strideB + pc.offsetB + 1),
        c(pc.m, pc.n, pc.strideC, cBuffer_.at(pc.offsetC), 0),
        a(pc.m, pc.depth, pc.strideA, aBuffer_.at(pc.offsetA), 0),
        b(pc.depth, pc.n, pc.strideB, bBuffer_.at(pc.offsetB), 0) {
    // a and b are filled from the buffer start, padding and offset included, so every entry the
    // kernel might read holds a value.
    values.fill(aBuffer_.at(0), pc.m * pc.strideA + pc.offsetA + 1);
    values.fill(bBuffer_.at(0), pc.depth * pc.strideB + pc.offsetB + 1);
  }

  // Every entry is the fma chain; padding and the entries around C stay NaN.
  void expectChain(const std::string& label) {
    // Index of C's first entry in its buffer, the same as offsetC.
    const std::size_t first = static_cast<std::size_t>(c.data - cBuffer_.at(0));
    for (std::size_t at = 0; at < cBufferSize_; ++at) {
      const double got = cBuffer_[at];
      // For entries before C the subtraction wraps, but the at >= first test below is evaluated
      // first, so those wrapped values are never used.
      const std::size_t i = (at - first) / c.stride, j = (at - first) % c.stride;
      // Within C's rows, columns at or past cols are padding and must stay NaN; e.g. stride 5,
      // cols 3, first 1: at 4 gives i 0, j 3, padding.
      if (at >= first && i < c.rows && j < c.cols) {
        // ASSERT returns from the method at the first wrong entry, so one bad kernel reports one
        // entry rather than the whole matrix.
        ASSERT_TRUE(sameBits(got, fmaChain(a, b, i, j))) << label << " entry " << i << "," << j;
      } else {
        ASSERT_TRUE(std::isnan(got)) << label << " outside C at " << at;
      }
    }
  }

 private:
  std::size_t cBufferSize_;
  Buffer cBuffer_, aBuffer_, bBuffer_;

 public:
  Matrix c, a, b;
};

std::string describe(const ProductCase& pc) {
  return std::to_string(pc.m) + "x" + std::to_string(pc.depth) + " * " + std::to_string(pc.depth) + "x" +
         std::to_string(pc.n) + " strides " + std::to_string(pc.strideC) + "," + std::to_string(pc.strideA) +
         "," + std::to_string(pc.strideB) + " offsets " + std::to_string(pc.offsetC) + "," +
         std::to_string(pc.offsetA) + "," + std::to_string(pc.offsetB);
}

// Rounds up to even: 3 gives 4, 4 stays 4, 0 stays 0.
std::size_t evenAtLeast(std::size_t v) { return v + v % 2; }

// Every shape with fewer than 16 entries, inner counts 0 to 20, on both paths and
// with and without the fused multiply-add instructions.
TEST(SmallProduct, EveryPathGivesTheFusedChain) {
  Values values(kSeed);
  for (std::size_t m = 1; m <= 15; ++m) {
    // Only shapes with at most 15 entries, the range the small product handles; 16 and more go to
    // the provider.
    for (std::size_t n = 1; m * n <= 15; ++n) {
      for (std::size_t depth = 0; depth <= 20; ++depth) {
        // Layout 0 has even strides and even offsets, so every row of C, a and b starts on a
        // 16-byte boundary, with two padding entries in C and a; layout 1 is packed with odd
        // offsets, so no row is aligned.
        const ProductCase layouts[] = {
            // vector-ready: even strides, aligned, with padding
            {m, n, depth, evenAtLeast(n) + 2, evenAtLeast(depth) + 2, evenAtLeast(n), 0, 2, 4},
            // packed, odd strides and odd offsets
            {m, n, depth, n, depth, n, 1, 3, 5},
        };
        for (const ProductCase& pc : layouts) {
          for (const SmallProductPath path : {SmallProductPath::Vector, SmallProductPath::Scalar}) {
            // The layouts are told apart by address; the vector path runs only on the aligned
            // layout.
            if (path == SmallProductPath::Vector && &pc != &layouts[0]) {
              continue;  // the vector path needs the alignment
            }
            for (const bool fma : fmaChoices()) {
              // Fresh operands for each variant; values come from one shared generator, so the
              // loop order fixes which numbers each case gets.
              ProductOperands ops(pc, values);
              // Path and fused choice are forced here, unlike setProductOf, so each kernel is
              // tested even where the dispatcher would not pick it.
              orvane::detail::smallProduct(ops.c, ops.a, ops.b, path, fma);
              ops.expectChain(describe(pc) + (path == SmallProductPath::Vector ? " vector" : " scalar") +
                              (fma ? " fma" : " portable") + " seed " + std::to_string(kSeed));
            }
          }
        }
      }
    }
  }
}

// The public operation with the choice it makes itself.
TEST(SmallProduct, ChoosesItsPathAndGivesTheFusedChain) {
  struct Case {
    const char* name;
    ProductCase pc;
    SmallProductPath expected;
  };
  // In these cases the vector path is expected only when all three strides and all three offsets
  // are even; any odd stride or a 16-byte shift of one pointer falls back to the scalar path.
  const Case cases[] = {
      {"3x3 packed stride 3, as the plug-in makes", {3, 3, 3, 3, 3, 3, 0, 0, 0}, SmallProductPath::Scalar},
      {"3x3 aligned stride 4", {3, 3, 3, 4, 4, 4, 0, 0, 0}, SmallProductPath::Vector},
      {"1x15 aligned, twelve and three columns", {1, 15, 7, 16, 8, 16, 0, 0, 0}, SmallProductPath::Vector},
      {"1x15 packed, five-column strips", {1, 15, 7, 15, 7, 15, 0, 0, 0}, SmallProductPath::Scalar},
      {"3x5 odd stride of C", {3, 5, 4, 5, 4, 6, 0, 0, 0}, SmallProductPath::Scalar},
      {"3x5 odd stride of a", {3, 5, 3, 6, 3, 6, 0, 0, 0}, SmallProductPath::Scalar},
      {"3x5 odd stride of b", {3, 5, 4, 6, 4, 5, 0, 0, 0}, SmallProductPath::Scalar},
      {"3x5 C off 16 bytes", {3, 5, 4, 6, 4, 6, 1, 0, 0}, SmallProductPath::Scalar},
      {"3x5 a off 16 bytes", {3, 5, 4, 6, 4, 6, 0, 1, 0}, SmallProductPath::Scalar},
      {"3x5 b off 16 bytes", {3, 5, 4, 6, 4, 6, 0, 0, 1}, SmallProductPath::Scalar},
      {"2x7 aligned", {2, 7, 5, 8, 6, 8, 2, 2, 2}, SmallProductPath::Vector},
  };
  // The cases that expect the vector path assume the processor offers SSE3; without it the
  // expectations would not hold, so the test stops.
  ASSERT_TRUE(orvane::detail::cpuFeatures().sse3);
  Values values(kSeed + 1);
  for (const Case& tc : cases) {
    ProductOperands ops(tc.pc, values);
    // smallProductPath only reports the choice; the product itself is taken by setProductOf below.
    EXPECT_EQ(orvane::detail::smallProductPath(ops.c, ops.a, ops.b), tc.expected) << tc.name;
    g_gemmCalls.clear();
    // Fewer than 16 entries: the public product must stay off the provider and still equal the
    // fused chain bit for bit.
    ops.c.setProductOf(ops.a, ops.b);
    EXPECT_TRUE(g_gemmCalls.empty()) << tc.name;
    ops.expectChain(tc.name);
  }
}

// The test compares against the fused chain only if the chain differs from
// products rounded separately, which these values make sure of.
TEST(SmallProduct, FusedChainDiffersFromSeparateRounding) {
  // x = 1 + 2^-30; its exact square 1 + 2^-29 + 2^-60 rounds to 1 + 2^-29 because 2^-60 is below
  // half an ulp of 1.
  const double x = 1.0 + std::ldexp(1.0, -30);
  const double square = x * x;  // rounded: the exact square is 1 + 2^-29 + 2^-60
  double aData[2] = {1.0, x}, bData[2] = {-square, x}, cData[1] = {kNaN};
  const Matrix a(1, 2, 2, aData, 0), b(2, 1, 1, bData, 0);
  Matrix c(1, 1, 1, cData, 0);
  c.setProductOf(a, b);
  // Fused chain: fma(1, -square, 0) = -square, then fma(x, x, -square) keeps the exact product and
  // leaves 2^-60.
  EXPECT_EQ(cData[0], std::ldexp(1.0, -60));
  // Rounded separately, x * x equals square and the sum cancels to 0, so the two orders really
  // differ.
  EXPECT_EQ(1.0 * -square + x * x, 0.0);
}

// Inner count 0 must write +0.0 (not -0.0 or NaN) to all of C; no rows must write nothing.
TEST(SmallProduct, EmptyInnerCountGivesZerosAndEmptyOutputIsUntouched) {
  for (const SmallProductPath path : {SmallProductPath::Vector, SmallProductPath::Scalar}) {
    for (const bool fma : fmaChoices()) {
      Buffer cBuffer(16, kNaN);
      Matrix c(3, 5, 6, cBuffer.at(0), 0);
      // Zero-depth operands have null data, so a kernel that read them would crash rather than
      // pass.
      Matrix a(3, 0, 0, nullptr, 0), b(0, 5, 0, nullptr, 0);
      orvane::detail::smallProduct(c, a, b, path, fma);
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
          EXPECT_TRUE(sameBits(c(i, j), 0.0));
        }
      }
      // none has no rows; its first buffer entry staying NaN shows the kernel wrote nothing.
      Buffer noneBuffer(8, kNaN), aBuffer(8, 1.0), bBuffer(24, 1.0);
      Matrix none(0, 7, 8, noneBuffer.at(0), 0), aNone(0, 3, 4, aBuffer.at(0), 0),
          bSome(3, 7, 8, bBuffer.at(0), 0);
      orvane::detail::smallProduct(none, aNone, bSome, path, fma);
      EXPECT_TRUE(std::isnan(noneBuffer[0]));
    }
  }
}

// ---------------------------------------------------------------- gemm dispatch

TEST(Product, SixteenEntriesGoToTheProvider) {
  struct Case {
    std::size_t m, n, depth;
    bool gemm;
  };
  // The provider is used exactly when m * n reaches 16, whatever the depth: 4x4 and 2x8 go, 3x5
  // and 5x3 with depth 20 stay.
  const Case cases[] = {{4, 4, 3, true},  {3, 5, 3, false}, {1, 15, 2, false}, {1, 16, 2, true},
                        {16, 1, 2, true}, {2, 8, 9, true},  {5, 3, 20, false}};
  Values values(kSeed + 2);
  for (const Case& tc : cases) {
    // Strides are larger than the widths, so the leading dimensions passed to the provider are
    // checked against real strides and not packed sizes.
    const ProductCase pc{tc.m, tc.n, tc.depth, tc.n + 1, tc.depth + 3, tc.n + 2, 0, 0, 0};
    ProductOperands ops(pc, values);
    g_gemmCalls.clear();
    ops.c.setProductOf(ops.a, ops.b);
    // Exactly one call for a provider product; ASSERT stops the case before indexing an empty
    // record.
    ASSERT_EQ(g_gemmCalls.size(), tc.gemm ? 1u : 0u) << describe(pc);
    if (tc.gemm) {
      // The call must be row-major with no transposes, alpha 1 and beta 0, pointing at the views'
      // own data with their strides as leading dimensions.
      const GemmCall& call = g_gemmCalls[0];
      EXPECT_EQ(call.order, CblasRowMajor);
      EXPECT_EQ(call.transA, CblasNoTrans);
      EXPECT_EQ(call.transB, CblasNoTrans);
      EXPECT_EQ(call.m, static_cast<int>(tc.m));
      EXPECT_EQ(call.n, static_cast<int>(tc.n));
      EXPECT_EQ(call.k, static_cast<int>(tc.depth));
      EXPECT_EQ(call.alpha, 1.0);
      EXPECT_EQ(call.beta, 0.0);
      EXPECT_EQ(call.a, ops.a.data);
      EXPECT_EQ(call.lda, static_cast<int>(pc.strideA));
      EXPECT_EQ(call.b, ops.b.data);
      EXPECT_EQ(call.ldb, static_cast<int>(pc.strideB));
      EXPECT_EQ(call.c, ops.c.data);
      EXPECT_EQ(call.ldc, static_cast<int>(pc.strideC));
      for (std::size_t i = 0; i < tc.m; ++i) {
        for (std::size_t j = 0; j < tc.n; ++j) {
          // The provider sums in its own order, so results are compared within 1e-14 times the sum
          // of absolute products rather than bit for bit.
          double magnitude = 0.0;
          for (std::size_t k = 0; k < tc.depth; ++k) {
            magnitude += std::fabs(ops.a(i, k) * ops.b(k, j));
          }
          EXPECT_NEAR(ops.c(i, j), fmaChain(ops.a, ops.b, i, j), 1e-14 * magnitude) << describe(pc);
        }
      }
    } else {
      // Below 16 entries the fused chain must hold bit for bit.
      ops.expectChain(describe(pc));
    }
  }
}

// Empty products never reach the provider, which would refuse the leading
// dimension of an empty matrix and say so on the output: no rows or no columns
// write nothing, an inner count of 0 gives 0.0 everywhere. Every matrix lies
// as a caller makes it (owned, the empty record when it has no entries) and as
// a view that keeps its sizes, C inside NaN padding.
TEST(Product, EmptyProductsNeverReachTheProvider) {
  struct Case {
    std::size_t m, depth, n;
  };
  // Every mix of zero rows, zero inner count and zero columns, including all three zero.
  const Case cases[] = {{0, 5, 7}, {7, 5, 0}, {0, 5, 0}, {5, 0, 7},
                        {4, 0, 4}, {0, 0, 7}, {5, 0, 0}, {0, 0, 0}};
  for (const Case& tc : cases) {
    for (const bool views : {false, true}) {
      // Both the dispatching product and the direct gemm call are checked, so an empty product
      // must be caught in each.
      for (const bool dispatch : {false, true}) {
        const std::string label = std::to_string(tc.m) + "x" + std::to_string(tc.depth) + " * " +
                                  std::to_string(tc.depth) + "x" + std::to_string(tc.n) +
                                  (views ? " views" : " owned") +
                                  (dispatch ? " setProductOf" : " setGemmProductOf");
        // Views of C get three padding entries per row to show that no write strays past n.
        const std::size_t stride = tc.n + 3;
        // a and b share one buffer with a gap of one entry; C starts at entry 1 with NaN on every
        // side.
        Buffer operands(tc.m * tc.depth + tc.depth * tc.n + 2, 1.0), cBuffer(tc.m * stride + 4, kNaN);
        // Owned matrices come from the sizing constructor; views keep their sizes over the shared
        // buffer.
        Matrix a = views ? Matrix(tc.m, tc.depth, tc.depth, operands.at(0), 0) : Matrix(tc.m, tc.depth);
        Matrix b = views ? Matrix(tc.depth, tc.n, tc.n, operands.at(tc.m * tc.depth + 1), 0)
                         : Matrix(tc.depth, tc.n);
        Matrix c = views ? Matrix(tc.m, tc.n, stride, cBuffer.at(1), 0) : Matrix(tc.m, tc.n);
        // Owned C is flooded with NaN so any entry left unwritten shows; for views the loop
        // condition is false at once.
        for (std::size_t i = 0; !views && i < c.rows * c.stride; ++i) c.data[i] = kNaN;
        g_gemmCalls.clear();
        // Captures what is printed during the product; a complaint from the provider would land
        // here.
        CapturedOutput output;
        // The conditional picks which of the two products runs; both return nothing.
        dispatch ? c.setProductOf(a, b) : c.setGemmProductOf(a, b);
        EXPECT_EQ(output.text(), "") << label;
        EXPECT_EQ(g_gemmCalls.size(), 0u) << label;
        // C keeps its m by n shape; an empty operand must not resize it.
        EXPECT_EQ(c.rows * c.cols, tc.m * tc.n) << label;
        if (views) {
          for (std::size_t at = 0; at < tc.m * stride + 4; ++at) {
            // An entry is inside C when it lies at or after entry 1 within m rows and n columns;
            // e.g. n 7, stride 10: at 8 gives column 7, padding. With m or n zero nothing is
            // inside, so the whole buffer stays NaN.
            const bool inside = at >= 1 && (at - 1) / stride < tc.m && (at - 1) % stride < tc.n;
            EXPECT_TRUE(inside ? sameBits(cBuffer[at], 0.0) : std::isnan(cBuffer[at]))
                << label << " at " << at;
          }
        } else {
          for (std::size_t i = 0; i < c.rows * c.cols; ++i) {
            EXPECT_TRUE(sameBits(c.data[i], 0.0)) << label << " entry " << i;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- transposes

// Source entries carry their position; destination padding is a sentinel.
TEST(Transpose, IntoAnotherMatrix) {
  struct Case {
    const char* name;
    std::size_t rows, cols;  // of the destination
    std::size_t strideD, strideS;
  };
  // The names record how each shape is split; the checks below look only at entries and padding,
  // the same for every case.
  const Case cases[] = {
      {"256x256 splits once", 256, 256, 256, 256},
      {"256x255 does not split", 256, 255, 255, 256},
      {"255x300 does not split", 255, 300, 300, 255},
      {"257x300 splits into uneven quadrants", 257, 300, 300, 257},
      {"513x300 quadrants of 256 and 257 rows", 513, 300, 300, 513},
      {"600x520 splits twice, strided views", 600, 520, 523, 607},
      {"1x1000 from a contiguous column", 1, 1000, 1000, 1},
      {"1000x1 from a contiguous row", 1000, 1, 1, 1000},
      {"1x5 from a strided column", 1, 5, 5, 3},
      {"5x1 into a strided column", 5, 1, 2, 5},
      {"3x4 strided views", 3, 4, 6, 5},
      {"0x4", 0, 4, 4, 0},
      {"1x0", 1, 0, 0, 1},
  };
  const double sentinel = -12345.0;
  for (const Case& tc : cases) {
    Buffer d(tc.rows * tc.strideD + 1, sentinel);
    Buffer s(tc.cols * tc.strideS + 1, sentinel);
    // The source is cols by rows; each entry holds its row times 100000 plus its column, unique
    // while columns stay below 100000, e.g. row 2, column 3 holds 200003.
    for (std::size_t r = 0; r < tc.cols; ++r) {
      for (std::size_t c = 0; c < tc.rows; ++c) {
        s[r * tc.strideS + c] = static_cast<double>(r * 100000 + c);
      }
    }
    Matrix dm(tc.rows, tc.cols, tc.strideD, d.at(0), 0);
    const Matrix sm(tc.cols, tc.rows, tc.strideS, s.at(0), 0);
    dm.setTransposeOf(sm);
    for (std::size_t i = 0; i < tc.rows; ++i) {
      // j runs over the whole stride, so destination padding must keep the sentinel.
      for (std::size_t j = 0; j < tc.strideD; ++j) {
        // d(i, j) must equal s(j, i), which holds j * 100000 + i.
        const double expected = j < tc.cols ? static_cast<double>(j * 100000 + i) : sentinel;
        ASSERT_EQ(d[i * tc.strideD + j], expected) << tc.name << " at " << i << "," << j;
      }
    }
    // The extra entry past the last destination row must be untouched too.
    EXPECT_EQ(d[tc.rows * tc.strideD], sentinel) << tc.name;
  }
}

namespace {

// Bit patterns of every kind (NaN payloads, negative zero, subnormals).
void fillWithBits(double* data, std::size_t count, unsigned seed) {
  // Raw 64-bit patterns copied with memcpy, so NaN payloads, -0.0 and subnormals all occur and
  // must move unchanged; comparisons therefore use memcmp.
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t bits = random();
    std::memcpy(data + i, &bits, sizeof bits);
  }
}

// Transposes a freshly filled source of the given shape and strides and
// compares every destination entry, padding included, with the plain loop.
// The destination starts offsetD entries into its buffer.
void expectPlainTranspose(std::size_t rows, std::size_t cols, std::size_t strideD, std::size_t strideS,
                          unsigned seed, std::size_t offsetD = 0) {
  std::vector<double> s(cols * strideS + 1), d(rows * strideD + offsetD + 1), expected(d.size());
  fillWithBits(s.data(), s.size(), seed);
  // The destination starts with random bits too, so padding and the offset entries must come
  // through unchanged.
  fillWithBits(d.data(), d.size(), seed + 1);
  expected = d;
  for (std::size_t i = 0; i < rows; ++i) {
    // Reference: the plain double loop writes only inside the destination view.
    for (std::size_t j = 0; j < cols; ++j) expected[offsetD + i * strideD + j] = s[j * strideS + i];
  }
  Matrix dm(rows, cols, strideD, d.data() + offsetD, 0);
  const Matrix sm(cols, rows, strideS, s.data(), 0);
  dm.setTransposeOf(sm);
  // memcmp over the whole buffer checks every entry, offset region and padding included.
  ASSERT_EQ(std::memcmp(d.data(), expected.data(), d.size() * sizeof(double)), 0)
      << rows << "x" << cols << " strides " << strideD << ", " << strideS << " offset " << offsetD;
}

}  // namespace

// 1101 rows of stride 300 span 2,642,400 bytes, above 2 MiB (2,097,152); offset 1 misaligns every
// row and stride 301 alternates the rows' phase, so the three variants cover aligned, shifted and
// mixed streaming cases.
TEST(Transpose, EveryValueMovesBitForBit) {
  // Destinations spanning 2 MiB and more (rows times stride) take streaming
  // stores when their rows start on 16-byte boundaries.
  const struct {
    std::size_t rows, cols, strideD, strideS, offsetD;
  } cases[] = {
      {1, 1, 1, 1, 0},           {2, 3, 3, 2, 0},
      {3, 2, 5, 7, 1},           {17, 33, 33, 17, 0},
      {31, 15, 40, 33, 1},       {255, 255, 255, 255, 0},
      {256, 257, 259, 261, 0},   {511, 300, 301, 515, 0},
      {777, 513, 513, 777, 0},   {1100, 1037, 1103, 1111, 0},
      {1101, 201, 300, 1101, 0}, {1101, 201, 300, 1101, 1},
      {1101, 201, 301, 1101, 0}, {1030, 1029, 2050, 1031, 0},
  };
  // Seeds go 3, 5, 7 and so on; the destination uses seed + 1, so no two cases share a stream.
  unsigned seed = 1;
  for (const auto& c : cases) {
    expectPlainTranspose(c.rows, c.cols, c.strideD, c.strideS, seed += 2, c.offsetD);
  }
}

// Callers of their own threads and callers that are themselves pool tasks,
// whose waits must not starve the nested splits.
TEST(Transpose, ManyCallersAtOnce) {
  std::vector<std::thread> callers;
  for (unsigned k = 0; k < 6; ++k) {
    // Six plain threads with shapes above 512, strides alternating 530 and 531.
    callers.emplace_back([k] { expectPlainTranspose(600 + k, 530, 530 + k % 2, 600 + k, 50 + k); });
  }
  // Twelve pool tasks run at the same time as the threads; parallel_for returns only when all have
  // finished, before the threads are joined.
  tbb::parallel_for(0u, 12u, [](unsigned k) { expectPlainTranspose(520, 512 + k, 512 + k, 520, 80 + k); });
  for (std::thread& t : callers) t.join();
}

// One setTransposeSelf case: the starting shape and storage, then the expected shape, stride and
// whether the data moved.
struct SelfCase {
  const char* name;
  std::size_t rows, cols, stride;
  uint32_t flags;  // of a view or fixed storage; owned storage comes from the types library
  bool owned;
  std::size_t newRows, newCols, newStride;
  bool moved;  // the data now lies in new storage
};

// Every refused resize throws an OvException with code 256 and the exact text given.
void expectMessage(const OvException& e, const char* text) {
  EXPECT_EQ(e.code, 256);
  EXPECT_STREQ(e.what(), text);
}

TEST(TransposeSelf, Cases) {
  // Square matrices transpose in place; contiguous single rows or columns swap their shape without
  // moving; empty shapes keep their stride; owned non-square ones get new packed storage whose
  // stride equals the new column count.
  const SelfCase cases[] = {
      {"3x3 view in place", 3, 3, 5, 0, false, 3, 3, 5, false},
      {"3x3 fixed storage in place", 3, 3, 3, kFixed, false, 3, 3, 3, false},
      {"4x4 owned in place", 4, 4, 4, 0, true, 4, 4, 4, false},
      {"0x0", 0, 0, 0, 0, false, 0, 0, 0, false},
      {"contiguous 1x4 row becomes a column", 1, 4, 4, 0, false, 4, 1, 1, false},
      {"contiguous 4x1 column becomes a row", 4, 1, 1, 0, false, 1, 4, 4, false},
      {"0x5 keeps its stride", 0, 5, 5, 0, false, 5, 0, 5, false},
      {"5x0 keeps its stride", 5, 0, 7, 0, false, 0, 5, 7, false},
      {"owned 2x3 reallocated", 2, 3, 3, 0, true, 3, 2, 2, true},
      {"owned 3x2 strided reallocated", 3, 2, 5, 0, true, 2, 3, 3, true},
      {"owned 1x4 strided reallocated", 1, 4, 6, 0, true, 4, 1, 1, true},
  };
  for (const SelfCase& tc : cases) {
    Buffer storage(tc.rows * tc.stride + 1);
    // Starts as the empty record; owned cases construct into it, the others fill its fields by
    // hand.
    Matrix m(0, 0, 0, nullptr, 0);
    if (tc.owned) {
      OvMatrix_construct(&m, tc.rows, tc.cols, tc.stride, nullptr, 0);
      ASSERT_EQ(m.stride, tc.stride) << tc.name;
    } else {
      m.rows = tc.rows;
      m.cols = tc.cols;
      m.stride = tc.stride;
      // A shape with no entries gets null data, as the empty record has.
      m.data = tc.rows * tc.cols != 0 ? storage.at(0) : nullptr;
      m.flags = tc.flags;
    }
    for (std::size_t i = 0; i < tc.rows; ++i) {
      for (std::size_t j = 0; j < tc.cols; ++j) {
        // Entry (i, j) holds 10 i + j, so after the transpose (i, j) must hold 10 j + i.
        m(i, j) = static_cast<double>(10 * i + j);
      }
    }
    // The old pointer shows whether the data moved.
    const double* before = m.data;
    m.setTransposeSelf();
    EXPECT_EQ(m.rows, tc.newRows) << tc.name;
    EXPECT_EQ(m.cols, tc.newCols) << tc.name;
    EXPECT_EQ(m.stride, tc.newStride) << tc.name;
    EXPECT_EQ(m.data != before, tc.moved) << tc.name;
    if (tc.moved) {
      // New storage must be owned by the matrix.
      EXPECT_EQ(m.flags & OV_FLAG_OWNS_DATA, OV_FLAG_OWNS_DATA) << tc.name;
    }
    for (std::size_t i = 0; i < m.rows; ++i) {
      for (std::size_t j = 0; j < m.cols; ++j) {
        EXPECT_EQ(m(i, j), static_cast<double>(10 * j + i)) << tc.name << " at " << i << "," << j;
      }
    }
  }
}

TEST(TransposeSelf, ViewsAndFixedStorageThatWouldMoveThrow) {
  // A non-square 2x3 with stride 4 would need new storage; views (flags 0) and fixed storage must
  // throw and leave fields and data exactly as they were.
  for (const uint32_t flags : {0u, kFixed}) {
    double storage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Matrix m(2, 3, 4, storage, flags);
    try {
      m.setTransposeSelf();
      ADD_FAILURE() << "no exception, flags " << flags;
    } catch (const OvException& e) {
      expectMessage(e, "orvane::Matrix::setTransposeSelf Resizing of this object is not allowed");
    }
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 3u);
    EXPECT_EQ(m.stride, 4u);
    EXPECT_EQ(m.data, storage);
    EXPECT_EQ(m.flags, flags);
    EXPECT_EQ(storage[1], 2.0);
  }
}

// ---------------------------------------------------------------- changeSize

TEST(ChangeSize, OwnedStorageKeepsTheTopLeftBlock) {
  struct Case {
    const char* name;
    std::size_t rows, cols, stride, newRows, newCols;
  };
  const Case cases[] = {
      {"2x2 to 3x3", 2, 2, 2, 3, 3}, {"2x2 to 1x1", 2, 2, 2, 1, 1},         {"2x3 to 2x2", 2, 3, 3, 2, 2},
      {"3x2 to 2x4", 3, 2, 2, 2, 4}, {"3x2 strided to 4x1", 3, 2, 5, 4, 1}, {"2x2 to 0x4", 2, 2, 2, 0, 4},
      {"2x2 to 4x0", 2, 2, 2, 4, 0}, {"1x1 to 5x7", 1, 1, 1, 5, 7},
  };
  for (const Case& tc : cases) {
    Matrix m(0, 0, 0, nullptr, 0);
    OvMatrix_construct(&m, tc.rows, tc.cols, tc.stride, nullptr, 0);
    for (std::size_t i = 0; i < tc.rows; ++i) {
      for (std::size_t j = 0; j < tc.stride; ++j) {
        // Padding is NaN and kept entries are never zero, so a copy that dragged padding in, or
        // lost a value, differs from both kept values and new zeros.
        m.data[i * tc.stride + j] = j < tc.cols ? static_cast<double>(1 + 10 * i + j) : kNaN;
      }
    }
    m.changeSize(tc.newRows, tc.newCols);
    // A zero dimension turns owned storage into the empty record: null data and every size zero,
    // even when one new size is not zero.
    if (tc.newRows == 0 || tc.newCols == 0) {
      EXPECT_EQ(m.data, nullptr) << tc.name;
      EXPECT_EQ(m.rows, 0u) << tc.name;
      EXPECT_EQ(m.cols, 0u) << tc.name;
      EXPECT_EQ(m.stride, 0u) << tc.name;
      continue;
    }
    EXPECT_EQ(m.rows, tc.newRows) << tc.name;
    EXPECT_EQ(m.cols, tc.newCols) << tc.name;
    // Resized storage is packed: its stride is the new column count.
    EXPECT_EQ(m.stride, tc.newCols) << tc.name;
    EXPECT_EQ(m.flags & OV_FLAG_OWNS_DATA, OV_FLAG_OWNS_DATA) << tc.name;
    for (std::size_t i = 0; i < tc.newRows; ++i) {
      for (std::size_t j = 0; j < tc.newCols; ++j) {
        // The top-left block that both shapes share keeps its values; every new entry must be
        // +0.0.
        const double expected = i < tc.rows && j < tc.cols ? static_cast<double>(1 + 10 * i + j) : 0.0;
        EXPECT_TRUE(sameBits(m(i, j), expected)) << tc.name << " at " << i << "," << j << ": " << m(i, j);
      }
    }
  }
}

TEST(ChangeSize, WithoutStorage) {
  struct Case {
    const char* name;
    std::size_t rows, cols, newRows, newCols;
  };
  // Matrices without storage take the new shape; in the 0x4 case rows stay 0 with cols and stride
  // 4 and no data, unlike an owned matrix resized to 0x4.
  const Case cases[] = {{"empty record to 2x3", 0, 0, 2, 3},
                        {"0x5 shape to 3x3", 0, 5, 3, 3},
                        {"empty record to 0x4", 0, 0, 0, 4}};
  for (const Case& tc : cases) {
    Matrix m(tc.rows, tc.cols, tc.cols, nullptr, 0);
    m.changeSize(tc.newRows, tc.newCols);
    EXPECT_EQ(m.rows, tc.newRows) << tc.name;
    EXPECT_EQ(m.cols, tc.newCols) << tc.name;
    EXPECT_EQ(m.stride, tc.newCols) << tc.name;
    // Storage is allocated only when the new shape has entries.
    EXPECT_EQ(m.data != nullptr, tc.newRows * tc.newCols != 0) << tc.name;
  }
}

TEST(ChangeSize, SameSizeDoesNothingEvenOnAView) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  for (const uint32_t flags : {0u, kFixed}) {
    // The unchanged shape returns before any check of ownership, so even a view or fixed storage
    // keeps its data, stride and flags.
    Matrix m(2, 2, 3, storage, flags);
    m.changeSize(2, 2);
    EXPECT_EQ(m.data, storage);
    EXPECT_EQ(m.stride, 3u);
    EXPECT_EQ(m.flags, flags);
  }
}

TEST(ChangeSize, ViewsAndFixedStorageThrow) {
  struct Case {
    std::size_t newRows, newCols;
  };
  // Any new shape, growing, shrinking or 0x0, must be refused for a view or fixed storage.
  const Case cases[] = {{3, 3}, {1, 1}, {0, 0}, {2, 3}};
  for (const uint32_t flags : {0u, kFixed}) {
    for (const Case& tc : cases) {
      double storage[4] = {1, 2, 3, 4};
      Matrix m(2, 2, 2, storage, flags);
      try {
        m.changeSize(tc.newRows, tc.newCols);
        ADD_FAILURE() << "no exception for " << tc.newRows << "x" << tc.newCols;
      } catch (const OvException& e) {
        expectMessage(e, "orvane::Matrix::changeSize resizing of this object is not allowed");
      }
      EXPECT_EQ(m.rows, 2u);
      EXPECT_EQ(m.cols, 2u);
      EXPECT_EQ(m.data, storage);
      EXPECT_EQ(storage[3], 4.0);
    }
  }
}

// A size the heap cannot give: std::bad_alloc, the matrix as it was.
TEST(ChangeSize, RefusedStorageThrowsAndKeepsTheMatrix) {
  // 2^62 rows of 4 columns are more than the heap gives; the test expects std::bad_alloc with the
  // matrix left as it was.
  const std::size_t huge = std::size_t{1} << 62;
  Matrix m(2, 2);
  m(1, 1) = 7.0;
  double* before = m.data;
  EXPECT_THROW(m.changeSize(huge, 4), std::bad_alloc);
  EXPECT_EQ(m.data, before);
  EXPECT_EQ(m.rows, 2u);
  EXPECT_EQ(m(1, 1), 7.0);
  // The empty record must also stay empty after a refused allocation.
  Matrix none(0, 0, 0, nullptr, 0);
  EXPECT_THROW(none.changeSize(huge, 4), std::bad_alloc);
  EXPECT_EQ(none.data, nullptr);
  // Reallocating transpose of a shape whose storage the heap refuses; the
  // fields are restored before the matrix is destroyed.
  Matrix tall(2, 3);
  const std::size_t rows = tall.rows, cols = tall.cols;
  // The fields are set to a non-square shape of 2^40 by 2^40 + 1, so the transpose needs new
  // storage that the heap refuses; the stride and data stay those of the 2x3 matrix.
  tall.rows = std::size_t{1} << 40;
  tall.cols = (std::size_t{1} << 40) + 1;
  EXPECT_THROW(tall.setTransposeSelf(), std::bad_alloc);
  EXPECT_EQ(tall.rows, std::size_t{1} << 40);
  EXPECT_EQ(tall.stride, 3u);
  // The real shape is restored so the matrix is destroyed with the fields that match its storage.
  tall.rows = rows;
  tall.cols = cols;
}

// ---------------------------------------------------------------- sums

TEST(Sums, IntoTheFirstOperandInPlace) {
  // t is 2x3 with stride 5 and b is 3x4 with stride 6; the entries checked are read from b at the
  // same row and column as in t.
  Buffer thisBuffer(12), bBuffer(20);
  Matrix t(2, 3, 5, thisBuffer.at(0), 0);
  Matrix b(3, 4, 6, bBuffer.at(0), 0);
  for (std::size_t i = 0; i < 10; ++i) {
    thisBuffer[i] = static_cast<double>(i);
  }
  for (std::size_t i = 0; i < 18; ++i) {
    bBuffer[i] = 0.5 + static_cast<double>(100 * i);
  }
  // Entry 3 is padding of t's first row (columns 3 and 4 of stride 5); it must survive every sum.
  thisBuffer[3] = -1.0;  // padding
  // t is both operand and result, so each entry must be read before it is overwritten.
  t.setSum(t, b);
  EXPECT_EQ(t(0, 0), 0.0 + 0.5);
  EXPECT_EQ(t(1, 2), 7.0 + b(1, 2));
  EXPECT_EQ(thisBuffer[3], -1.0);
  const double kept12 = t(1, 2), kept01 = t(0, 1);
  // Adds b transposed: t(i, j) gains b(j, i), scaled here by 1.
  t.setSumTransposed(t, b, 1.0);
  EXPECT_EQ(t(1, 2), kept12 + b(2, 1));
  EXPECT_EQ(t(0, 1), kept01 + b(1, 0));
  // The scale applies to the whole sum: with 0.5 the new t(0, 1) is (current t(0, 1) + b(1, 0))
  // times 0.5.
  t.setSumTransposed(t, b, 0.5);
  EXPECT_EQ(t(0, 1), (kept01 + b(1, 0) + b(1, 0)) * 0.5);
  EXPECT_EQ(thisBuffer[3], -1.0);
}

// ---------------------------------------------------------------- axpy

void plainAxpy(double* y, const double* x, double alpha, std::size_t n) {
  // Reference: ascending, fused, each y[i] read after all earlier writes, so overlapping x sees
  // values already updated.
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = std::fma(alpha, x[i], y[i]);
  }
}

// y and x at entry offsets into one buffer (overlapping or not) or into two.
TEST(Axpy, EveryPathGivesThePlainAscendingLoop) {
  // Counts around 2, 4, 8, 16 and 32 entries reach every vector tail.
  const std::size_t counts[] = {0, 1, 2, 3, 5, 6, 7, 8, 15, 16, 17, 31, 32, 33, 50, 67};
  struct Layout {
    const char* name;
    std::size_t yOffset, xOffset;
    bool shared;
  };
  // x inside the same buffer as y at distances 1, 2, 3, 4, 16 and 17 either way, with both phases;
  // e.g. y = x + 1 makes x[i] the y[i - 1] just written, so each result feeds the next.
  const Layout layouts[] = {
      {"same array", 2, 2, true},
      {"same array, y off 16 bytes", 3, 3, true},
      {"y = x + 1", 5, 4, true},
      {"x = y + 1", 4, 5, true},
      {"y = x + 2, paired", 6, 4, true},
      {"x = y + 2, paired", 4, 6, true},
      {"y = x + 2, both off 16 bytes", 7, 5, true},
      {"x = y + 2, both off 16 bytes", 5, 7, true},
      {"y = x + 3", 7, 4, true},
      {"x = y + 3", 4, 7, true},
      {"y = x + 4", 8, 4, true},
      {"x = y + 16", 4, 20, true},
      {"y = x + 17", 21, 4, true},
      {"disjoint, same phase", 0, 90, true},
      {"disjoint, other phase", 1, 90, true},
      {"separate arrays, same phase", 2, 4, false},
      {"separate arrays, y off 16 bytes", 1, 0, false},
      {"separate arrays, x off 16 bytes", 0, 1, false},
  };
  Values values(kSeed + 4);
  for (const std::size_t n : counts) {
    for (const Layout& layout : layouts) {
      // 200 entries hold the furthest start, 90, plus the largest count, 67.
      const std::size_t size = 200;
      Buffer yStart(size), xStart(size);
      values.fill(yStart.at(0), size);
      values.fill(xStart.at(0), size);
      // A fresh alpha for each layout, so the three modes share it.
      const double alpha = values.next();
      // mode 0 the public operation, 1 without, 2 with the instructions
      for (int mode = 0; mode < 3; ++mode) {
        if (mode == 2 && !orvane::detail::cpuFeatures().fma) {
          continue;
        }
        // Fresh copies per mode, so each mode starts from the same numbers.
        Buffer yGot(size), xGot(size), yWant(size), xWant(size);
        std::memcpy(yGot.at(0), yStart.at(0), size * sizeof(double));
        std::memcpy(yWant.at(0), yStart.at(0), size * sizeof(double));
        std::memcpy(xGot.at(0), xStart.at(0), size * sizeof(double));
        std::memcpy(xWant.at(0), xStart.at(0), size * sizeof(double));
        double* y = yGot.at(layout.yOffset);
        // Shared layouts point x into y's own buffer; otherwise x has its own copy.
        const double* x = layout.shared ? yGot.at(layout.xOffset) : xGot.at(layout.xOffset);
        if (mode == 0) {
          orvane::axpy(y, x, alpha, n);
        } else {
          // The inner routine with the fused choice forced, so both kernels are checked where the
          // processor has the instructions.
          orvane::detail::axpy(y, x, alpha, n, mode == 2);
        }
        plainAxpy(yWant.at(layout.yOffset),
                  layout.shared ? yWant.at(layout.xOffset) : xWant.at(layout.xOffset), alpha, n);
        // The whole buffers are compared, so writes past y[n - 1] or into x's separate buffer show
        // up.
        for (std::size_t i = 0; i < size; ++i) {
          ASSERT_TRUE(sameBits(yGot[i], yWant[i]))
              << layout.name << " n " << n << " mode " << mode << " entry " << i << " seed " << kSeed + 4;
          ASSERT_TRUE(sameBits(xGot[i], xWant[i])) << layout.name << " n " << n << " x entry " << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- scans

TEST(Scans, CountNonZeros) {
  struct Case {
    const char* name;
    // Entries are stored with stride 4 and 9.0 in the padding column, which must never be counted.
    std::vector<double> entries;  // 2 x 3, stored with stride 4 and a non-zero padding
    int64_t expected;
  };
  // Only values that compare unequal to zero and are not NaN count: -0.0 and NaN do not,
  // infinities and tiny values do.
  const Case cases[] = {
      {"zeros", {0, 0, 0, 0, 0, 0}, 0},
      {"negative zero does not count", {-0.0, 0, 1, 0, -0.0, 0}, 1},
      {"NaN does not count", {kNaN, 2, 0, 0, 0, kNaN}, 1},
      {"infinities count", {kInf, -kInf, 0, 0, 1e-300, -3}, 4},
      {"all non-zero", {1, 2, 3, 4, 5, 6}, 6},
  };
  for (const Case& tc : cases) {
    double storage[8];
    for (std::size_t i = 0; i < 2; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        storage[4 * i + j] = tc.entries[3 * i + j];
      }
      storage[4 * i + 3] = 9.0;
    }
    const Matrix m(2, 3, 4, storage, 0);
    EXPECT_EQ(m.countNonZeros(), tc.expected) << tc.name;
  }
}

TEST(Scans, FindFirstInvalid) {
  struct Case {
    const char* name;
    std::vector<double> entries;  // 3 x 2, row-major
    double tol;
    orvane::EntryPosition expected;
  };
  // The not-found result has every position bit set and notFound true.
  const orvane::EntryPosition none{kAllOnes, kAllOnes, true};
  // The first field of each expected position is the column, the second the row. The scan is row
  // by row: with tol 0.5, 0.75 at row 0, column 1 comes before 3 at row 1, column 0. Beyond tol
  // means magnitude above it, so an entry equal to tol passes; a negative or NaN tol leaves only
  // non-finite entries invalid.
  const Case cases[] = {
      {"NaN at row 2, column 1", {1, 2, 3, 4, 5, kNaN}, 0.0, {1, 2, false}},
      {"infinity at row 1, column 0", {1, 2, -kInf, 4, kNaN, 6}, 0.0, {0, 1, false}},
      {"finite with tol 0", {1e300, -1e300, 3, 4, 5, 6}, 0.0, none},
      {"0.75 before the NaN with tol 0.5", {0.1, 0.75, 3, 4, 5, kNaN}, 0.5, {1, 0, false}},
      {"-0.75 before the NaN with tol 0.5", {0.1, 0.2, -0.75, 4, 5, kNaN}, 0.5, {0, 1, false}},
      {"an entry equal to tol is valid", {0.5, -0.5, 0.25, 0, 0.5, 1.0}, 0.5, {1, 2, false}},
      {"negative tol: only non-finite", {7, 8, 9, kInf, 1, 1}, -1.0, {1, 1, false}},
      {"NaN tol: only non-finite", {7, 8, 9, 10, 1, 1}, kNaN, none},
      {"within tol", {0.1, 0.2, -0.3, 0, 0, 0}, 1.0, none},
  };
  for (const Case& tc : cases) {
    double storage[9];
    for (std::size_t i = 0; i < 3; ++i) {
      storage[3 * i] = tc.entries[2 * i];
      storage[3 * i + 1] = tc.entries[2 * i + 1];
      // A NaN in the padding column would be reported if the scan read it.
      storage[3 * i + 2] = kNaN;  // padding is never looked at
    }
    const Matrix m(3, 2, 3, storage, 0);
    const orvane::EntryPosition got = m.findFirstInvalid(tc.tol);
    EXPECT_EQ(got.col, tc.expected.col) << tc.name;
    EXPECT_EQ(got.row, tc.expected.row) << tc.name;
    EXPECT_EQ(got.notFound, tc.expected.notFound) << tc.name;
  }
  // An empty matrix has nothing to report.
  const Matrix empty(0, 0, 0, nullptr, 0);
  EXPECT_TRUE(empty.findFirstInvalid(0.0).notFound);
}

TEST(Scans, CopyDiagonal) {
  double storage[18];
  for (std::size_t i = 0; i < 18; ++i) {
    storage[i] = static_cast<double>(i);
  }
  // 3x4 with stride 6 over values equal to their index, so the diagonal lies at 0, 7 and 14 (i
  // times 7).
  const Matrix m(3, 4, 6, storage, 0);
  double out[4] = {-1, -1, -1, -1};
  orvane::Vector v;
  v.data = out;
  // The vector's size sets how many diagonal entries are copied; out[3] must stay -1.
  v.size = 3;
  v.copyDiagonal(m);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 7.0);
  EXPECT_EQ(out[2], 14.0);
  EXPECT_EQ(out[3], -1.0);
  // Size 0 copies nothing, so out[0] keeps -1.
  v.size = 0;
  out[0] = -1.0;
  v.copyDiagonal(m);
  EXPECT_EQ(out[0], -1.0);
}

}  // namespace
