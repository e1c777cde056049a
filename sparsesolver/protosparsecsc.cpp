// ProtoSparse into compressed columns, the form CHOLMOD and UMFPACK take.
#include <cmath>

#include "shared/matrix.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/protosparsedetail.h"

namespace fenmark {

// The list in its current order: a compressed list gives ascending rows in
// each column; an element whose column is lower than an earlier one's lands in
// the highest column started so far. Elements outside the matrix are left out,
// as the fold into dense storage leaves them out, so that no column start is
// written past Ap[n] and no row index points outside the matrix.
void ProtoSparse::elementsToCsc(double* Ax, int* Ai, int* Ap) const {
  int count = 0;
  int last = -1;
  for (const MatrixElement& e : elements_) {
    const int col = e.col();
    if (!detail::inside(e.row(), col, static_cast<std::size_t>(m_), static_cast<std::size_t>(n_))) continue;
    while (last < col) Ap[++last] = count;
    Ax[count] = e.value();
    Ai[count] = e.row();
    ++count;
  }
  for (int j = last + 1; j <= n_; ++j) Ap[j] = count;
}

// Entries of magnitude at most 2^-52, and NaN, stay out. Storage without
// columns writes nothing, not even Ap[0].
void ProtoSparse::innerDenseToCsc(double* Ax, int* Ai, int* Ap) const {
  if (!dense_) return;
  const orvane::Matrix& D = *dense_;
  const int rowCount = static_cast<int>(D.rows);
  const int colCount = static_cast<int>(D.cols);
  if (colCount == 0) return;
  int count = 0;
  int last = -1;
  for (int j = 0; j < colCount; ++j) {
    for (int i = 0; i < rowCount; ++i) {
      const double x = D(i, j);
      if (!(std::fabs(x) > detail::kZeroLimit)) continue;
      if (last < j) {
        for (int k = last + 1; k <= j; ++k) Ap[k] = count;
        last = j;
      }
      Ax[count] = x;
      Ai[count] = i;
      ++count;
    }
  }
  // The trailing column starts, written once rather than after every column:
  // the values are the same.
  for (int k = last + 1; k <= colCount; ++k) Ap[k] = count;
}

}  // namespace fenmark
