// Solver::solveGeneric against direct CHOLMOD and UMFPACK calls with the same
// settings, in one run and alternating, on the real matrices beside the
// repository and a 3-D Laplacian of about 10^5 rows; prints the ratios and
// where the time goes, phase by phase. Then the Cholesky factorisation of
// bcsstk16 by one caller, by four callers at once, and by one caller while
// eight other processes keep the cores busy, as ratios to the lone caller;
// and its factorisation with a 24-column solve called from inside a host's
// OpenMP region of one thread, as a ratio to the same call at the top level.
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <umfpack.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/solvermatrices.h"
#include "platform/clock.h"
#include "shared/matrix.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"

extern "C" {
char* openblas_get_config(void);
int openblas_get_num_threads(void);
int openblas_get_parallel(void);
}

namespace {

enum Phase { kTotal, kConvert, kFactorization, kB, kSolveX, kExtractX, kPhaseCount };
using Phases = std::array<double, kPhaseCount>;  // milliseconds
const char* const kPhaseNames[kPhaseCount] = {"Total", "Convert", "Factor", "B", "SolveX", "ExtractX"};

double nowMs() {
  return static_cast<double>(platform::performanceCounter()) * 1e3 / platform::performanceFrequency();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What a caller holding the compressed columns writes around CHOLMOD: the
// same workspace settings as a Solver, the full matrix read as its upper
// triangle, all right-hand sides in one solve.
class DirectCholesky {
 public:
  explicit DirectCholesky(int method) {
    cholmod_start(&cm_);
    cm_.nmethods = 1;
    std::swap(cm_.method[0], cm_.method[method]);
  }
  ~DirectCholesky() {
    if (L_ != nullptr) cholmod_free_factor(&L_, &cm_);
    cholmod_finish(&cm_);
  }

  void factorise(const BenchMatrix& m, Phases& t) {
    const double t0 = nowMs();
    if (L_ != nullptr) cholmod_free_factor(&L_, &cm_);
    cholmod_sparse* A = cholmod_allocate_sparse(m.n, m.n, m.x.size(), 1, 1, 1, CHOLMOD_REAL, &cm_);
    std::memcpy(A->p, m.p.data(), m.p.size() * sizeof(int));
    std::memcpy(A->i, m.i.data(), m.i.size() * sizeof(int));
    std::memcpy(A->x, m.x.data(), m.x.size() * sizeof(double));
    const double t1 = nowMs();
    L_ = cholmod_analyze(A, &cm_);
    cholmod_factorize(A, L_, &cm_);
    cholmod_free_sparse(&A, &cm_);
    const double t2 = nowMs();
    t[kConvert] += t1 - t0;
    t[kFactorization] += t2 - t1;
  }

  // B and X row-major n x k.
  void solve(const double* B, double* X, int n, int k, Phases& t) {
    const double t0 = nowMs();
    cholmod_dense* cB = cholmod_allocate_dense(n, k, n, CHOLMOD_REAL, &cm_);
    auto* b = static_cast<double*>(cB->x);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < k; ++c)
        b[r + static_cast<std::size_t>(c) * n] = B[static_cast<std::size_t>(r) * k + c];
    }
    const double t1 = nowMs();
    cholmod_dense* cX = cholmod_solve(CHOLMOD_A, L_, cB, &cm_);
    cholmod_free_dense(&cB, &cm_);
    const double t2 = nowMs();
    const auto* x = static_cast<const double*>(cX->x);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < k; ++c)
        X[static_cast<std::size_t>(r) * k + c] = x[r + static_cast<std::size_t>(c) * n];
    }
    cholmod_free_dense(&cX, &cm_);
    const double t3 = nowMs();
    t[kB] += t1 - t0;
    t[kSolveX] += t2 - t1;
    t[kExtractX] += t3 - t2;
  }

 private:
  cholmod_common cm_;
  cholmod_factor* L_ = nullptr;
};

// What a caller holding the compressed columns writes around UMFPACK: default
// controls, one right-hand side per call.
class DirectLU {
 public:
  ~DirectLU() {
    if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
  }

