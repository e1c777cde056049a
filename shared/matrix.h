// Dense matrices and vectors of namespace orvane: the types library's records
// with methods, used in place over any OvMatrix or OvVector. fenmark64 exports
// the operations marked OVSHARED_API; trovex64 keeps its copies to itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovtypes/ovmatrix.h"

namespace orvane {

// Where Matrix::findFirstInvalid found an entry; col and row are all ones and
// notFound true when it found none.
struct EntryPosition {
  uint64_t col;
  uint64_t row;
  bool notFound;
};

// An OvMatrix with methods and no state of its own: any OvMatrix (owned, a
// view, fixed inline storage) is used as a Matrix in place through asMatrix.
class Matrix : public OvMatrix {
 public:
  using OvMatrix::OvMatrix;

  double& operator()(std::size_t r, std::size_t c) { return data[r * stride + c]; }
  double operator()(std::size_t r, std::size_t c) const { return data[r * stride + c]; }

  // this = a b; this is sized by the caller and overlaps neither a nor b.
  // From 16 entries of this on the CBLAS product, below it the own kernel.
  OVSHARED_API void setProductOf(const Matrix& a, const Matrix& b);
  OVSHARED_API void setGemmProductOf(const Matrix& a, const Matrix& b);
  OVSHARED_API void setSmallProductOf(const Matrix& a, const Matrix& b);

  // this = source transposed; this is sized by the caller and does not overlap source.
  OVSHARED_API void setTransposeOf(const Matrix& source);
  // Throws OvException when the matrix must be reallocated but may not be.
  OVSHARED_API void setTransposeSelf();
  // Keeps the top-left block; throws OvException for a view or fixed storage.
  OVSHARED_API void changeSize(std::size_t rows, std::size_t cols);
  // this(i, j) = a(i, j) + b(i, j) over this's size.
  OVSHARED_API void setSum(const Matrix& a, const Matrix& b);
  // this(i, j) = (a(i, j) + b(j, i)) * scale over this's size.
  OVSHARED_API void setSumTransposed(const Matrix& a, const Matrix& b, double scale);
  OVSHARED_API int64_t countNonZeros() const;
  OVSHARED_API EntryPosition findFirstInvalid(double tol) const;
};

static_assert(sizeof(Matrix) == sizeof(OvMatrix), "Matrix has no state of its own");

inline Matrix& asMatrix(OvMatrix& m) { return static_cast<Matrix&>(m); }
inline const Matrix& asMatrix(const OvMatrix& m) { return static_cast<const Matrix&>(m); }

// An OvVector with methods and no state of its own.
class Vector : public OvVector {
 public:
  double& operator[](std::size_t i) { return data[i]; }
  double operator[](std::size_t i) const { return data[i]; }

  // this[i] = m(i, i) for i below this's size.
  OVSHARED_API void copyDiagonal(const Matrix& m);
};

static_assert(sizeof(Vector) == sizeof(OvVector), "Vector has no state of its own");

inline Vector& asVector(OvVector& v) { return static_cast<Vector&>(v); }
inline const Vector& asVector(const OvVector& v) { return static_cast<const Vector&>(v); }

// y[i] = fma(alpha, x[i], y[i]) for i below n, in ascending order; the arrays may overlap.
OVSHARED_API void axpy(double* y, const double* x, double alpha, std::size_t n);

}  // namespace orvane
