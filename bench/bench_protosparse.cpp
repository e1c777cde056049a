// ProtoSparse assembly (addElement, then compress) against Eigen's
// setFromTriplets on the same random triplets of a 10^5 x 10^5 matrix.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "sparsesolver/protosparse.h"

namespace {

// Rows and columns of every assembled matrix; indices are drawn from 0 to kSide - 1.
constexpr int kSide = 100000;
constexpr std::uint64_t kSeed = 20240611;
// About this share of the triplets repeats the index of an earlier one.
constexpr double kRepeated = 0.3;

// The same triplets in two layouts: parallel arrays for addElement and Eigen triplets for
// setFromTriplets.
struct Triplets {
  std::vector<int> rows;
  std::vector<int> cols;
  std::vector<double> values;
  std::vector<Eigen::Triplet<double>> eigen;
};

// Built once per count and shared by both contenders.
const Triplets& triplets(std::size_t count) {
  static std::map<std::size_t, Triplets> cache;
  auto [at, fresh] = cache.try_emplace(count);
  Triplets& t = at->second;
  // Later calls with the same count return the triplets already built, so both contenders see
  // identical data.
  if (!fresh) return t;
  std::mt19937_64 random(kSeed);
  std::uniform_int_distribution<int> index(0, kSide - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::bernoulli_distribution repeat(kRepeated);
  t.rows.resize(count);
  t.cols.resize(count);
  t.values.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    // k > 0 is needed because the earlier index is drawn from 0 to k - 1; the first triplet always
    // gets fresh indices.
    if (k > 0 && repeat(random)) {
      const std::size_t earlier = std::uniform_int_distribution<std::size_t>(0, k - 1)(random);
      t.rows[k] = t.rows[earlier];
      t.cols[k] = t.cols[earlier];
    } else {
      t.rows[k] = index(random);
      t.cols[k] = index(random);
    }
    const double v = value(random);
    // A drawn value of exactly 0.0 is replaced by 0.5, so no triplet carries a zero value.
    t.values[k] = v != 0.0 ? v : 0.5;
  }
  t.eigen.reserve(count);
  for (std::size_t k = 0; k < count; ++k) t.eigen.emplace_back(t.rows[k], t.cols[k], t.values[k]);
  return t;
}

void assemble(fenmark::ProtoSparse& p, const Triplets& t) {
  // Clearing first makes each call a complete assembly; without it the triplets would be added on
  // top of the last matrix.
  p.clear();
  for (std::size_t k = 0; k < t.values.size(); ++k) p.addElement(t.rows[k], t.cols[k], t.values[k]);
  p.compress();
}

// One matrix per count for every call, assembled once untimed: clear keeps
// the list's capacity, so the timings are those of a matrix assembled again,
// not of fresh memory.
fenmark::ProtoSparse& matrixFor(const Triplets& t) {
  static std::map<std::size_t, fenmark::ProtoSparse> cache;
  // The ProtoSparse(kSide, kSide) is constructed and assembled only when the count is new.
  auto [at, fresh] = cache.try_emplace(t.values.size(), kSide, kSide);
  if (fresh) assemble(at->second, t);
  return at->second;
}

void protoSparse(benchmark::State& state) {
  const Triplets& t = triplets(static_cast<std::size_t>(state.range(0)));
  fenmark::ProtoSparse& p = matrixFor(t);
  for (auto _ : state) {
    assemble(p, t);
    // Keeps the assembled result observed, so that the assembly is not optimised away.
    benchmark::DoNotOptimize(p.nz());
  }
  state.counters["nz"] = static_cast<double>(p.nz());
}

void eigenTriplets(benchmark::State& state) {
  const Triplets& t = triplets(static_cast<std::size_t>(state.range(0)));
  static std::map<std::size_t, Eigen::SparseMatrix<double>> cache;
  // Kept per count and filled once untimed, as matrixFor does, so both contenders time refilling a
  // matrix that already holds the same pattern.
  auto [at, fresh] = cache.try_emplace(t.values.size(), kSide, kSide);
  Eigen::SparseMatrix<double>& a = at->second;
  if (fresh) a.setFromTriplets(t.eigen.begin(), t.eigen.end());
  for (auto _ : state) {
    a.setFromTriplets(t.eigen.begin(), t.eigen.end());
    benchmark::DoNotOptimize(a.valuePtr());
  }
  state.counters["nz"] = static_cast<double>(a.nonZeros());
}

// Each count runs from the same seed, so the 10^4 triplets are always the same ones.
BENCHMARK(protoSparse)
    ->Name("protosparse")
    ->Arg(10000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(eigenTriplets)
    ->Name("eigen")
    ->Arg(10000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("triplets on %d x %d, %.0f %% repeated indices, seed %llu\n", kSide, kSide, kRepeated * 100.0,
              static_cast<unsigned long long>(kSeed));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each ratio is ProtoSparse's time over Eigen's at the same count; above 1 means ProtoSparse
  // took longer.
  for (const char* count : {"10000", "1000000", "10000000"}) {
    reporter.printRatio(std::string("protosparse/") + count + "/real_time",
                        std::string("eigen/") + count + "/real_time");
  }
  benchmark::Shutdown();
  return 0;
}
