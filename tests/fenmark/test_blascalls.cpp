// The library's calls that reach the BLAS, as a program that links the shared
// library sees them, under whichever OpenBLAS build and OpenMP settings ctest
// gives the run: products that OpenBLAS runs alone are plain calls, larger
// ones still run on the calling thread alone, and a fork while other threads
// are inside any of these calls leaves both the parent and the child able to
// go on. A hang in the parent ends at ctest's timeout; a child that hangs is
// ended by the test and counted.
#include <cblas.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "tests/childprocess.h"
#include "tests/fenmark/solvertesting.h"

extern "C" int openblas_get_parallel(void);

// Every OpenMP region of the process starts in libgomp's GOMP_parallel, and
// this definition in the program comes before libgomp's: it counts the regions
// that the calling thread opens, and their largest team.
namespace {

thread_local int regionsOpened = 0;
thread_local unsigned largestTeamAsked = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data,
                                                                     unsigned numThreads, unsigned flags) {
  using Real = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "GOMP_parallel"));
  ++regionsOpened;
  largestTeamAsked = std::max(largestTeamAsked, numThreads);
  real(fn, data, numThreads, flags);
}

namespace {

using fenmark::ProtoSparse;

struct Shape {
  std::size_t m, depth, n;
  std::size_t volume() const { return m * depth * n; }
};

// Around the largest volume that the library hands to the BLAS as a plain
// call (65536), and past the largest that Debian's OpenBLAS runs alone
// (262144); 4 x 4 and 16 x 16 are the smallest products that reach the BLAS.
constexpr Shape kShapes[] = {{4, 4, 4},    {16, 16, 16}, {40, 40, 40}, {64, 32, 32},
                             {64, 32, 33}, {40, 41, 40}, {65, 64, 64}, {120, 120, 120}};

bool alone(const Shape& s) { return s.volume() <= 65536; }

// Whole-number operands: every sum is exact, so any order gives the same bits.
struct Operands {
  orvane::Matrix a, b, c;
  explicit Operands(const Shape& s) : a(s.m, s.depth), b(s.depth, s.n), c(s.m, s.n) {
    for (std::size_t i = 0; i < s.m; ++i)
      for (std::size_t k = 0; k < s.depth; ++k) a(i, k) = static_cast<double>((i * 7 + k * 3) % 11) - 5.0;
    for (std::size_t k = 0; k < s.depth; ++k)
      for (std::size_t j = 0; j < s.n; ++j) b(k, j) = static_cast<double>((k * 5 + j * 2) % 9) - 4.0;
  }
  bool right() const {
    for (std::size_t i = 0; i < c.rows; ++i) {
      for (std::size_t j = 0; j < c.cols; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < a.cols; ++k) sum += a(i, k) * b(k, j);
        if (c(i, j) != sum) return false;
      }
    }
    return true;
  }
};

// The same product through a plain call of the process's cblas_dgemm.
void plainProduct(orvane::Matrix& c, const orvane::Matrix& a, const orvane::Matrix& b) {
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(a.rows), static_cast<int>(b.cols),
              static_cast<int>(a.cols), 1.0, a.data, static_cast<int>(a.stride), b.data,
              static_cast<int>(b.stride), 0.0, c.data, static_cast<int>(c.stride));
}

std::uint64_t hashOf(const double* values, std::size_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values);
  for (std::size_t i = 0; i < count * sizeof(double); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

std::string shapeName(const Shape& s) {
  return std::to_string(s.m) + "x" + std::to_string(s.depth) + "x" + std::to_string(s.n);
}

// Each product is right, at every setting of the run; a product that the
// library leaves to the BLAS as a plain call opens no region at all, and every
// other one opens regions of one thread in the OpenMP build (the others open
// none). Under OMP_DYNAMIC, OMP_THREAD_LIMIT or OMP_MAX_ACTIVE_LEVELS=0 a
// product that OpenBLAS's OpenMP build split would never finish.
TEST(ProductPath, ProductsAroundTheBoundFinishRightWithTheRegionsTheyNeed) {
  const bool openMpBuild = openblas_get_parallel() == 2;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    Operands ops(shape);
    regionsOpened = 0;
    largestTeamAsked = 0;
    ops.c.setProductOf(ops.a, ops.b);
    EXPECT_TRUE(ops.right());
    if (alone(shape)) {
      EXPECT_EQ(regionsOpened, 0);
    } else if (openMpBuild) {
      EXPECT_GT(regionsOpened, 0);
      EXPECT_EQ(largestTeamAsked, 1u);
    }
  }
}

// Operands whose products round: the library's product has the plain call's
// bits, the small ones and those above the bound.
TEST(ProductPath, ProductsHaveThePlainCallsBits) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    orvane::Matrix a(shape.m, shape.depth), b(shape.depth, shape.n), viaLibrary(shape.m, shape.n),
        plain(shape.m, shape.n);
    for (std::size_t i = 0; i < shape.m; ++i)
      for (std::size_t k = 0; k < shape.depth; ++k) a(i, k) = 1.0 / (1.0 + static_cast<double>(i + 3 * k));
    for (std::size_t k = 0; k < shape.depth; ++k)
      for (std::size_t j = 0; j < shape.n; ++j) b(k, j) = 1.0 / (3.0 + static_cast<double>((k + 5 * j) % 97));
    viaLibrary.setProductOf(a, b);
    // The plain call alone, as the library's calls run: OpenBLAS's OpenMP
    // build splits a larger one for the caller's thread count otherwise.
