// The smallest calls that run in the library's calling-thread region, as the
// first call on a fresh host thread and as later calls on one thread: a solve
// of order 16 with kept factors, a Cholesky factorisation of order 16 and a
// 4 x 4 product through the CBLAS provider. Under an OpenMP binding setting
// (run with OMP_PROC_BIND=true, say) libgomp binds a thread at its first
// region and the library puts the thread's mask back: the first call pays for
// that, later calls should not. The callers run on every CPU the process may
// use, as a host's threads would, not on the one CPU to which libgomp bound
// the main thread.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratioreporter.h"
#include "shared/matrix.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/solver.h"
#include "tests/fenmark/solvertesting.h"

namespace {

enum class Call { kSolve, kFactorise, kProduct };
const char* const kCallNames[] = {"solve16", "factorise16", "product4x4"};

// One caller's operands; a solve's factors are made by the thread that builds
// it, so that the solve can be another thread's first call.
class SmallCall {
 public:
  explicit SmallCall(Call call) : call_(call) {
    OvVector_construct(&x_, 16, nullptr);
    OvVector_construct(&b_, 16, nullptr);
    for (std::size_t i = 0; i < b_.size; ++i) b_.data[i] = 1.0;
    fillProductOperands(left_, right_);
    if (call_ == Call::kSolve) factorise();
  }
  ~SmallCall() {
    OvVector_destruct(&x_);
    OvVector_destruct(&b_);
  }
  SmallCall(const SmallCall&) = delete;
  SmallCall& operator=(const SmallCall&) = delete;

  void run() {
    switch (call_) {
      case Call::kSolve:
        solver_.solveGeneric(A_, x_, b_, true, &factorisation_, false);
        break;
      case Call::kFactorise:
        factorise();
        break;
      case Call::kProduct:
        product_.setGemmProductOf(left_, right_);
        break;
    }
  }

  // Seconds.
  double timed() {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  void factorise() {
    factorisation_.isCholesky = true;
    solver_.factorise(A_, &factorisation_);
  }

  Call call_;
  fenmark::ProtoSparse A_ = laplacian2d(4).toProtoSparse();
  fenmark::Solver solver_{fenmark::Solver::FACT_SMALL};
  fenmark::Factorisation factorisation_{&solver_};
  OvVector x_{}, b_{};
  orvane::Matrix left_{4, 4}, right_{4, 4}, product_{4, 4};
};

void widenToEveryCpu() {
  const auto count = static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_CONF));
  cpu_set_t* set = CPU_ALLOC(count);
  const std::size_t bytes = CPU_ALLOC_SIZE(count);
  CPU_ZERO_S(bytes, set);
  for (std::size_t cpu = 0; cpu < count; ++cpu) CPU_SET_S(cpu, bytes, set);
  sched_setaffinity(0, bytes, set);
  CPU_FREE(set);
}

// Each iteration times the first call of a new thread, started by a thread
// on every CPU so that it may run on any, as a host's threads do (making a
// solve's factors may have bound the starting thread); the same thread's
// second call goes beside it.
void firstCall(benchmark::State& state, Call call) {
  double second = 0.0;
  std::thread([&] {
    for (auto _ : state) {
      SmallCall caller(call);
      widenToEveryCpu();
      double first = 0.0;
      std::thread([&] {
        first = caller.timed();
        second += caller.timed();
      }).join();
      state.SetIterationTime(first);
    }
  }).join();
  state.counters["second_call_us"] = second * 1e6 / static_cast<double>(state.iterations());
}

// Calls on one thread that has made calls before.
void laterCalls(benchmark::State& state, Call call) {
  SmallCall caller(call);
  std::thread([&] {
    widenToEveryCpu();
    caller.run();
    for (auto _ : state) caller.run();
  }).join();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> ratios;
  for (const Call call : {Call::kSolve, Call::kFactorise, Call::kProduct}) {
    const std::string name = kCallNames[static_cast<int>(call)];
    benchmark::RegisterBenchmark(("first_call/" + name).c_str(), firstCall, call)
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("later_calls/" + name).c_str(), laterCalls, call)
        ->Unit(benchmark::kMicrosecond);
    ratios.emplace_back("first_call/" + name + "/iterations:200/manual_time", "later_calls/" + name);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nfirst call on a thread over later calls, medians over repetitions\n");
  for (const auto& [numerator, denominator] : ratios) reporter.printRatio(numerator, denominator);
  return 0;
}