  void factorise(const BenchMatrix& m, Phases& t) {
    const double t0 = nowMs();
    if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
    m_ = &m;
    void* symbolic = nullptr;
    umfpack_di_symbolic(m.n, m.n, m.p.data(), m.i.data(), m.x.data(), &symbolic, nullptr, nullptr);
    umfpack_di_numeric(m.p.data(), m.i.data(), m.x.data(), symbolic, &numeric_, nullptr, nullptr);
    umfpack_di_free_symbolic(&symbolic);
    t[kFactorization] += nowMs() - t0;
  }

  void solve(const double* B, double* X, int n, int k, Phases& t) {
    const double t0 = nowMs();
    b_.resize(n);
    x_.resize(n);
    double inB = 0.0, inSolve = 0.0, inExtract = 0.0;
    for (int c = 0; c < k; ++c) {
      const double s0 = nowMs();
      for (int r = 0; r < n; ++r) b_[r] = B[static_cast<std::size_t>(r) * k + c];
      const double s1 = nowMs();
      umfpack_di_solve(UMFPACK_A, m_->p.data(), m_->i.data(), m_->x.data(), x_.data(), b_.data(), numeric_,
                       nullptr, nullptr);
      const double s2 = nowMs();
      for (int r = 0; r < n; ++r) X[static_cast<std::size_t>(r) * k + c] = x_[r];
      inB += s1 - s0;
      inSolve += s2 - s1;
      inExtract += nowMs() - s2;
    }
    (void)t0;
    t[kB] += inB;
    t[kSolveX] += inSolve;
    t[kExtractX] += inExtract;
  }

 private:
  const BenchMatrix* m_ = nullptr;
  void* numeric_ = nullptr;
  std::vector<double> b_, x_;
};

struct Case {
  const BenchMatrix* matrix;
  bool cholesky;
  int method;
  bool factorise;  // false: solve only, with factors made before timing
  int k;
  std::string label;
};

struct Outcome {
  std::string label;
  Phases ours{};
  Phases direct{};
  double maxDifference = 0.0;
};

std::vector<Outcome>& outcomes() {
  static std::vector<Outcome> all;
  return all;
}

void runCase(benchmark::State& state, const Case& c) {
  const BenchMatrix& m = *c.matrix;
  const int n = m.n;
  const int k = c.k;
  // Buffers made and touched once, reused by every round of both contenders.
  OvMatrix B(n, k);
  OvMatrix X(n, k);
  for (int r = 0; r < n; ++r) {
    for (int j = 0; j < k; ++j) B.data[static_cast<std::size_t>(r) * k + j] = 1.0 + std::sin(0.001 * r + j);
  }
  std::vector<double> Xd(static_cast<std::size_t>(n) * k, 0.0);
  std::fill(X.data, X.data + static_cast<std::size_t>(n) * k, 0.0);

  fenmark::Solver solver(c.cholesky ? c.method : fenmark::Solver::FACT_DEFAULT);
  fenmark::Factorisation f(&solver);
  DirectCholesky cholmod(c.cholesky ? c.method : 3);
  DirectLU lu;

  auto ours = [&](Phases& t) {
    solver.solveGeneric(*m.proto, X, B, c.cholesky, &f, c.factorise, true);
    orvane::Vector times;
    OvStringArray labels{};
    solver.lastSolveTimes(times, labels);
    OvArray_destruct(&labels);
    for (int i = 0; i < kPhaseCount; ++i) t[i] = times.data[i];
  };
  auto direct = [&](Phases& t) {
    t.fill(0.0);
    const double t0 = nowMs();
    if (c.cholesky) {
      if (c.factorise) cholmod.factorise(m, t);
      cholmod.solve(B.data, Xd.data(), n, k, t);
    } else {
      if (c.factorise) lu.factorise(m, t);
      lu.solve(B.data, Xd.data(), n, k, t);
    }
    t[kTotal] = nowMs() - t0;
  };

  Phases scratch{};
  if (!c.factorise) {
    OvMatrix none(0, 0);
    solver.solveGeneric(*m.proto, none, none, c.cholesky, &f, true, false);
    if (c.cholesky) {
      cholmod.factorise(m, scratch);
    } else {
      lu.factorise(m, scratch);
    }
  }
  // One round each to warm up, then as many rounds as fit in about 3 s.
  ours(scratch);
  direct(scratch);
  const double round = std::max(scratch[kTotal], 1e-3);
  const int rounds = std::clamp(static_cast<int>(1500.0 / round), 5, 200);

  std::vector<std::array<double, kPhaseCount>> oursRuns, directRuns;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      Phases a{}, b{};
      // Alternating the order spreads any drift of the machine over both.
      if (r % 2 == 0) {
        ours(a);
        direct(b);
      } else {
        direct(b);
        ours(a);
      }
      oursRuns.push_back(a);
      directRuns.push_back(b);
    }
  }
  Outcome out;
  out.label = c.label;
  for (int i = 0; i < kPhaseCount; ++i) {
    std::vector<double> a, b;
    for (const auto& run : oursRuns) a.push_back(run[i]);
    for (const auto& run : directRuns) b.push_back(run[i]);
    out.ours[i] = median(a);
    out.direct[i] = median(b);
  }
  for (std::size_t j = 0; j < Xd.size(); ++j) {
    const double scale = std::max(std::fabs(Xd[j]), 1e-300);
    out.maxDifference = std::max(out.maxDifference, std::fabs(X.data[j] - Xd[j]) / scale);
  }
  state.counters["ours_ms"] = out.ours[kTotal];
  state.counters["direct_ms"] = out.direct[kTotal];
  state.counters["ratio"] = out.ours[kTotal] / out.direct[kTotal];
  state.counters["rounds"] = rounds;
  outcomes().push_back(out);
}