#pragma omp parallel num_threads(1)
    {
      omp_set_num_threads(1);
      plainProduct(plain, a, b);
    }
    for (std::size_t i = 0; i < shape.m; ++i)
      EXPECT_EQ(std::memcmp(&viaLibrary(i, 0), &plain(i, 0), shape.n * sizeof(double)), 0) << "row " << i;
  }
}

// ---- Callers at once, and forks while they call.

// The hashes of one round of each kind of call that reaches the BLAS: a
// Cholesky factorisation with a solve (the AMD ordering, which draws no random
// numbers), an LU factorisation with a solve, and a product of each kind.
struct Round {
  std::uint64_t cholesky = 0, lu = 0, smallProduct = 0, largeProduct = 0;
  bool operator==(const Round&) const = default;
};

class Calls {
 public:
  Calls()
      : symmetric_(laplacian2d(kGrid).toProtoSparse()),
        unsymmetric_(randomUnsymmetric(2000, 6, 11).toProtoSparse()) {}

  std::uint64_t cholesky() const { return solveHash(symmetric_, true, fenmark::Solver::FACT_SMALL); }
  std::uint64_t lu() const { return solveHash(unsymmetric_, false, fenmark::Solver::FACT_DEFAULT); }

  // A square product.
  static std::uint64_t product(std::size_t order) {
    orvane::Matrix a(order, order), b(order, order), c(order, order);
    fillProductOperands(a, b);
    c.setProductOf(a, b);
    return hashOf(c.data, c.rows * c.stride);
  }

  Round round() const { return Round{cholesky(), lu(), product(16), product(120)}; }

 private:
  // Factorises A and solves for one right-hand side; the hash of x.
  static std::uint64_t solveHash(const ProtoSparse& A, bool cholesky, int method) {
    OvVector x, b;
    OvVector_construct(&x, static_cast<std::size_t>(A.rows()), nullptr);
    OvVector_construct(&b, static_cast<std::size_t>(A.rows()), nullptr);
    for (std::size_t i = 0; i < b.size; ++i) b.data[i] = 1.0 + static_cast<double>(i % 5);
    fenmark::Solver solver(method);
    solver.solveGeneric(A, x, b, cholesky, nullptr, true);
    const std::uint64_t hash = hashOf(x.data, x.size);
    OvVector_destruct(&x);
    OvVector_destruct(&b);
    return hash;
  }

  static constexpr int kGrid = 90;
  ProtoSparse symmetric_, unsymmetric_;
};

// Eight threads make every kind of call at once, over and over: each gets a
// lone caller's bits.
TEST(BlasCalls, SeveralCallersAtOnceGetALoneCallersBits) {
  const Calls calls;
  const Round lone = calls.round();
  const std::uint64_t small4 = Calls::product(4);
  constexpr int kThreads = 8, kRounds = 3;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Small products many times between the other calls.
        for (int p = 0; p < 200 * (t + 1); ++p) {
          if (Calls::product(4) != small4) ++wrong;
        }
        if (!(calls.round() == lone)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A child that has not finished by then hangs.
constexpr int kChildSecondsLimit = 30;

// Waits for the child within the time limit; ends it if it hangs.
enum class ChildEnd { kRight, kWrong, kHung };
ChildEnd awaitChild(pid_t child) {
  const int status = childprocess::waitForChild(child, kChildSecondsLimit);
  if (status == -1) return ChildEnd::kHung;
  return childprocess::exitedWithZero(status) ? ChildEnd::kRight : ChildEnd::kWrong;
}

// Two host threads factorise, solve and multiply in a loop while the main
// thread forks ten times at staggered moments: every child makes each kind
// of call with the parent's bits, and the parent goes on (a fork that stopped
// OpenBLAS's threads in the middle of a call would leave it waiting for
// ever).
TEST(BlasCalls, ChildrenForkedWhileOtherThreadsCallFinishRight) {
  if (!childprocess::kForkWhileThreadsAllocate) {
    GTEST_SKIP()
        << "AddressSanitizer's allocator has no fork handlers: a child forked while another thread is "
           "inside malloc waits for ever on its lock";
  }
  const Calls calls;
  const Round lone = calls.round();
  std::atomic<bool> stop{false};
  std::atomic<int> wrongInParent{0};
  std::thread factorising([&] {
    while (!stop) {
      if (calls.cholesky() != lone.cholesky) ++wrongInParent;
    }
  });
  std::thread solvingAndMultiplying([&] {
    while (!stop) {
      if (calls.lu() != lone.lu) ++wrongInParent;
      for (int p = 0; p < 50; ++p) {
        if (Calls::product(16) != lone.smallProduct) ++wrongInParent;
      }
      if (Calls::product(120) != lone.largeProduct) ++wrongInParent;
    }
  });
  int hung = 0, wrong = 0;
  for (int f = 0; f < 10; ++f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * f % 23));
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      _exit(calls.round() == lone ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    const ChildEnd end = awaitChild(child);
    hung += end == ChildEnd::kHung;
    wrong += end == ChildEnd::kWrong;
  }
  stop = true;
  factorising.join();
  solvingAndMultiplying.join();
  EXPECT_EQ(hung, 0) << "children that hung, of 10";
  EXPECT_EQ(wrong, 0) << "children with wrong results, of 10";
  EXPECT_EQ(wrongInParent.load(), 0);
}

}  // namespace
