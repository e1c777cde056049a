// The assembly matrix of fenmark64: an element list that compresses into
// column-major order, with optional dense storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <vector>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"
#include "sparsesolver/fenmarkexport.h"
#include "sparsesolver/matrixelement.h"

namespace orvane {
class Matrix;
}

class PrettyPrinter;

namespace fenmark {

// An m x n matrix of doubles built up from contributions. In Sparse mode the
// element list is the whole matrix and an index may occur many times (the
// entry is the sum); in Dense mode the matrix owns m x n dense storage and the
// list holds the elements added since the last fold.
//
// Adding to the list checks no index; an element outside m x n is ignored
// wherever elements are written into dense memory (storage, dense copies,
// diagonals, products). Blocks added to dense storage must lie inside it.
//
// Operations declared const may compress the matrix in place: one thread at a
// time, const calls included.
class FENMARK_API ProtoSparse {
 public:
  enum Mode : int32_t { Sparse = 0, Dense = 1 };
  // Any value other than ColumnWise acts as RowWise.
  enum Direction : int32_t { ColumnWise = 0, RowWise = 1 };

  ProtoSparse();
  // Dense when the matrix is a single row or column, Sparse otherwise.
  ProtoSparse(int m, int n);
  ProtoSparse(int m, int n, Mode mode);
  ProtoSparse(const OvMatrix& M, bool transpose);
  ProtoSparse(const ProtoSparse& other);
  ProtoSparse& operator=(const ProtoSparse& other);
  ~ProtoSparse();

  // Assembly. Zero and NaN values are never appended to the list.
  void addElement(int row, int col, double value);
  void addSparseElement(int row, int col, double value);
  // Adds straight into the dense storage, which must exist.
  void addDenseElement(int row, int col, double value);
  void addDenseMatrix(const OvMatrix& M, int row0, int col0, bool transpose);
  void addDenseVector(const OvVector& v, int row0, int col0, Direction direction);

  // Sorts the list column-major, sums equal indices and drops sums below
  // 3.1622776601683795e-154; in Dense mode folds the list into the storage.
  void compress();
  void compact() const;
  void makeDense();
  void makeSparse(bool compress);
  void setMode(Mode mode);
  void setSize(int m, int n);
  void transposeSelf();
  void scalarMultiplication(double x);
  // Empties the matrix, keeping shape, mode and capacities.
  void clear();

  int rows() const;
  int m() const;
  int cols() const;
  int n() const;
  Mode mode() const;

  // Queries and conversions; most compress first.
  long long nz() const;
  bool isCompressed() const;
  bool isDense() const;
  orvane::Matrix* innerDense();
  const orvane::Matrix* innerDense() const;
  const std::vector<MatrixElement>& singleElements() const;
  void getDiagonal(OvVector& d) const;
  int invalidDiagIndex() const;
  bool isValid() const;
  int getInvalidIndex() const;
  bool isCompletelyValid(int& row, int& col) const;
  void getEmptyRowsAndCols(std::vector<int>& rows, std::vector<int>& cols) const;
  bool isEqual(const ProtoSparse& other, double tol) const;
  void toDenseMatrix(OvMatrix& M, bool transpose) const;
  void toDenseVector(OvVector& v) const;
  void toDenseVectorSub(OvVector& v, int start, int count) const;
  // C = A B and y = A x into outputs sized by the caller.
  void multiplyDense(const OvMatrix& B, OvMatrix& C) const;
  void multiplyDense(const OvVector& x, OvVector& y) const;

  // Compressed columns into caller arrays of nz() values and row indices and
  // n + 1 column starts; internal to the library (protosparsecsc.cpp).
  __attribute__((visibility("hidden"))) void elementsToCsc(double* Ax, int* Ai, int* Ap) const;
  __attribute__((visibility("hidden"))) void innerDenseToCsc(double* Ax, int* Ai, int* Ap) const;
  // Room for at least k list elements, in any mode; internal to the library.
  __attribute__((visibility("hidden"))) void reserveList(std::size_t k);

  // Matrix text files: triplets "row,col,value", or 3 x 3 blocks with comments.
  void readFromCsv(const OvString& path);
  void readFromCsv(const OvString& path, bool grow);
  // The same readers on an open file (null reads as a file that did not
  // open) and an open stream; internal to the library (protosparsecsv.cpp).
  __attribute__((visibility("hidden"))) void readTriplets(std::FILE* file);
  __attribute__((visibility("hidden"))) void readBlocks(std::istream& in, bool grow);
  void pprint(PrettyPrinter& printer);

 protected:
  void reserveAndClear(long long k);

  // Compressing may reorder the list and change the storage's contents in
  // any operation, const ones included.
  mutable std::vector<MatrixElement> elements_;
  int32_t m_;
  int32_t n_;
  Mode mode_;
  // Present exactly in Dense mode: m x n, or the empty record when m or n is 0.
  std::unique_ptr<orvane::Matrix> dense_;

 private:
  // Internal to the library, like the conversions above.
  __attribute__((visibility("hidden"))) void compressList() const;
  __attribute__((visibility("hidden"))) void foldPending() const;
  // Adds every list element inside the matrix at (row, col), or at (col, row)
  // with transpose, of row-major data with the given stride.
  __attribute__((visibility("hidden"))) void addElementsTo(double* data, std::size_t stride,
                                                           bool transpose) const;
};

}  // namespace fenmark
