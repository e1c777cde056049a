// The library's calls that reach the BLAS in hosts with OpenMP settings and
// regions of their own, and in a child after fork, under whichever OpenBLAS
// build the run has: every call finishes with the bits of a plain call, runs
// the OpenMP regions it meets (CHOLMOD's and OpenBLAS's) on the calling thread
// alone, and leaves the host's OpenMP settings and OpenBLAS's thread count as
// they were. Settings that OpenMP reads at start-up, another OpenBLAS build
// and a fork each want a fresh host: the tests run this program again as a
// child in one of its roles, with a time limit that turns a hang into a
// failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "tests/fenmark/solvertesting.h"

extern "C" {
int openblas_get_num_threads(void);
int openblas_get_parallel(void);
}

extern char** environ;

// Every OpenMP parallel region of the process starts in libgomp's
// GOMP_parallel (CHOLMOD and OpenBLAS's OpenMP build call nothing else), and
// this definition in the program comes before libgomp's. A region opened by a
// thread that is inside a counted call of the library, or by a thread of a
// team such a region formed, reports its team's size.
namespace {

thread_local bool insideCountedCall = false;
std::atomic<int> largestTeam{0};
std::atomic<int> countedRegions{0};

struct Outlined {
  void (*fn)(void*);
  void* data;
};

void countedRegion(void* context) {
  const auto* outlined = static_cast<const Outlined*>(context);
  const bool outer = insideCountedCall;
  insideCountedCall = true;
  if (omp_get_thread_num() == 0) {
    const int team = omp_get_num_threads();
    int largest = largestTeam.load();
    while (team > largest && !largestTeam.compare_exchange_weak(largest, team)) {
    }
    ++countedRegions;
  }
  outlined->fn(outlined->data);
  insideCountedCall = outer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data,
                                                                     unsigned numThreads, unsigned flags) {
  using Real = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "GOMP_parallel"));
  if (!insideCountedCall) {
    real(fn, data, numThreads, flags);
    return;
  }
  Outlined outlined{fn, data};
  real(countedRegion, &outlined, numThreads, flags);
}

