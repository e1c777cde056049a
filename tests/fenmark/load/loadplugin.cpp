// A host's plug-in that links libfenmark64.so and uses its parallel steps:
// loaded, used and unloaded by the load tests, as a host does with its own
// plug-ins.
#include <cstddef>

#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"

extern "C" int openblas_get_parallel(void);

namespace {

// The five-point Laplacian of a g x g grid, shifted to keep it well away from
// singular.
fenmark::ProtoSparse gridMatrix(int g) {
  const int m = g * g;
  fenmark::ProtoSparse A(m, m, fenmark::ProtoSparse::Sparse);
  for (int i = 0; i < g; ++i) {
    for (int j = 0; j < g; ++j) {
      const int r = i * g + j;
      A.addElement(r, r, 4.5);
      if (i > 0) A.addElement(r, r - g, -1.0);
      if (i + 1 < g) A.addElement(r, r + g, -1.0);
      if (j > 0) A.addElement(r, r - 1, -1.0);
      if (j + 1 < g) A.addElement(r, r + 1, -1.0);
    }
  }
  A.compress();
  return A;
}

}  // namespace

// Fills results with what the use gave and returns how many; see the test.
extern "C" __attribute__((visibility("default"))) int useFenmark(double* results, int capacity) {
  if (capacity < 9) return 0;
  int count = 0;
  results[count++] = openblas_get_parallel();

  // 2,000,000 triplets in scrambled order, each of 500,000 positions of a
  // 1000 x 500 matrix four times: compress sorts them on TBB's pool.
  constexpr int kTriplets = 2000000;
  fenmark::ProtoSparse big(1000, 500, fenmark::ProtoSparse::Sparse);
  for (long long k = 0; k < kTriplets; ++k) {
    const long long p = k * 7919 % kTriplets % 500000;
    big.addElement(static_cast<int>(p % 1000), static_cast<int>(p / 1000), 1.0);
  }
  big.compress();
  results[count++] = static_cast<double>(big.nz());
  OvVector diagonal;
  big.getDiagonal(diagonal);
  double diagonalSum = 0.0;
  for (std::size_t i = 0; i < diagonal.size; ++i) diagonalSum += diagonal.data[i];
  results[count++] = diagonalSum;

  // A Cholesky factorisation and solve, and both partial inverses.
  const fenmark::ProtoSparse A = gridMatrix(30);
  fenmark::Solver solver;
  fenmark::Factorisation factorisation(&solver);
  OvVector b, x;
  OvVector_construct(&b, static_cast<std::size_t>(A.m()), nullptr);
  OvVector_construct(&x, static_cast<std::size_t>(A.m()), nullptr);
  for (std::size_t i = 0; i < b.size; ++i) b.data[i] = 1.0 + static_cast<double>(i % 7);
  solver.solveGeneric(A, x, b, true, &factorisation, true);
  results[count++] = x.data[0];
  results[count++] = x.data[x.size / 2];
  OvVector chol, lu;
  OvVector_construct(&chol, b.size, nullptr);
  OvVector_construct(&lu, b.size, nullptr);
  fenmark::partialInverseChol(A, chol);
  fenmark::partialInverseLU(A, lu);
  results[count++] = chol.data[chol.size / 3];
  results[count++] = lu.data[lu.size / 3];

  // A transpose large enough to split into tasks on TBB's pool.
  orvane::Matrix source(300, 280), transposed(280, 300);
  for (std::size_t i = 0; i < 300 * 280; ++i) source.data[i] = static_cast<double>(i);
  transposed.setTransposeOf(source);
  results[count++] = transposed(279, 299);
  results[count++] = transposed(1, 0);
  return count;
}

// A Cholesky factorisation and solve large enough to spend most of its time in
// the BLAS; returns a checksum of the solution, the same bits on every call.
extern "C" __attribute__((visibility("default"))) double solveGrid() {
  const fenmark::ProtoSparse A = gridMatrix(60);
  fenmark::Solver solver(fenmark::Solver::FACT_SMALL);
  OvVector b, x;
  OvVector_construct(&b, static_cast<std::size_t>(A.m()), nullptr);
  OvVector_construct(&x, static_cast<std::size_t>(A.m()), nullptr);
  for (std::size_t i = 0; i < b.size; ++i) b.data[i] = 1.0 + static_cast<double>(i % 5);
  solver.solveGeneric(A, x, b, true, nullptr, true);
  double checksum = 0.0;
  for (std::size_t i = 0; i < x.size; ++i) checksum += x.data[i] * static_cast<double>(i % 11 + 1);
  OvVector_destruct(&b);
  OvVector_destruct(&x);
  return checksum;
}
