// Dense helpers against their natural contenders: the small product kernel against
// the CBLAS provider, the quadrant transpose against a plain copy of the same bytes.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdint>
#include <cstring>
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

void kernel(benchmark::State& state, std::size_t m, std::size_t depth, std::size_t n, bool aligned) {
  SmallOperands ops(m, depth, n, aligned);
  for (auto _ : state) {
    ops.c.setSmallProductOf(ops.a, ops.b);
    benchmark::DoNotOptimize(ops.c.data);
    benchmark::ClobberMemory();
  }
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

BENCHMARK_CAPTURE(kernel, 3x3x3_packed, 3, 3, 3, false);
BENCHMARK_CAPTURE(provider, 3x3x3_packed, 3, 3, 3, false);
BENCHMARK_CAPTURE(kernel, 3x3x3_aligned, 3, 3, 3, true);
BENCHMARK_CAPTURE(provider, 3x3x3_aligned, 3, 3, 3, true);
BENCHMARK_CAPTURE(kernel, 2x7x7_packed, 2, 7, 7, false);
BENCHMARK_CAPTURE(provider, 2x7x7_packed, 2, 7, 7, false);
BENCHMARK_CAPTURE(kernel, 2x7x7_aligned, 2, 7, 7, true);
BENCHMARK_CAPTURE(provider, 2x7x7_aligned, 2, 7, 7, true);

constexpr std::size_t kTransposeSide = 4096;

// Both buffers are touched once before timing and reused by every contender.
struct TransposeBuffers {
  TransposeBuffers() : source(kTransposeSide * kTransposeSide), destination(kTransposeSide * kTransposeSide) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      source[i] = static_cast<double>(i);
    }
    std::memset(destination.data(), 0, destination.size() * sizeof(double));
  }
  std::vector<double> source, destination;
};

TransposeBuffers& transposeBuffers() {
  static TransposeBuffers buffers;
  return buffers;
}

void transpose(benchmark::State& state) {
  TransposeBuffers& buffers = transposeBuffers();
  const Matrix s(kTransposeSide, kTransposeSide, kTransposeSide, buffers.source.data(), 0);
  Matrix d(kTransposeSide, kTransposeSide, kTransposeSide, buffers.destination.data(), 0);
  for (auto _ : state) {
    d.setTransposeOf(s);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.source.size() * sizeof(double)));
}

void copy(benchmark::State& state) {
  TransposeBuffers& buffers = transposeBuffers();
  for (auto _ : state) {
    std::memcpy(buffers.destination.data(), buffers.source.data(), buffers.source.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.source.size() * sizeof(double)));
}

BENCHMARK(transpose)->Name("transpose/4096x4096")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(copy)->Name("copy/4096x4096")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* shape : {"3x3x3_packed", "3x3x3_aligned", "2x7x7_packed", "2x7x7_aligned"}) {
    reporter.printRatio(std::string("kernel/") + shape, std::string("provider/") + shape);
  }
  reporter.printRatio("transpose/4096x4096/min_time:3.000/real_time", "copy/4096x4096/real_time");
  benchmark::Shutdown();
  return 0;
}