namespace {

using fenmark::ProtoSparse;

constexpr int kColumns = 24;
// A child that has not finished by then hangs.
constexpr auto kChildTimeLimit = std::chrono::seconds(60);

// Marks the calling thread's library calls for the region count of its scope.
class CountedCall {
 public:
  CountedCall() { insideCountedCall = true; }
  ~CountedCall() { insideCountedCall = false; }
  CountedCall(const CountedCall&) = delete;
  CountedCall& operator=(const CountedCall&) = delete;
};

void resetRegionCount() {
  largestTeam = 0;
  countedRegions = 0;
}

// FNV-1a over the bytes of the values.
std::uint64_t hashOf(const double* values, std::size_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values);
  for (std::size_t i = 0; i < count * sizeof(double); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A compressed matrix read from the files beside the repository; null when
// absent.
std::unique_ptr<ProtoSparse> readMatrix(const char* name) {
  const std::filesystem::path file = std::filesystem::path(OV_MATRICES_DIR) / (std::string(name) + ".csv");
  if (!std::filesystem::exists(file)) return nullptr;
  auto p = std::make_unique<ProtoSparse>(0, 0, ProtoSparse::Sparse);
  p->readFromCsv(OvString(file.c_str()));
  p->compress();
  return p;
}

const ProtoSparse* stiffnessMatrix() {
  static const std::unique_ptr<ProtoSparse> matrix = readMatrix("bcsstk16");
  return matrix.get();
}

const ProtoSparse* unsymmetricMatrix() {
  static const std::unique_ptr<ProtoSparse> matrix = readMatrix("NSR8K");
  return matrix.get();
}

// n x kColumns right-hand sides B = A X0 for a known X0.
struct RightHandSides {
  OvMatrix X0, B;
  explicit RightHandSides(const ProtoSparse& A)
      : X0(static_cast<std::size_t>(A.rows()), kColumns), B(static_cast<std::size_t>(A.rows()), kColumns) {
    for (std::size_t i = 0; i < X0.rows; ++i) {
      for (std::size_t j = 0; j < kColumns; ++j) X0.data[i * X0.stride + j] = 1.0 + 0.125 * ((i + j) % 7);
    }
    A.multiplyDense(X0, B);
  }
};

double largestDifference(const OvMatrix& X, const OvMatrix& X0) {
  double largest = 0.0;
  for (std::size_t i = 0; i < X.rows; ++i) {
    for (std::size_t j = 0; j < X.cols; ++j) {
      const double d = std::fabs(X.data[i * X.stride + j] - X0.data[i * X0.stride + j]);
      largest = std::max(largest, std::isnan(d) ? INFINITY : d);
    }
  }
  return largest;
}

// The host's OpenMP settings and OpenBLAS's thread count, as the calling
// thread sees them.
struct HostSettings {
  int maxThreads = omp_get_max_threads();
  int dynamic = omp_get_dynamic();
  int threadLimit = omp_get_thread_limit();
  int maxActiveLevels = omp_get_max_active_levels();
  int blasThreads = openblas_get_num_threads();
  bool operator==(const HostSettings&) const = default;
};

// A Cholesky factorisation of bcsstk16 with the AMD ordering, which draws no
// random numbers, and a solve of 24 right-hand sides; the hash of X.
std::uint64_t choleskySolveHash(const ProtoSparse& A, const RightHandSides& rhs) {
  OvMatrix X(rhs.B.rows, kColumns);
  fenmark::Solver solver(fenmark::Solver::FACT_SMALL);
  solver.solveGeneric(A, X, rhs.B, true, nullptr, true, true);
  return hashOf(X.data, X.rows * X.stride);
}

// A 300 x 300 product, large enough for OpenBLAS to split.
std::uint64_t productHash() {
  constexpr std::size_t kOrder = 300;
  orvane::Matrix left(kOrder, kOrder), right(kOrder, kOrder), product(kOrder, kOrder);
  fillProductOperands(left, right);
  product.setProductOf(left, right);
  return hashOf(product.data, kOrder * product.stride);
}

// ---- Roles of the child processes; each prints "key value" lines.

// The calls that reach the BLAS, one after another: a Cholesky factorisation
// of bcsstk16 with a 24-column solve, a 1-column solve with FACT_BIG, an LU
// 24-column solve of NSR8K, partialInverseChol of bcsstk16 and a dense
// product.
int runSequence() {
  const ProtoSparse* A = stiffnessMatrix();
  const ProtoSparse* U = unsymmetricMatrix();
  if (A == nullptr || U == nullptr) return 2;
  const RightHandSides rhs(*A), unsymmetricRhs(*U);
  const HostSettings before;
  std::map<std::string, std::string> out;
  int wrong = 0;
  {
    const CountedCall counted;
    OvMatrix X(rhs.B.rows, kColumns);
    fenmark::Solver solver(fenmark::Solver::FACT_SMALL);
    solver.solveGeneric(*A, X, rhs.B, true, nullptr, true, true);
    out["cholesky24"] = hex(hashOf(X.data, X.rows * X.stride));
    // bcsstk16's condition number is about 1e10.
    if (!(largestDifference(X, rhs.X0) <= 1e-4)) ++wrong;

    OvVector x, b;
    OvVector_construct(&x, rhs.B.rows, nullptr);
    OvVector_construct(&b, rhs.B.rows, nullptr);
    for (std::size_t i = 0; i < b.size; ++i) b.data[i] = rhs.B.data[i * rhs.B.stride];
    fenmark::Solver big(fenmark::Solver::FACT_BIG);
    big.solveGeneric(*A, x, b, true, nullptr, true);
    out["big1"] = hex(hashOf(x.data, x.size));
    for (std::size_t i = 0; i < x.size; ++i) {
      if (!(std::fabs(x.data[i] - rhs.X0.data[i * rhs.X0.stride]) <= 1e-4)) {
        ++wrong;
        break;
      }
    }

    OvMatrix Y(unsymmetricRhs.B.rows, kColumns);
    fenmark::Solver lu(fenmark::Solver::FACT_DEFAULT);
    lu.solveGeneric(*U, Y, unsymmetricRhs.B, false, nullptr, true, true);
    out["lu24"] = hex(hashOf(Y.data, Y.rows * Y.stride));
    if (!(largestDifference(Y, unsymmetricRhs.X0) <= 1e-6)) ++wrong;

    fenmark::partialInverseChol(*A, x);
    out["partialinverse"] = hex(hashOf(x.data, x.size));
    for (std::size_t i = 0; i < x.size; ++i) {
      if (!(x.data[i] > 0.0 && std::isfinite(x.data[i]))) {
        ++wrong;
        break;
      }
    }
    out["product"] = hex(productHash());
    OvVector_destruct(&x);
    OvVector_destruct(&b);
  }
  const HostSettings after;
  out["wrong"] = std::to_string(wrong);
  out["largest-team"] = std::to_string(largestTeam.load());
  out["regions"] = std::to_string(countedRegions.load());
  out["settings-kept"] = before == after ? "1" : "0";
  out["blas-build"] = std::to_string(openblas_get_parallel());
  for (const auto& [key, value] : out) std::printf("%s %s\n", key.c_str(), value.c_str());
  return 0;
}

// Factorises and solves, forks, and does the same in the child, which must
// finish with the same bits.
int runFork() {
  const ProtoSparse* A = stiffnessMatrix();
  if (A == nullptr) return 2;
  const RightHandSides rhs(*A);
  const std::uint64_t before = choleskySolveHash(*A, rhs);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    _exit(choleskySolveHash(*A, rhs) == before ? 0 : 1);
  }
  if (child < 0) return 2;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit - std::chrono::seconds(10);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::printf("fork-child hung\n");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("fork-child %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "right" : "wrong");
  return 0;
}

// ---- The parent's side.

struct ChildRun {
  bool finished = false;
  int exitCode = -1;
  std::map<std::string, std::string> values;
  std::string output;
  // The value that the child printed for key; empty when it printed none.
  std::string operator[](const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  }
};

// Runs this program in a role, with the environment's variables changed as
// given; a child that takes longer than the limit is ended.
ChildRun runChild(const char* role, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool changed =
        name == "OV_BLASTHREADS_ROLE" ||
        std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (!changed) entries.push_back(entry);
  }
  entries.push_back(std::string("OV_BLASTHREADS_ROLE=") + role);
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ChildRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  bool open = true;
  while (open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else {
      open = false;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  if (open) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  waitpid(pid, &status, 0);
  run.finished = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.output);
  std::string key, value;
  while (lines >> key >> value) run.values[key] = value;
  return run;
}

const char* const kHashes[] = {"cholesky24", "big1", "lu24", "partialinverse", "product"};

bool matricesPresent() { return stiffnessMatrix() != nullptr && unsymmetricMatrix() != nullptr; }

// Each setting that made OpenBLAS's OpenMP build wait forever, and the
// defaults: the sequence finishes, right and with the defaults' bits, every
// region it meets has one thread (a thread limit of 1 included), and the
// host's settings and OpenBLAS's count are as before.
TEST(BlasThreads, TheSequenceFinishesUnderTheHostsOpenMpSettings) {
  if (!matricesPresent()) GTEST_SKIP() << "bcsstk16.csv or NSR8K.csv is absent";
  const ChildRun plain = runChild("sequence", {});
  ASSERT_TRUE(plain.finished) << "hung at the defaults";
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain["wrong"], "0") << plain.output;
  const std::pair<std::string, std::string> kSettings[] = {{"OMP_DYNAMIC", "true"},
                                                           {"OMP_THREAD_LIMIT", "1"},
                                                           {"OMP_THREAD_LIMIT", "2"},
                                                           {"OMP_THREAD_LIMIT", "3"},
                                                           {"OMP_MAX_ACTIVE_LEVELS", "0"}};
  std::vector<std::pair<std::string, ChildRun>> runs{{"defaults", plain}};
  for (const auto& setting : kSettings)
    runs.emplace_back(setting.first + "=" + setting.second, runChild("sequence", {setting}));
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    if (!run.finished || run.exitCode != 0) {
      ADD_FAILURE() << (run.finished ? "failed\n" + run.output : "hung");
      continue;
    }
    EXPECT_EQ(run["wrong"], "0") << run.output;
    EXPECT_EQ(run["largest-team"], "1") << run.output;
    EXPECT_NE(run["regions"], "0") << run.output;
    EXPECT_EQ(run["settings-kept"], "1") << run.output;
    for (const char* hash : kHashes) EXPECT_EQ(run[hash], plain[hash]) << hash;
  }
}

