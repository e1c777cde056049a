// The CPU masks of a host's threads through the library's calls, under the
// OpenMP binding settings, as a program that links the shared library sees
// them. libgomp reads those settings when it loads, so each setting wants a
// fresh process: every case runs in a child that executes this program anew
// (gtest's thread-safe death-test style) with the setting in its environment
// and a time limit that turns a hang into a failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "tests/fenmark/solvertesting.h"

namespace {

using Cpus = std::vector<int>;

// A host's change of the calling thread's mask, made at the start of the
// outermost OpenMP region the thread opens, which libgomp has just bound.
thread_local const Cpus* maskAtRegionStart = nullptr;

struct Outlined {
  void (*fn)(void*);
  void* data;
  const Cpus* mask;
};

bool setCallingThreadCpus(const Cpus& cpus);

void regionWithChangedMask(void* context) {
  const auto* outlined = static_cast<const Outlined*>(context);
  if (omp_get_thread_num() == 0) setCallingThreadCpus(*outlined->mask);
  outlined->fn(outlined->data);
}

}  // namespace

// Every OpenMP region of the process starts in libgomp's GOMP_parallel, and
// this definition in the program comes before libgomp's.
extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data,
                                                                     unsigned numThreads, unsigned flags) {
  using Real = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "GOMP_parallel"));
  if (maskAtRegionStart == nullptr || omp_get_level() != 0) {
    real(fn, data, numThreads, flags);
    return;
  }
  Outlined outlined{fn, data, maskAtRegionStart};
  maskAtRegionStart = nullptr;
  real(regionWithChangedMask, &outlined, numThreads, flags);
}

namespace {

constexpr unsigned kChildSeconds = 60;
constexpr int kHostThreads = 4;
const char* const kCpusVariable = "OV_HOSTAFFINITY_CPUS";
const char* const kBindingVariables[] = {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY"};

// A CPU set sized for the machine.
struct CpuSet {
  std::size_t count = static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_CONF));
  std::size_t bytes = CPU_ALLOC_SIZE(count);
  std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set{CPU_ALLOC(count), [](cpu_set_t* s) { CPU_FREE(s); }};
  CpuSet() { CPU_ZERO_S(bytes, set.get()); }
};

