// Dense helpers of the shared library, as a program calls them, against their
// natural contenders: the small product kernel against the CBLAS provider, the
// product through the library against a plain call of the same BLAS (4 x 4 and
// 16 x 16, the smallest that reach it), the quadrant transpose against a plain copy of the same bytes
// (4096 x 4096) and against a tiled transpose on one thread (512 x 512, 1024 x 1024).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "shared/matrix.h"

namespace {

using orvane::Matrix;

// Operands of one small product; strides of the column count or the next even
// one (16-byte aligned rows) choose the kernel's scalar or vector path.
class SmallOperands {
 public:
  SmallOperands(std::size_t m, std::size_t depth, std::size_t n, bool aligned)
      : strideC_(aligned ? n + n % 2 : n),
        strideA_(aligned ? depth + depth % 2 : depth),
        strideB_(aligned ? n + n % 2 : n),
        storage_(m * strideC_ + m * strideA_ + depth * strideB_ + 8),
        c(m, n, strideC_, alignedAt(0), 0),
        a(m, depth, strideA_, alignedAt(m * strideC_), 0),
        b(depth, n, strideB_, alignedAt(m * strideC_ + m * strideA_), 0) {
    for (std::size_t i = 0; i < m * strideA_; ++i) {
      a.data[i] = 0.25 + 0.125 * static_cast<double>(i % 7);
    }
    for (std::size_t i = 0; i < depth * strideB_; ++i) {
      b.data[i] = 1.5 - 0.0625 * static_cast<double>(i % 5);
    }
  }

 private:
  double* alignedAt(std::size_t entry) {
    const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
    return storage_.data() + (16 - at % 16) % 16 / sizeof(double) + entry;
  }
  std::size_t strideC_, strideA_, strideB_;
  std::vector<double> storage_;

 public:
  Matrix c, a, b;
};

// One product through a member of Matrix per iteration.
void timeProducts(benchmark::State& state, void (Matrix::*multiply)(const Matrix&, const Matrix&),
                  std::size_t m, std::size_t depth, std::size_t n, bool aligned) {
  SmallOperands ops(m, depth, n, aligned);
  for (auto _ : state) {
    (ops.c.*multiply)(ops.a, ops.b);
    benchmark::DoNotOptimize(ops.c.data);
    benchmark::ClobberMemory();
  }
}

void kernel(benchmark::State& state, std::size_t m, std::size_t depth, std::size_t n, bool aligned) {
  timeProducts(state, &Matrix::setSmallProductOf, m, depth, n, aligned);
}

void provider(benchmark::State& state, std::size_t m, std::size_t depth, std::size_t n, bool aligned) {
  SmallOperands ops(m, depth, n, aligned);
  for (auto _ : state) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n),
                static_cast<int>(depth), 1.0, ops.a.data, static_cast<int>(ops.a.stride), ops.b.data,
                static_cast<int>(ops.b.stride), 0.0, ops.c.data, static_cast<int>(ops.c.stride));
    benchmark::DoNotOptimize(ops.c.data);
    benchmark::ClobberMemory();
  }
}

// What a program pays for a product through the library; its contender is
// provider, the plain call.
void product(benchmark::State& state, std::size_t m, std::size_t depth, std::size_t n, bool aligned) {
  timeProducts(state, &Matrix::setProductOf, m, depth, n, aligned);
}

BENCHMARK_CAPTURE(product, 4x4x4_packed, 4, 4, 4, false);
BENCHMARK_CAPTURE(provider, 4x4x4_packed, 4, 4, 4, false);
BENCHMARK_CAPTURE(product, 16x16x16_packed, 16, 16, 16, false);
BENCHMARK_CAPTURE(provider, 16x16x16_packed, 16, 16, 16, false);
BENCHMARK_CAPTURE(kernel, 3x3x3_packed, 3, 3, 3, false);
BENCHMARK_CAPTURE(provider, 3x3x3_packed, 3, 3, 3, false);
BENCHMARK_CAPTURE(kernel, 3x3x3_aligned, 3, 3, 3, true);
BENCHMARK_CAPTURE(provider, 3x3x3_aligned, 3, 3, 3, true);
BENCHMARK_CAPTURE(kernel, 2x7x7_packed, 2, 7, 7, false);
BENCHMARK_CAPTURE(provider, 2x7x7_packed, 2, 7, 7, false);
BENCHMARK_CAPTURE(kernel, 2x7x7_aligned, 2, 7, 7, true);
BENCHMARK_CAPTURE(provider, 2x7x7_aligned, 2, 7, 7, true);

// Both buffers of each side are touched once before timing and reused by every
// contender of that side.
struct TransposeBuffers {
  explicit TransposeBuffers(std::size_t side) : source(side * side), destination(side * side) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      source[i] = static_cast<double>(i);
    }
    std::memset(destination.data(), 0, destination.size() * sizeof(double));
  }
  std::vector<double> source, destination;
};

TransposeBuffers& transposeBuffers(std::size_t side) {
  static std::map<std::size_t, TransposeBuffers> buffers;
  return buffers.try_emplace(side, side).first->second;
}

void transpose(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  TransposeBuffers& buffers = transposeBuffers(side);
  const Matrix s(side, side, side, buffers.source.data(), 0);
  Matrix d(side, side, side, buffers.destination.data(), 0);
  for (auto _ : state) {
    d.setTransposeOf(s);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.source.size() * sizeof(double)));
}

// The contender of the smaller sides: a cache-tiled transpose on one thread.
void tiled(benchmark::State& state) {
  constexpr std::size_t kTile = 16;
  const auto side = static_cast<std::size_t>(state.range(0));
  TransposeBuffers& buffers = transposeBuffers(side);
  const double* s = buffers.source.data();
  double* d = buffers.destination.data();
  for (auto _ : state) {
    for (std::size_t i0 = 0; i0 < side; i0 += kTile) {
      for (std::size_t j0 = 0; j0 < side; j0 += kTile) {
        for (std::size_t i = i0; i < std::min(i0 + kTile, side); ++i) {
          for (std::size_t j = j0; j < std::min(j0 + kTile, side); ++j) {
            d[i * side + j] = s[j * side + i];
          }
        }
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.source.size() * sizeof(double)));
}

// The contender of the largest side: a single-thread copy of the same bytes.
void copy(benchmark::State& state) {
  TransposeBuffers& buffers = transposeBuffers(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::memcpy(buffers.destination.data(), buffers.source.data(), buffers.source.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.source.size() * sizeof(double)));
}

BENCHMARK(transpose)
    ->Name("transpose")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(tiled)->Name("tiled")->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copy)->Name("copy")->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* shape : {"3x3x3_packed", "3x3x3_aligned", "2x7x7_packed", "2x7x7_aligned"}) {
    reporter.printRatio(std::string("kernel/") + shape, std::string("provider/") + shape);
  }
  // Targets: at most 1.3 and 1.2.
  for (const char* shape : {"4x4x4_packed", "16x16x16_packed"}) {
    reporter.printRatio(std::string("product/") + shape, std::string("provider/") + shape);
  }
  reporter.printRatio("transpose/4096/real_time", "copy/4096/real_time");
  for (const char* side : {"512", "1024"}) {
    reporter.printRatio(std::string("transpose/") + side + "/real_time",
                        std::string("tiled/") + side + "/real_time");
  }
  benchmark::Shutdown();
  return 0;
}