// The three OpenBLAS builds each run the BLAS alone in the library's calls,
// and so give the same bits.
TEST(BlasThreads, TheThreeBuildsGiveTheSameBits) {
  if (!matricesPresent()) GTEST_SKIP() << "bcsstk16.csv or NSR8K.csv is absent";
  const std::pair<const char*, const char*> kBuilds[] = {{"serial", "0"}, {"pthread", "1"}, {"openmp", "2"}};
  std::vector<std::pair<std::string, ChildRun>> runs;
  for (const auto& [build, parallel] : kBuilds) {
    const std::string dir = std::string("/usr/lib/x86_64-linux-gnu/openblas-") + build;
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << dir << " is absent";
    runs.emplace_back(build, runChild("sequence", {{"LD_LIBRARY_PATH", dir}}));
    const ChildRun& run = runs.back().second;
    ASSERT_TRUE(run.finished) << build << " hung";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run["blas-build"], parallel) << build;
    EXPECT_EQ(run["wrong"], "0") << build << "\n" << run.output;
  }
  for (const auto& [build, run] : runs) {
    for (const char* hash : kHashes) EXPECT_EQ(run[hash], runs.front().second[hash]) << build << " " << hash;
  }
}

// A host that used the library and then forks: the child's factorisation
// finishes with the parent's bits.
TEST(BlasThreads, AChildAfterForkFinishes) {
  if (stiffnessMatrix() == nullptr) GTEST_SKIP() << "bcsstk16.csv is absent";
  const ChildRun run = runChild("fork", {});
  ASSERT_TRUE(run.finished) << "hung";
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run["fork-child"], "right") << run.output;
}