Cpus callingThreadCpus() {
  CpuSet s;
  if (sched_getaffinity(0, s.bytes, s.set.get()) != 0) return {-1};
  Cpus cpus;
  for (std::size_t cpu = 0; cpu < s.count; ++cpu) {
    if (CPU_ISSET_S(cpu, s.bytes, s.set.get())) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

bool setCallingThreadCpus(const Cpus& cpus) {
  CpuSet s;
  for (const int cpu : cpus) CPU_SET_S(static_cast<std::size_t>(cpu), s.bytes, s.set.get());
  return sched_setaffinity(0, s.bytes, s.set.get()) == 0;
}

std::string text(const Cpus& cpus) {
  std::string t;
  for (const int cpu : cpus) t += (t.empty() ? "" : ",") + std::to_string(cpu);
  return t;
}

Cpus parse(const std::string& t) {
  Cpus cpus;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t end = t.find(',', at);
    if (end == std::string::npos) end = t.size();
    cpus.push_back(std::stoi(t.substr(at, end - at)));
    at = end + 1;
  }
  return cpus;
}

// The host's threads run on the first CPUs (up to 4) that this program may use,
// chosen by the test and handed to its children, whose threads libgomp has
// bound by the time they run.
Cpus hostCpus() {
  if (const char* chosen = std::getenv(kCpusVariable)) return parse(chosen);
  Cpus cpus = callingThreadCpus();
  cpus.resize(std::min<std::size_t>(cpus.size(), kHostThreads));
  setenv(kCpusVariable, text(cpus).c_str(), 1);
  return cpus;
}

// ---- The children's side: a host whose threads call the library.

enum class Call { kFactorise, kSolve, kProduct };

// The inputs of one host thread's calls: a Cholesky factorisation of a 2-D
// Laplacian of order 4900, large enough for CHOLMOD to open regions of its
// own inside the call; a solve of 1 right-hand side with the factors of one of
// order 144; a 64 x 64 product.
class HostCalls {
 public:
  explicit HostCalls(Call call) : call_(call), matrix_(laplacian2d(call == Call::kFactorise ? 70 : 12)) {
    if (call_ == Call::kSolve) factorise();
    if (call_ == Call::kProduct) fillProductOperands(left_, right_);
  }

  // Returns false when the result is wrong.
  bool run() {
    switch (call_) {
      case Call::kFactorise:
        factorise();
        return factorisation_.L != nullptr;
      case Call::kSolve: {
        OvVector x, b;
        OvVector_construct(&x, static_cast<std::size_t>(matrix_.n), nullptr);
        OvVector_construct(&b, static_cast<std::size_t>(matrix_.n), nullptr);
        for (std::size_t i = 0; i < b.size; ++i) b.data[i] = 1.0;
        solver_.solveGeneric(A_, x, b, true, &factorisation_, false);
        const bool right = matrix_.relativeResidual(std::vector<double>(x.data, x.data + x.size),
                                                    std::vector<double>(b.size, 1.0)) < 1e-12;
        OvVector_destruct(&x);
        OvVector_destruct(&b);
        return right;
      }
      case Call::kProduct:
        product_.setGemmProductOf(left_, right_);
        return product_(0, 0) > 0.0;
    }
    return false;
  }

 private:
  void factorise() {
    factorisation_.isCholesky = true;
    solver_.factorise(A_, &factorisation_);
  }

  Call call_;
  TestMatrix matrix_;
  fenmark::ProtoSparse A_ = matrix_.toProtoSparse();
  fenmark::Solver solver_{fenmark::Solver::FACT_SMALL};
  fenmark::Factorisation factorisation_{&solver_};
  orvane::Matrix left_{64, 64}, right_{64, 64}, product_{64, 64};
};

// Collects what went wrong in the host's threads; the child prints it.
class Faults {
 public:
  void add(const std::string& fault) {
    const std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
  }
  // The child's exit code.
  int report() const {
    for (const std::string& fault : faults_) std::fprintf(stderr, "%s\n", fault.c_str());
    return faults_.empty() ? 0 : 1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> faults_;
};

// A child whose setting binds no thread would test nothing.
void startChild(Faults& faults) {
  alarm(kChildSeconds);
  if (omp_get_num_places() == 0) faults.add("the setting gives libgomp no places");
}

// 4 host threads on the host's CPUs, started by the main thread that libgomp
// bound when it loaded, each making the call twice: every thread's mask is
// the host's after each call.
[[noreturn]] void runHostThreads(Call call) {
  Faults faults;
  startChild(faults);
  const Cpus cpus = hostCpus();
  // A solve's factors are made here, so that the solve is each thread's first call.
  std::vector<std::unique_ptr<HostCalls>> calls;
  for (int t = 0; t < kHostThreads; ++t) calls.push_back(std::make_unique<HostCalls>(call));
  std::vector<std::thread> threads;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&, t] {
      if (!setCallingThreadCpus(cpus)) faults.add("cannot set the host's mask");
      for (int round = 1; round <= 2; ++round) {
        if (!calls[static_cast<std::size_t>(t)]->run()) faults.add("wrong result");
        const Cpus after = callingThreadCpus();
        if (after != cpus) {
          faults.add("thread " + std::to_string(t) + ", call " + std::to_string(round) + ": mask " +
                     text(cpus) + " became " + text(after));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::_Exit(faults.report());
}

// Where each thread of a host's team of 3 runs, and on which CPUs.
struct TeamPlacement {
  std::vector<int> places = std::vector<int>(3, -2);
  std::vector<Cpus> masks = std::vector<Cpus>(3);
};

TeamPlacement hostTeam() {
  TeamPlacement team;
#pragma omp parallel num_threads(3)
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    team.places[t] = omp_get_place_num();
    team.masks[t] = callingThreadCpus();
  }
  return team;
}

// A host thread that makes a factorisation, then opens a team of its own,
// against a thread that opens the same team without calling the library.
[[noreturn]] void runHostTeamAfterCall() {
  Faults faults;
  startChild(faults);
  const Cpus cpus = hostCpus();
  HostCalls calls(Call::kFactorise);
  TeamPlacement afterCall, withoutCall;
  std::thread([&] {
    setCallingThreadCpus(cpus);
    if (!calls.run()) faults.add("wrong result");
    if (callingThreadCpus() != cpus) faults.add("the call changed the mask to " + text(callingThreadCpus()));
    afterCall = hostTeam();
  }).join();
  std::thread([&] {
    setCallingThreadCpus(cpus);
    withoutCall = hostTeam();
  }).join();
  if (afterCall.places != withoutCall.places) faults.add("the team's places differ");
  for (std::size_t t = 1; t < 3; ++t) {
    if (afterCall.masks[t] != withoutCall.masks[t]) {
      faults.add("thread " + std::to_string(t) + " of the team runs on " + text(afterCall.masks[t]) +
                 " instead of " + text(withoutCall.masks[t]));
    }
  }
  // libgomp takes the calling thread for placed, and leaves it on its CPUs.
  if (afterCall.masks[0] != cpus) faults.add("the team's first thread runs on " + text(afterCall.masks[0]));
  std::_Exit(faults.report());
}

// A host thread whose mask the host changes while its first call runs, right
// after libgomp bound it: the host's change stays.
[[noreturn]] void runMaskChangedDuringCall() {
  Faults faults;
  startChild(faults);
  const Cpus cpus = hostCpus();
  const Cpus changed(cpus.begin() + 1, cpus.end());
  HostCalls calls(Call::kFactorise);
  std::thread([&] {
    setCallingThreadCpus(cpus);
    maskAtRegionStart = &changed;
    if (!calls.run()) faults.add("wrong result");
    if (maskAtRegionStart != nullptr) faults.add("the call opened no region");
    if (callingThreadCpus() != changed) faults.add("the host's mask became " + text(callingThreadCpus()));
  }).join();
  std::_Exit(faults.report());
}

// ---- The parent's side.

struct Setting {
  const char* name;
  const char* value;  // null: the host's CPUs
};

const Setting kSettings[] = {{"OMP_PROC_BIND", "true"},  {"OMP_PROC_BIND", "spread"},
                             {"OMP_PROC_BIND", "close"}, {"OMP_PROC_BIND", "master"},
                             {"OMP_PLACES", "cores"},    {"GOMP_CPU_AFFINITY", nullptr}};

// The children run with this one binding setting in their environment.
class BindingEnvironment {
 public:
  BindingEnvironment(const Setting& setting, const Cpus& cpus)
      : entry_(std::string(setting.name) + "=" + (setting.value != nullptr ? setting.value : text(cpus))) {
    for (const char* name : kBindingVariables) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv(setting.name, entry_.substr(entry_.find('=') + 1).c_str(), 1);
  }
  ~BindingEnvironment() {
    for (const char* name : kBindingVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  BindingEnvironment(const BindingEnvironment&) = delete;
  BindingEnvironment& operator=(const BindingEnvironment&) = delete;
  // NAME=value
  const std::string& entry() const { return entry_; }

 private:
  std::string entry_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

class HostAffinity : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpus_ = hostCpus();
    if (cpus_.size() < 2) GTEST_SKIP() << "one CPU: no binding can narrow a mask";
  }
  Cpus cpus_;
};

TEST_F(HostAffinity, EachThreadKeepsItsMaskThroughItsCalls) {
  const std::pair<Call, const char*> kCalls[] = {
      {Call::kFactorise, "factorisation"}, {Call::kSolve, "solve"}, {Call::kProduct, "64 x 64 product"}};
  for (const Setting& setting : kSettings) {
    const BindingEnvironment environment(setting, cpus_);
    for (const auto& [call, name] : kCalls) {
      SCOPED_TRACE(environment.entry() + ", " + name);
      EXPECT_EXIT(runHostThreads(call), testing::ExitedWithCode(0), "");
    }
  }
}

TEST_F(HostAffinity, AHostsTeamAfterACallIsPlacedAsWithoutIt) {
  for (const Setting& setting : kSettings) {
    const BindingEnvironment environment(setting, cpus_);
    SCOPED_TRACE(environment.entry());
    EXPECT_EXIT(runHostTeamAfterCall(), testing::ExitedWithCode(0), "");
  }
}

TEST_F(HostAffinity, AMaskThatTheHostChangesDuringACallStays) {
  for (const Setting& setting : kSettings) {
    const BindingEnvironment environment(setting, cpus_);
    SCOPED_TRACE(environment.entry());
    EXPECT_EXIT(runMaskChangedDuringCall(), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
