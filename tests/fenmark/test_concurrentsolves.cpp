// Several threads factorising and solving at once, each with its own Solver
// (or its own partial-inverse call), on a real matrix whose supernodal
// factorisation leans on the BLAS: every result must be what one call alone
// computes. ctest also runs these under each of Debian's OpenBLAS builds.
#include <cholmod.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/callingthread.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "tests/fenmark/solvertesting.h"

extern "C" int openblas_get_parallel(void);
extern "C" int openblas_get_num_threads(void);

using fenmark::ProtoSparse;

namespace {

constexpr int kThreads = 4;

// An OvVector of n entries, all value; released with its scope.
struct Vec : OvVector {
  explicit Vec(std::size_t n, double value = 0.0) {
    OvVector_construct(this, n, nullptr);
    std::fill(data, data + size, value);
  }
  ~Vec() { OvVector_destruct(this); }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
};

// bcsstk16 (4884 rows, a structural stiffness matrix): CHOLMOD factorises it
// supernodally, with dense BLAS and LAPACK calls on every supernode. Null
// when the matrices beside the repository are absent.
const ProtoSparse* stiffnessMatrix() {
  static const std::unique_ptr<ProtoSparse> matrix = [] {
    const std::filesystem::path file = std::filesystem::path(OV_MATRICES_DIR) / "bcsstk16.csv";
    if (!std::filesystem::exists(file)) return std::unique_ptr<ProtoSparse>();
    auto p = std::make_unique<ProtoSparse>(0, 0, ProtoSparse::Sparse);
    p->readFromCsv(OvString(file.c_str()));
    p->compress();
    return p;
  }();
  return matrix.get();
}

// Runs body(t) on kThreads threads released together.
template <class Body>
void onThreads(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The OpenBLAS build that the process runs on: ctest's run for one build
// names it (OV_BLAS_PARALLEL: 0 serial, 1 pthreads, 2 OpenMP) with the
// directory it put first on the library path (OV_BLAS_DIR); a machine
// without that build skips.
TEST(ConcurrentSolves, RunsOnTheBlasBuildThatTheRunNames) {
  const char* expected = std::getenv("OV_BLAS_PARALLEL");
  if (expected == nullptr) GTEST_SKIP() << "the run names no OpenBLAS build";
  const char* dir = std::getenv("OV_BLAS_DIR");
  if (dir != nullptr && !std::filesystem::exists(dir)) GTEST_SKIP() << dir << " is absent";
  EXPECT_EQ(openblas_get_parallel(), std::atoi(expected));
}

// A region that the work opens runs on this thread alone, and the OpenMP
// build of OpenBLAS sees a thread count of 1, with which it runs a call alone
// instead of splitting it for threads that may never come. Afterwards, also
// after a throw, the host's settings and OpenBLAS's count are as before.
TEST(ConcurrentSolves, CholmodWorkRunsOnTheCallingThreadAlone) {
  const int limit = omp_get_thread_limit();
  const int maxThreads = omp_get_max_threads();
  const int maxLevels = omp_get_max_active_levels();
  const int blasThreads = openblas_get_num_threads();
  int nested = 0;
  int countInside = 0;
  fenmark::detail::onCallingThread([&] {
    countInside = omp_get_max_threads();
#pragma omp parallel num_threads(4)
    {
#pragma omp master
      nested = omp_get_num_threads();
    }
  });
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(countInside, 1);
  const auto unchanged = [&] {
    EXPECT_EQ(omp_get_thread_limit(), limit);
    EXPECT_EQ(omp_get_max_threads(), maxThreads);
    EXPECT_EQ(omp_get_max_active_levels(), maxLevels);
    EXPECT_EQ(openblas_get_num_threads(), blasThreads);
  };
  unchanged();
  EXPECT_THROW(fenmark::detail::onCallingThread([] { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  unchanged();
}

// A random SPD matrix of 300 rows and 20 % density has a supernodal factor
// whose updates OpenBLAS splits for several threads: a lone solve and a lone
// partial inverse finish with the right results.
TEST(ConcurrentSolves, ALoneSupernodalFactorisationFinishes) {
  const TestMatrix m = randomSpd(300, 30, 7);
  const ProtoSparse A = m.toProtoSparse();
  const std::size_t n = static_cast<std::size_t>(m.n);
  {
    fenmark::Solver solver(fenmark::Solver::FACT_SMALL);
    fenmark::Factorisation factorisation(&solver);
    factorisation.isCholesky = true;
    solver.factorise(A, &factorisation);
    ASSERT_NE(factorisation.L, nullptr);
    EXPECT_TRUE(factorisation.L->is_super);
  }
  const std::vector<double> ones(n, 1.0);
  const std::vector<double> rhs = m.multiply(ones);
  Vec b(n), x(n);
  std::copy(rhs.begin(), rhs.end(), b.data);
  fenmark::Solver solver(fenmark::Solver::FACT_SMALL);
  solver.solveGeneric(A, x, b, true, nullptr, true);
  EXPECT_LE(m.relativeResidual(std::vector<double>(x.data, x.data + n), rhs), 1e-14);

  // The diagonal of the inverse by Cholesky against the one by LU.
  Vec chol(n), lu(n);
  fenmark::partialInverseChol(A, chol);
  fenmark::partialInverseLU(A, lu);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_NEAR(chol.data[i], lu.data[i], 1e-12 * std::fabs(lu.data[i])) << i;
}

struct Ordering {
  const char* name;
  int method;
  // Whether every thread's solution must equal a lone call's bit for bit.
  // Nested dissection takes its separators from METIS, which draws from the
  // C library's process-wide random generator: calls at the same time may
  // choose different, equally valid orderings, and their solutions then
  // differ in the last bits. AMD draws nothing.
  bool exact;
};

// Each thread factorises A several times with its own Solver and solves
// A x = A 1; every x must be 1 to within the matrix's conditioning (about
// 1e10 for bcsstk16). A factor computed with corrupted BLAS work buffers is
// off by far more, often with CHOLMOD's "not positive definite" warning.
TEST(ConcurrentSolves, EveryThreadWithItsOwnSolverGetsTheRightSolution) {
  const ProtoSparse* A = stiffnessMatrix();
  if (A == nullptr) GTEST_SKIP() << "bcsstk16.csv is absent";
  const std::size_t n = static_cast<std::size_t>(A->n());
  Vec ones(n, 1.0), b(n);
  A->multiplyDense(ones, b);

  constexpr int kRounds = 4;
  constexpr double kTolerance = 1e-4;
  for (const Ordering& ordering : {Ordering{"nested dissection", fenmark::Solver::FACT_DEFAULT, false},
                                   Ordering{"AMD", fenmark::Solver::FACT_SMALL, true}}) {
    SCOPED_TRACE(ordering.name);
    Vec lone(n);
    {
      fenmark::Solver solver(ordering.method);
      solver.solveGeneric(*A, lone, b, true, nullptr, true);
    }
    std::vector<std::vector<double>> errors(kThreads);
    std::vector<std::vector<bool>> equal(kThreads);
    onThreads([&](int t) {
      fenmark::Solver solver(ordering.method);
      fenmark::Factorisation factorisation(&solver);
      Vec x(n);
      for (int round = 0; round < kRounds; ++round) {
        solver.solveGeneric(*A, x, b, true, &factorisation, true);
        double error = 0.0;
        for (std::size_t i = 0; i < n; ++i) error = std::max(error, std::fabs(x.data[i] - 1.0));
        // NaN counts as wrong.
        errors[t].push_back(std::isnan(error) ? INFINITY : error);
        equal[t].push_back(std::memcmp(x.data, lone.data, n * sizeof(double)) == 0);
      }
      EXPECT_TRUE(factorisation.isCholesky);
    });
    for (int t = 0; t < kThreads; ++t) {
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_LE(errors[t][round], kTolerance) << "max |x - 1|, thread " << t << ", round " << round;
        if (ordering.exact) {
          EXPECT_TRUE(equal[t][round]) << "x differs from a lone call's, thread " << t << ", round " << round;
        }
      }
    }
  }
}

// LU factorisations (UMFPACK's dense fronts go to the BLAS) and dense products
// of the CBLAS size from several threads at once give a lone call's bits.
TEST(ConcurrentSolves, LuSolvesAndDenseProductsFromSeveralThreadsMatchALoneCall) {
  const TestMatrix m = randomUnsymmetric(1500, 8, 11);
  const ProtoSparse A = m.toProtoSparse();
  const std::size_t n = static_cast<std::size_t>(m.n);
  Vec b(n, 1.0), lone(n);
  {
    fenmark::Solver solver(fenmark::Solver::FACT_DEFAULT);
    solver.solveGeneric(A, lone, b, false, nullptr, true);
  }
  constexpr std::size_t kOrder = 160;
  orvane::Matrix left(kOrder, kOrder), right(kOrder, kOrder), loneProduct(kOrder, kOrder);
  fillProductOperands(left, right);
  loneProduct.setProductOf(left, right);

  constexpr int kRounds = 3;
  std::vector<int> wrongSolves(kThreads), wrongProducts(kThreads);
  onThreads([&](int t) {
    fenmark::Solver solver(fenmark::Solver::FACT_DEFAULT);
    Vec x(n);
    orvane::Matrix product(kOrder, kOrder);
    for (int round = 0; round < kRounds; ++round) {
      solver.solveGeneric(A, x, b, false, nullptr, true);
      if (std::memcmp(x.data, lone.data, n * sizeof(double)) != 0) ++wrongSolves[t];
      for (int k = 0; k < 4; ++k) {
        product.setProductOf(left, right);
        for (std::size_t i = 0; i < kOrder; ++i) {
          if (std::memcmp(&product(i, 0), &loneProduct(i, 0), kOrder * sizeof(double)) != 0) {
            ++wrongProducts[t];
            break;
          }
        }
      }
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrongSolves[t], 0) << "thread " << t;
    EXPECT_EQ(wrongProducts[t], 0) << "thread " << t;
  }
}

// partialInverseChol from several threads at once gives the diagonal that one
// call alone gives (to the last bits, which the ordering may change: see
// above).
TEST(ConcurrentSolves, PartialInversesFromSeveralThreadsMatchALoneCall) {
  const ProtoSparse* A = stiffnessMatrix();
  if (A == nullptr) GTEST_SKIP() << "bcsstk16.csv is absent";
  const std::size_t n = static_cast<std::size_t>(A->n());
  Vec lone(n);
  fenmark::partialInverseChol(*A, lone);

  constexpr double kTolerance = 1e-9;
  std::vector<double> differences(kThreads);
  onThreads([&](int t) {
    Vec d(n);
    fenmark::partialInverseChol(*A, d);
    double difference = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double relative = std::fabs(d.data[i] - lone.data[i]) / std::fabs(lone.data[i]);
      difference = std::max(difference, std::isnan(relative) ? INFINITY : relative);
    }
    differences[t] = difference;
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_LE(differences[t], kTolerance) << "largest relative difference from a lone call's d, thread " << t;
  }
}

}  // namespace