// A host's region of one thread, in each of its forms: the library's regions
// inside it get the calling thread alone, as at the top level, with the top
// level's bits, and the host's settings inside its region stay as they were.
TEST(BlasThreads, AHostRegionOfOneThreadKeepsTheLibrarysRegionsOnTheCallingThread) {
  const ProtoSparse* A = stiffnessMatrix();
  if (A == nullptr) GTEST_SKIP() << "bcsstk16.csv is absent";
  const RightHandSides rhs(*A);
  const auto call = [&] { return std::make_pair(choleskySolveHash(*A, rhs), productHash()); };
  resetRegionCount();
  std::pair<std::uint64_t, std::uint64_t> topLevel;
  {
    const CountedCall counted;
    topLevel = call();
  }
  EXPECT_EQ(largestTeam.load(), 1);
  ASSERT_GT(countedRegions.load(), 0);

  enum Form { kNumThreads1, kFalseIf, kCountOf1 };
  const std::pair<Form, const char*> kForms[] = {
      {kNumThreads1, "num_threads(1)"}, {kFalseIf, "if(false)"}, {kCountOf1, "OMP_NUM_THREADS=1"}};
  for (const auto& [form, name] : kForms) {
    SCOPED_TRACE(name);
    resetRegionCount();
    std::pair<std::uint64_t, std::uint64_t> inside;
    bool settingsKept = false;
    int team = 0;
    const auto body = [&] {
      team = omp_get_num_threads();
      const HostSettings before;
      {
        const CountedCall counted;
        inside = call();
      }
      settingsKept = before == HostSettings();
    };
    const int count = omp_get_max_threads();
    volatile bool parallel = false;
    switch (form) {
      case kNumThreads1:
#pragma omp parallel num_threads(1)
        body();
        break;
      case kFalseIf:
#pragma omp parallel if (parallel)
        body();
        break;
      case kCountOf1:
        omp_set_num_threads(1);
#pragma omp parallel
        body();
        omp_set_num_threads(count);
        break;
    }
    EXPECT_EQ(team, 1);
    EXPECT_EQ(largestTeam.load(), 1);
    EXPECT_GT(countedRegions.load(), 0);
    EXPECT_TRUE(settingsKept);
    EXPECT_EQ(inside, topLevel);
  }
}

// A host team of 8, each thread factorising and solving: the top level's bits
// in every thread, and the library's regions on each calling thread alone.
TEST(BlasThreads, EachThreadOfAHostTeamGetsTheTopLevelsBits) {
  const ProtoSparse* A = stiffnessMatrix();
  if (A == nullptr) GTEST_SKIP() << "bcsstk16.csv is absent";
  const RightHandSides rhs(*A);
  const std::uint64_t topLevel = choleskySolveHash(*A, rhs);
  constexpr int kTeam = 8;
  std::vector<std::uint64_t> hashes(kTeam);
  int team = 0;
  resetRegionCount();
#pragma omp parallel num_threads(kTeam)
  {
#pragma omp master
    team = omp_get_num_threads();
    const CountedCall counted;
    hashes[static_cast<std::size_t>(omp_get_thread_num())] = choleskySolveHash(*A, rhs);
  }
  if (team != kTeam) GTEST_SKIP() << "the host's settings gave a team of " << team;
  EXPECT_EQ(largestTeam.load(), 1);
  for (int t = 0; t < kTeam; ++t) EXPECT_EQ(hex(hashes[t]), hex(topLevel)) << "thread " << t;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv("OV_BLASTHREADS_ROLE")) {
    // A child ends with the test that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::strcmp(role, "sequence") == 0) return runSequence();
    if (std::strcmp(role, "fork") == 0) return runFork();
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
