// Internal entry points of the processor-dependent dense kernels, so that each
// path can be chosen explicitly (the public operations pick theirs themselves).
#pragma once

#include <cstddef>

#include "shared/matrix.h"

namespace orvane::detail {

// What the processor and the operating system offer, probed once.
struct CpuFeatures {
  bool sse3;
  // Fused multiply-add instructions usable: the processor has them and AVX, and
  // the operating system saves the vector registers' upper halves.
  bool fma;
};
const CpuFeatures& cpuFeatures();

enum class SmallProductPath { Vector, Scalar };

// The path that Matrix::setSmallProductOf takes for these operands.
SmallProductPath smallProductPath(const Matrix& c, const Matrix& a, const Matrix& b);

// c = a b on the given path; fmaInstructions must be false on a processor
// without them. Every choice gives the same values.
void smallProduct(Matrix& c, const Matrix& a, const Matrix& b, SmallProductPath path, bool fmaInstructions);

// orvane::axpy with the fused multiply-add instructions allowed or not.
void axpy(double* y, const double* x, double alpha, std::size_t n, bool fmaInstructions);

// d = s transposed on the calling thread, tile by tile, without the quadrant
// split; the sizes as for Matrix::setTransposeOf.
void transposeTiled(Matrix& d, const Matrix& s);

}  // namespace orvane::detail