void printSummary() {
  std::printf("\nmedian ms per call, ours / direct per phase (Total ratio is the target)\n");
  std::printf("%-34s %7s", "case", "ratio");
  for (int i = 0; i < kPhaseCount; ++i) std::printf(" %19s", kPhaseNames[i]);
  std::printf("  maxreldiff\n");
  for (const Outcome& o : outcomes()) {
    std::printf("%-34s %7.3f", o.label.c_str(), o.ours[kTotal] / o.direct[kTotal]);
    for (int i = 0; i < kPhaseCount; ++i) std::printf(" %9.3f/%9.3f", o.ours[i], o.direct[i]);
    std::printf("  %.1e\n", o.maxDifference);
  }
}

// One Cholesky factorisation of m by a Solver and Factorisation kept across
// calls, as a program that refactorises does; milliseconds.
class Factoriser {
 public:
  explicit Factoriser(const BenchMatrix& m) : m_(m), factorisation_(&solver_) {}

  double factorise() {
    const double t0 = nowMs();
    const double c0 = threadCpuMs();
    factorisation_.isCholesky = true;
    solver_.factorise(*m_.proto, &factorisation_);
    cpuMs_ = threadCpuMs() - c0;
    return nowMs() - t0;
  }
  // Processor time of the calling thread in the last call: what the call
  // cost, apart from waiting for a core.
  double cpuMs() const { return cpuMs_; }

  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  }

 private:
  double cpuMs_ = 0.0;
  const BenchMatrix& m_;
  fenmark::Solver solver_{fenmark::Solver::FACT_DEFAULT};
  fenmark::Factorisation factorisation_;
};

// count threads, each with its own Factoriser, released together for each
// round; a round gives the mean time of their calls.
class ConcurrentCallers {
 public:
  ConcurrentCallers(const BenchMatrix& m, int count)
      : start_(count + 1), done_(count + 1), times_(count), cpuTimes_(count) {
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, &m, t] {
        Factoriser factoriser(m);
        for (;;) {
          start_.arrive_and_wait();
          if (stop_.load()) return;
          times_[t] = factoriser.factorise();
          cpuTimes_[t] = factoriser.cpuMs();
          done_.arrive_and_wait();
        }
      });
    }
  }
  ~ConcurrentCallers() {
    stop_.store(true);
    start_.arrive_and_wait();
    for (std::thread& thread : threads_) thread.join();
  }

  double round() {
    start_.arrive_and_wait();
    done_.arrive_and_wait();
    return mean(times_);
  }
  // Mean processor time of the callers' calls in the last round.
  double cpuMs() const { return mean(cpuTimes_); }

 private:
  static double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  }

  std::barrier<> start_, done_;
  std::vector<double> times_, cpuTimes_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Child processes that spin until they are ended, by their pids, when this
