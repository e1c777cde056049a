// partialInverseChol against the Cholesky factorisation alone (same CHOLMOD
// settings) on the SPD matrices beside the repository and on 2-D Laplacians
// of 10^4 and 10^5 rows (and 10^6 with --large), for the ratio and the growth
// with n; the selected-inverse recurrence alone and the substitutions of
// partialInverseSqrt on both fused multiply-add paths; and partialInverseLU
// on gr_30_30 and a 10^4-row Laplacian.
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/solvermatrices.h"
#include "shared/densekernels.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/partialinversekernels.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"

namespace {

using fenmark::detail::FmaPath;

// An OvVector of n entries set to zero, which serves as the diagonal output d of the partial
// inverses; every iteration writes into the same one.
struct Vector : OvVector {
  explicit Vector(std::size_t n) {
    OvVector_construct(this, n, nullptr);
    OvVector_setZero(this);
  }
};

// Each iteration factorises the same matrix again into the one Factorisation f, so the time is
// that of the factorisation alone, with no partial inverse after it.
void choleskyFactorisation(benchmark::State& state, const BenchMatrix* m) {
  fenmark::Solver solver(fenmark::Solver::FACT_PI_CHOL);
  cholmod_common* cm = solver.common->cm;
  fenmark::requestSimplicialLLFactor(cm);
  fenmark::Factorisation f(&solver);
  for (auto _ : state) {
    // Set before every call, as Factor does once, so that each call asks for a Cholesky factor.
    f.isCholesky = true;
    solver.factorise(*m->proto, &f);
  }
  state.counters["n"] = m->n;
  // The counters come from the last iteration's factor; when f.L is null, only n is reported.
  if (f.L != nullptr) {
    const int* colCount = static_cast<const int*>(f.L->nz);
    double nnzL = 0, work = 0;
    // Example: column counts 3, 2 and 1 give nnzL = 6 and work = 9 + 4 + 1 = 14.
    for (std::size_t j = 0; j < f.L->n; ++j) {
      nnzL += colCount[j];
      work += static_cast<double>(colCount[j]) * colCount[j];
    }
    state.counters["nnzL"] = nnzL;
    // Sum of squared column counts: the multiply-adds of the factorisation
    // and, within a constant, of the selected-inverse recurrence.
    state.counters["work"] = work;
  }
}

// The call takes the assembled matrix, not a factor, so each timed iteration includes whatever
// factorisation partialInverseChol does itself; the ratio against choleskyFactorisation shows what
// the inverse adds.
void partialInverseChol(benchmark::State& state, const BenchMatrix* m) {
  Vector d(m->n);
  for (auto _ : state) fenmark::partialInverseChol(*m->proto, d);
  state.counters["n"] = m->n;
}

// Registered with Iterations(1) in main, so one call is timed per repetition.
void partialInverseLU(benchmark::State& state, const BenchMatrix* m) {
  Vector d(m->n);
  for (auto _ : state) fenmark::partialInverseLU(*m->proto, d);
  state.counters["n"] = m->n;
}

// The factor that partialInverseChol works on, made once, as compressed columns.
struct Factor {
  // The factorisation and conversion run here, before any benchmark starts, so recurrence times
  // the selected-inverse step alone; view borrows the x, i and p arrays of sparse and owns none of
  // them.
  explicit Factor(const BenchMatrix& m) : solver(fenmark::Solver::FACT_PI_CHOL), factorisation(&solver) {
    cholmod_common* cm = solver.common->cm;
    fenmark::requestSimplicialLLFactor(cm);
    factorisation.isCholesky = true;
    solver.factorise(*m.proto, &factorisation);
    sparse = cholmod_factor_to_sparse(factorisation.L, cm);
    view = std::make_unique<fenmark::detail::SparseMatrix>(
        static_cast<int>(sparse->nrow), static_cast<int>(sparse->ncol), static_cast<int>(sparse->nzmax),
        static_cast<double*>(sparse->x), static_cast<int*>(sparse->i), static_cast<int*>(sparse->p));
  }
  // The destructor body runs before the members are destroyed, so solver, and with it the
  // cholmod_common that allocated sparse, is still alive here. Copying is deleted because a copy
  // would free the same sparse a second time.
  ~Factor() { cholmod_free_sparse(&sparse, solver.common->cm); }
  Factor(const Factor&) = delete;
  Factor& operator=(const Factor&) = delete;

  fenmark::Solver solver;
  fenmark::Factorisation factorisation;
  cholmod_sparse* sparse = nullptr;
  std::unique_ptr<fenmark::detail::SparseMatrix> view;
};

void recurrence(benchmark::State& state, const Factor* f, FmaPath path) {
  const fenmark::detail::SparseMatrix& L = *f->view;
  // L.jc[L.cols] is the end of the last column, the count of stored entries, so z has one slot per
  // entry of L.
  std::vector<double> z(static_cast<std::size_t>(L.jc[L.cols]));
  for (auto _ : state) {
    fenmark::detail::selectedInverseUnpermuted(L, z.data(), path);
    benchmark::DoNotOptimize(z.data());
  }
}

// A well-conditioned upper triangle R and its transpose.
struct SquareRoot {
  // The generator is seeded with n, so each size gets the same values on every run.
  explicit SquareRoot(std::size_t n) : R(n, n), Lt(n, n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
      // Entries below the diagonal are zero; the diagonal's first draw is overwritten on the next
      // line with a value in [1, 3), larger than any off-diagonal entry in magnitude.
      for (std::size_t j = 0; j < n; ++j) R.data[i * R.stride + j] = j < i ? 0.0 : value(rng);
      R.data[i * R.stride + i] = 2.0 + value(rng);
    }
    // Lt[i][j] = R[j][i], so Lt is lower triangular.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) Lt.data[i * Lt.stride + j] = R.data[j * R.stride + i];
    }
  }
  OvMatrix R, Lt;
};

