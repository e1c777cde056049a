// partialInverseChol against the Cholesky factorisation alone (same CHOLMOD
// settings) on the SPD matrices beside the repository and on 2-D Laplacians
// of 10^4, 10^5 and 10^6 rows, for the ratio and the growth with n; and
// partialInverseLU on gr_30_30 and a 10^4-row Laplacian.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cholmod.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/solvermatrices.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/solver.h"
#include "sparsesolver/solverprivate.h"

namespace {

struct Vector : OvVector {
  explicit Vector(std::size_t n) {
    OvVector_construct(this, n, nullptr);
    OvVector_setZero(this);
  }
};

void choleskyFactorisation(benchmark::State& state, const BenchMatrix* m) {
  fenmark::Solver solver(fenmark::Solver::FACT_PI_CHOL);
  cholmod_common* cm = solver.common->cm;
  fenmark::requestSimplicialLLFactor(cm);
  fenmark::Factorisation f(&solver);
  for (auto _ : state) {
    f.isCholesky = true;
    solver.factorise(*m->proto, &f);
  }
  state.counters["n"] = m->n;
  if (f.L != nullptr) {
    const int* colCount = static_cast<const int*>(f.L->nz);
    double nnzL = 0, work = 0;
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

void partialInverseChol(benchmark::State& state, const BenchMatrix* m) {
  Vector d(m->n);
  for (auto _ : state) fenmark::partialInverseChol(*m->proto, d);
  state.counters["n"] = m->n;
}

void partialInverseLU(benchmark::State& state, const BenchMatrix* m) {
  Vector d(m->n);
  for (auto _ : state) fenmark::partialInverseLU(*m->proto, d);
  state.counters["n"] = m->n;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string dir = OV_MATRICES_DIR;
  std::vector<std::unique_ptr<BenchMatrix>> chol;
  for (const char* name : {"bcsstk16", "C9840", "4elt_lap"}) {
    if (auto m = readBenchMatrix(dir, name)) chol.push_back(std::move(m));
  }
  for (int k : {100, 316, 1000}) chol.push_back(laplacian2d(k));
  std::vector<std::unique_ptr<BenchMatrix>> lu;
  if (auto m = readBenchMatrix(dir, "gr_30_30")) lu.push_back(std::move(m));
  lu.push_back(laplacian2d(100));

  std::vector<std::pair<std::string, std::string>> ratios;
  for (const auto& m : chol) {
    const std::string a = "partialInverseChol/" + m->name, b = "choleskyFactorisation/" + m->name;
    benchmark::RegisterBenchmark(a.c_str(), partialInverseChol, m.get())->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(b.c_str(), choleskyFactorisation, m.get())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    ratios.emplace_back(a, b);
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
  return 0;
}
