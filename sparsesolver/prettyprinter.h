// Readable text of matrices, handed piece by piece to a print target that the
// caller supplies.
#pragma once

#include "sparsesolver/fenmarkexport.h"

namespace orvane {
class Matrix;
}

// Implemented by the caller: receives every piece of text with a printf
// format ("%s", "%d", "%s ", "matrix[%d x %d] = ", "[", "]"). The result is
// ignored.
class FENMARK_API PrintTarget {
 public:
  virtual int print(const char* format, ...) = 0;
  virtual ~PrintTarget() = default;
};

// Writes to target; a null target silences every operation.
class FENMARK_API PrettyPrinter {
 public:
  explicit PrettyPrinter(PrintTarget* printTarget = nullptr) : target(printTarget) {}

  PrettyPrinter& operator<<(const char* text);
  PrettyPrinter& operator<<(int value);
  // Printed in single precision with the number text of formatreal.h.
  PrettyPrinter& operator<<(double value);
  // "matrix[r x c] = " and the rows in brackets, each entry followed by a blank.
  PrettyPrinter& operator<<(const orvane::Matrix& matrix);

  PrintTarget* target;
};
