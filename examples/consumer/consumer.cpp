// A program that uses the kit as an installed package: it assembles a small
// symmetric positive definite system with fenmark64, solves it, takes the
// diagonal of its inverse, and loads the plug-in trovex64 with dlopen through
// its C interface. Exit status 0 when every result is right, 1 otherwise.
// Argument: the plug-in's file (default: the one the build recorded).
#include <cmath>
#include <cstdio>

#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"
#include "shared/ovexception.h"
#include "sparsesolver/libraryservices.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"
#include "trovexexample.h"

namespace {

using example::check;

bool near(const OvVector& v, const double* expected) {
  for (std::size_t i = 0; i < v.size; ++i) {
    if (std::fabs(v.data[i] - expected[i]) > 1e-12) return false;
  }
  return true;
}

// fenmark64: A x = b and the diagonal of A^-1 for
//     | 4 1 0 |                  | 6  |
// A = | 1 3 1 |,  x = (1, 2, 3), b = | 10 |,  diag(A^-1) = (5, 8, 11) / 18.
//     | 0 1 2 |                  | 8  |
void solveWithFenmark() {
  fenmark::ProtoSparse A(3, 3);
  const double entries[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) A.addElement(r, c, entries[r][c]);
  }
  A.compress();

  const double bValues[3] = {6, 10, 8};
  OvVector b;
  OvVector x;
  OvVector d;
  OvVector_construct(&b, 3, bValues);
  OvVector_construct(&x, 3, nullptr);
  OvVector_construct(&d, 3, nullptr);

  fenmark::Solver solver;
  solver.solveGeneric(A, x, b, true, nullptr, true);  // sparse Cholesky
  const double xExpected[3] = {1, 2, 3};
  check(near(x, xExpected), "fenmark64 solves A x = b");

  fenmark::partialInverseChol(A, d);
  const double dExpected[3] = {5.0 / 18, 8.0 / 18, 11.0 / 18};
  check(near(d, dExpected), "fenmark64 gives the diagonal of A^-1");

  // Errors arrive as OvException, caught here by its type.
  OvVector tooShort;
  OvVector_construct(&tooShort, 2, nullptr);
  bool caught = false;
  try {
    fenmark::partialInverseChol(A, tooShort);
  } catch (const OvException& e) {
    caught = e.code == 256;
  }
  check(caught, "fenmark64 reports a too short output as OvException");

  const OvVersion version = fenmark::getDllVersion();
  check(version.major == 1 && version.minor == 0 && version.build == 345, "fenmark64 1.0.0 build 345");
}

}  // namespace

int main(int argc, char** argv) {
  solveWithFenmark();
  example::loadTrovex(argc > 1 ? argv[1] : TROVEX_PLUGIN);
  std::printf("%s\n", example::failures == 0 ? "consumer: all results right" : "consumer: WRONG RESULTS");
  return example::failures == 0 ? 0 : 1;
}