// object goes; each also ends if the benchmark dies first.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        // A session of its own, as another program has: the scheduler then
        // weighs it as such instead of within this benchmark's share.
        setsid();
        for (;;) __asm__ volatile("" ::: "memory");
      }
      if (pid > 0) pids_.push_back(pid);
    }
    // Let the scheduler spread them over the cores before timing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

constexpr int kFactorisationsPerRepetition = 10;

// One call per iteration, timed by its wall time; the mean processor time per
// call goes beside it.
template <class Caller>
void timeCalls(benchmark::State& state, Caller& caller, double (Caller::*call)()) {
  double cpu = 0.0;
  for (auto _ : state) {
    state.SetIterationTime((caller.*call)() * 1e-3);
    cpu += caller.cpuMs();
  }
  state.counters["cpu_ms_per_call"] = cpu / static_cast<double>(state.iterations());
}

void oneCaller(benchmark::State& state, const BenchMatrix* m) {
  Factoriser factoriser(*m);
  factoriser.factorise();
  timeCalls(state, factoriser, &Factoriser::factorise);
}

void concurrentCallers(benchmark::State& state, const BenchMatrix* m, int count) {
  ConcurrentCallers callers(*m, count);
  callers.round();
  timeCalls(state, callers, &ConcurrentCallers::round);
}

void oneCallerAmongBusyProcesses(benchmark::State& state, const BenchMatrix* m, int busy) {
  Factoriser factoriser(*m);
  factoriser.factorise();
  BusyProcesses processes(busy);
  if (processes.size() != static_cast<std::size_t>(busy)) state.SkipWithError("fork failed");
  timeCalls(state, factoriser, &Factoriser::factorise);
}

// A factorisation of m by a Solver and Factorisation kept across calls and a
// solve of 24 right-hand sides, called at the top level or from inside a
// host's parallel region of one thread (as a batch job with
// OMP_NUM_THREADS=1 has); milliseconds.
class RegionSolver {
 public:
  static constexpr int kColumns = 24;

  RegionSolver(const BenchMatrix& m, bool inHostRegion)
      : m_(m), inHostRegion_(inHostRegion), factorisation_(&solver_), B_(m.n, kColumns), X_(m.n, kColumns) {
    for (int r = 0; r < m.n; ++r) {
      for (int j = 0; j < kColumns; ++j)
        B_.data[static_cast<std::size_t>(r) * kColumns + j] = 1.0 + std::sin(0.001 * r + j);
    }
  }

  double solve() {
    const double t0 = nowMs();
    if (inHostRegion_) {
#ifdef _OPENMP
#pragma omp parallel num_threads(1)
#endif
      solveOnce();
    } else {
      solveOnce();
    }
    return nowMs() - t0;
  }

 private:
  void solveOnce() {
    factorisation_.isCholesky = true;
    solver_.solveGeneric(*m_.proto, X_, B_, true, &factorisation_, true, true);
  }

  const BenchMatrix& m_;
  bool inHostRegion_;
  fenmark::Solver solver_{fenmark::Solver::FACT_DEFAULT};
  fenmark::Factorisation factorisation_;
  OvMatrix B_, X_;
};

void regionSolves(benchmark::State& state, const BenchMatrix* m, bool inHostRegion) {
  RegionSolver solver(*m, inHostRegion);
  solver.solve();
  for (auto _ : state) state.SetIterationTime(solver.solve() * 1e-3);
}