void sqrtSubstitutions(benchmark::State& state, const SquareRoot* s, FmaPath path) {
  std::vector<double> d(s->R.rows);
  for (auto _ : state) {
    fenmark::detail::sqrtInverseDiagonal(s->R, s->Lt, d.data(), d.size(), path);
    benchmark::DoNotOptimize(d.data());
  }
}

const char* pathName(FmaPath path) { return path == FmaPath::Portable ? "portable" : "instructions"; }

}  // namespace

int main(int argc, char** argv) {
  // With glibc, blocks up to 32 MiB come from the heap rather than mmap, and freed memory is
  // trimmed only above 1 GiB, so repeated iterations reuse pages instead of mapping and returning
  // them each time.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // --large adds the 10^6-row Laplacian (a minute or more per repetition).
  bool large = false;
  int kept = 1;
  // --large is removed so that benchmark::Initialize sees only the remaining arguments; e.g.
  // {prog, --large, -x} becomes {prog, -x} with argc 2.
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--large") == 0) {
      large = true;
    } else {
      argv[kept++] = argv[a];
    }
  }
  argc = kept;

  const std::string dir = OV_MATRICES_DIR;
  std::vector<std::unique_ptr<BenchMatrix>> chol;
  for (const char* name : {"bcsstk16", "C9840", "4elt_lap"}) {
    // A matrix that readBenchMatrix does not return is left out, and so are its benchmarks and
    // ratios.
    if (auto m = readBenchMatrix(dir, name)) chol.push_back(std::move(m));
  }
  // laplacian2d(k) has k * k rows: 100 gives 10^4 and 316 gives 99856.
  for (int k : {100, 316}) chol.push_back(laplacian2d(k));
  if (large) chol.push_back(laplacian2d(1000));
  std::vector<std::unique_ptr<BenchMatrix>> lu;
  if (auto m = readBenchMatrix(dir, "gr_30_30")) lu.push_back(std::move(m));
  lu.push_back(laplacian2d(100));

  // The portable path is timed on every processor; the instruction path only where
  // availableFmaPath reports it.
  std::vector<FmaPath> paths = {FmaPath::Portable};
  if (fenmark::detail::availableFmaPath() == FmaPath::Instructions) paths.push_back(FmaPath::Instructions);

  std::vector<std::pair<std::string, std::string>> ratios, pathRatios;
  std::vector<std::unique_ptr<Factor>> factors;
  for (const auto& m : chol) {
    const std::string a = "partialInverseChol/" + m->name, b = "choleskyFactorisation/" + m->name;
    benchmark::RegisterBenchmark(a.c_str(), partialInverseChol, m.get())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(b.c_str(), choleskyFactorisation, m.get())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    ratios.emplace_back(a, b);
  }
  for (const auto& m : chol) {
    // The bound keeps 99856 rows and drops the 10^6-row Laplacian. Each Factor is built here,
    // untimed, and factors keeps it alive while the registered benchmarks hold raw pointers to it.
    if (m->n > 100000) continue;
    factors.push_back(std::make_unique<Factor>(*m));
    std::vector<std::string> names;
    for (FmaPath path : paths) {
      names.push_back("recurrence/" + m->name + "/" + pathName(path));
      benchmark::RegisterBenchmark(names.back().c_str(), recurrence, factors.back().get(), path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // Two names means both paths were registered; the pair is instructions over portable.
    if (names.size() == 2) pathRatios.emplace_back(names[1], names[0]);
  }
  std::vector<std::unique_ptr<SquareRoot>> roots;
  for (std::size_t n : {100, 400}) {
    roots.push_back(std::make_unique<SquareRoot>(n));
    std::vector<std::string> names;
    for (FmaPath path : paths) {
      names.push_back("sqrtSubstitutions/" + std::to_string(n) + "/" + pathName(path));
      benchmark::RegisterBenchmark(names.back().c_str(), sqrtSubstitutions, roots.back().get(), path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    if (names.size() == 2) pathRatios.emplace_back(names[1], names[0]);
  }
  for (const auto& m : lu) {
    const std::string a = "partialInverseLU/" + m->name;
    benchmark::RegisterBenchmark(a.c_str(), partialInverseLU, m.get())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\npartial inverse / factorisation alone\n");
  for (const auto& [a, b] : ratios) reporter.printRatio(a + "/real_time", b + "/real_time");
  std::printf("\nfused multiply-add instructions in lanes / std::fma one sum at a time\n");
  for (const auto& [a, b] : pathRatios) reporter.printRatio(a + "/real_time", b + "/real_time");

  // The targets, on the ratios above.
  struct Target {
    const char* matrix;
    double limit;
  };
  std::printf("\ntargets\n");
  // The lap2d_1000000 target exists only with --large; each target is printed only when both of
  // its medians are positive.
  for (const Target& t : {Target{"bcsstk16", 3.0}, Target{"4elt_lap", 1.5}, Target{"lap2d_1000000", 2.0}}) {
    const double top = reporter.median(std::string("partialInverseChol/") + t.matrix + "/real_time");
    const double bottom = reporter.median(std::string("choleskyFactorisation/") + t.matrix + "/real_time");
    if (top > 0.0 && bottom > 0.0) {
      std::printf("partialInverseChol/%s <= %.1fx the factorisation: %.3f, %s\n", t.matrix, t.limit,
                  top / bottom, top / bottom <= t.limit ? "met" : "MISSED");
    }
  }
  return 0;
}
