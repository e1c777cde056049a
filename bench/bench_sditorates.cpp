// sdiToRates calls per second on one core, for a rotating sensor (the closed
// form and 3 x 3 inverse) and a still one (dv / T), with their ratio; and the
// rotating sensor on each of the two paths, with the fused multiply-add
// instructions and with std::fma calls alone, as the path a processor without
// the instructions takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "bench/ratioreporter.h"
#include "orvanedeviceapi/src/orientationpaths.h"
#include "orvanedeviceapi/src/sditorates.h"

namespace {

using orvane::Quaternion;

constexpr std::size_t kCases = 64;
constexpr double kT = 0.01;  // 100 Hz

// Increments over kT cycled through so that every call sees new values, in
// inline storage allocated once before timing.
struct Increments {
  Quaternion dq[kCases];
  double dvStorage[kCases][3];
  OvVector dv[kCases];

  explicit Increments(bool rotating) {
    for (std::size_t k = 0; k < kCases; ++k) {
      const double angle = rotating ? 0.002 + 0.04 * static_cast<double>(k) : 0.0;
      const double ax = std::cos(0.3 * static_cast<double>(k)), ay = std::sin(0.3 * static_cast<double>(k));
      const double az = 0.5, n = std::sqrt(ax * ax + ay * ay + az * az);
      const double s = std::sin(angle / 2);
      dq[k] = {std::cos(angle / 2), s * ax / n, s * ay / n, s * az / n};
      dvStorage[k][0] = 0.01 * static_cast<double>(k % 5);
      dvStorage[k][1] = -0.0981;
      dvStorage[k][2] = 0.002 * static_cast<double>(k % 3);
      dv[k].data = dvStorage[k];
      dv[k].size = 3;
      dv[k].flags = OV_FLAG_FIXED_SIZE;
    }
  }
};

enum class Path { Chosen, Instructions, Calls };

void run(benchmark::State& state, bool rotating, Path path = Path::Chosen) {
  if (path == Path::Instructions && !orvane::detail::fmaInstructionsUsable()) {
    state.SkipWithError("no fused multiply-add instructions on this processor");
    return;
  }
  Increments increments(rotating);
  double accStorage[3], gyrStorage[3];
  OvVector acc, gyr;
  acc.data = accStorage;
  acc.size = 3;
  acc.flags = OV_FLAG_FIXED_SIZE;
  gyr.data = gyrStorage;
  gyr.size = 3;
  gyr.flags = OV_FLAG_FIXED_SIZE;
  std::size_t k = 0;
  for (auto _ : state) {
    if (path == Path::Chosen) {
      orvane::sdiToRates(acc, gyr, increments.dq[k], increments.dv[k], kT);
    } else {
      orvane::detail::sdiToRates(acc, gyr, increments.dq[k], increments.dv[k], kT,
                                 path == Path::Instructions);
    }
    benchmark::DoNotOptimize(accStorage);
    benchmark::DoNotOptimize(gyrStorage);
    benchmark::ClobberMemory();
    k = (k + 1) % kCases;
  }
  state.SetItemsProcessed(state.iterations());
}

void rotatingSensor(benchmark::State& state) { run(state, true); }
void stillSensor(benchmark::State& state) { run(state, false); }
void rotatingWithFmaInstructions(benchmark::State& state) { run(state, true, Path::Instructions); }
void rotatingWithFmaCalls(benchmark::State& state) { run(state, true, Path::Calls); }

BENCHMARK(rotatingSensor);
BENCHMARK(stillSensor);
BENCHMARK(rotatingWithFmaInstructions);
BENCHMARK(rotatingWithFmaCalls);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("rotatingSensor", "stillSensor");
  reporter.printRatio("rotatingWithFmaInstructions", "rotatingWithFmaCalls");
  benchmark::Shutdown();
  return 0;
}