// Registers the host-region cases on m; returns the pair of names whose ratio
// is the target.
std::pair<std::string, std::string> registerHostRegionCases(const BenchMatrix* m) {
  const std::string base = "hostregion/" + m->name + "/";
  for (const bool inHostRegion : {false, true}) {
    benchmark::RegisterBenchmark((base + (inHostRegion ? "one_thread_region" : "top_level")).c_str(), regionSolves,
                                 m, inHostRegion)
        ->Iterations(kFactorisationsPerRepetition)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  const std::string suffix = "/iterations:" + std::to_string(kFactorisationsPerRepetition) + "/manual_time";
  return {base + "one_thread_region" + suffix, base + "top_level" + suffix};
}

// Registers the factorisation cases on m; returns the pairs of names whose
// ratios are the targets.
std::vector<std::pair<std::string, std::string>> registerCallerCases(const BenchMatrix* m) {
  const std::string base = "factorise/" + m->name + "/";
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Iterations(kFactorisationsPerRepetition)->Unit(benchmark::kMillisecond)->UseManualTime();
  };
  configure(benchmark::RegisterBenchmark((base + "1_caller").c_str(), oneCaller, m));
  configure(benchmark::RegisterBenchmark((base + "4_callers").c_str(), concurrentCallers, m, 4));
  configure(benchmark::RegisterBenchmark((base + "1_caller_8_busy_processes").c_str(),
                                         oneCallerAmongBusyProcesses, m, 8));
  const std::string suffix = "/iterations:" + std::to_string(kFactorisationsPerRepetition) + "/manual_time";
  return {{base + "4_callers" + suffix, base + "1_caller" + suffix},
          {base + "1_caller_8_busy_processes" + suffix, base + "1_caller" + suffix}};
}

}  // namespace

int main(int argc, char** argv) {
  // Freed blocks stay in the heap, so that no contender pays the first touch
  // of fresh pages for a buffer that another round already touched.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  static const char* const kParallel[] = {"serial", "pthreads", "OpenMP"};
  const int parallel = openblas_get_parallel();
  std::printf("BLAS: %s; %s build, %d threads\n", openblas_get_config(),
              parallel >= 0 && parallel <= 2 ? kParallel[parallel] : "unknown", openblas_get_num_threads());

  const std::string dir = OV_MATRICES_DIR;
  std::vector<std::unique_ptr<BenchMatrix>> spd, unsymmetric;
  for (const char* name : {"bcsstk16", "C9840", "4elt_lap"}) {
    if (auto m = readBenchMatrix(dir, name)) spd.push_back(std::move(m));
  }
  spd.push_back(laplacian3d(46));
  for (const char* name : {"NSR8K", "bayer10", "watt_2"}) {
    if (auto m = readBenchMatrix(dir, name)) unsymmetric.push_back(std::move(m));
  }

  std::vector<Case> cases;
  for (const auto& m : spd) {
    for (int method : {1, 3}) {
      for (bool factorise : {true, false}) {
        for (int k : {1, 50}) {
          cases.push_back({m.get(), true, method, factorise, k,
                           m->name + "/chol" + std::to_string(method) + (factorise ? "/fs" : "/s") + "/k" +
                               std::to_string(k)});
        }
      }
    }
  }
  for (const auto& m : unsymmetric) {
    for (bool factorise : {true, false}) {
      for (int k : {1, 50}) {
        cases.push_back({m.get(), false, 3, factorise, k,
                         m->name + "/lu" + (factorise ? "/fs" : "/s") + "/k" + std::to_string(k)});
      }
    }
  }
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.label.c_str(), [c](benchmark::State& state) { runCase(state, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  std::vector<std::pair<std::string, std::string>> ratios, regionRatios;
  if (!spd.empty() && spd.front()->name == "bcsstk16") {
    ratios = registerCallerCases(spd.front().get());
    regionRatios.push_back(registerHostRegionCases(spd.front().get()));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!outcomes().empty()) printSummary();
  std::printf(
      "\nfactorisation time, medians over repetitions (targets: 4 callers <= 1.5, busy processes <= 2.0)\n");
  for (const auto& [numerator, denominator] : ratios) reporter.printRatio(numerator, denominator);
  std::printf("\nfactorisation and 24-column solve, medians over repetitions (target: host region <= 1.5)\n");
  for (const auto& [numerator, denominator] : regionRatios) reporter.printRatio(numerator, denominator);
  return 0;
}
