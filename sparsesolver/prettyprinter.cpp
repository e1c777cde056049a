// Pretty printing: the number text of formatReal, PrettyPrinter and
// ProtoSparse::pprint.
#include "sparsesolver/prettyprinter.h"

#include <cmath>
#include <cstdio>

#include "shared/matrix.h"
#include "sparsesolver/formatreal.h"
#include "sparsesolver/protosparse.h"

namespace {

// Longer than the longest text formatReal writes ("-10.000000E-18" and its zero).
constexpr int kNumberBuffer = 64;

}  // namespace

char* formatReal(float x, char* buffer) {
  if (std::isnan(x)) {
    std::sprintf(buffer, "nan");
    return buffer;
  }
  if (std::fabs(static_cast<double>(x)) < 1e-18) x = 0.0f;
  const float magnitude = std::fabs(x);
  if (magnitude >= 1.0f && magnitude < 10000000.0f) {
    // Integers print without a fraction; the ratio test keeps values that
    // merely round to an integer in the exponent form.
    const double rounded = std::floor(static_cast<double>(x) + 0.5);
    if (std::fabs(rounded / static_cast<double>(x) - 1.0) < 1e-7) {
      std::sprintf(buffer, "%d", static_cast<int>(rounded));
      return buffer;
    }
  }
  if (x == 0.0f) {
    std::sprintf(buffer, "0");
    return buffer;
  }
  const char* sign = x < 0.0f ? "-" : "";
  if (magnitude >= 1e35f) {
    std::sprintf(buffer, "%sinf", sign);
    return buffer;
  }
  // Mantissa and exponent in single precision, so the digits are those of
  // the float; a last digit of 9 rounds up, which can make the mantissa 10.
  float b = magnitude;
  int e = 0;
  while (b >= 10.0f) {
    b = b * 0.1f;
    ++e;
  }
  while (b < 1.0f) {
    b = b * 10.0f;
    --e;
  }
  int d = static_cast<int>(b);
  int f = static_cast<int>((b - static_cast<float>(d)) * 1000000.0f);
  if (f % 10 == 9) {
    ++f;
    if (f == 1000000) {
      f = 0;
      ++d;
    }
  }
  std::sprintf(buffer, "%s%d.%06dE%d", sign, d, f, e);
  return buffer;
}

PrettyPrinter& PrettyPrinter::operator<<(const char* text) {
  if (target != nullptr) target->print("%s", text);
  return *this;
}

PrettyPrinter& PrettyPrinter::operator<<(int value) {
  if (target != nullptr) target->print("%d", value);
  return *this;
}

PrettyPrinter& PrettyPrinter::operator<<(double value) {
  if (target != nullptr) {
    char buffer[kNumberBuffer];
    target->print("%s", formatReal(static_cast<float>(value), buffer));
  }
  return *this;
}

PrettyPrinter& PrettyPrinter::operator<<(const orvane::Matrix& matrix) {
  if (target == nullptr) return *this;
  target->print("matrix[%d x %d] = ", static_cast<int>(matrix.rows), static_cast<int>(matrix.cols));
  target->print("[");
  char buffer[kNumberBuffer];
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    target->print("[");
    for (std::size_t c = 0; c < matrix.cols; ++c) {
      target->print("%s ", formatReal(static_cast<float>(matrix(r, c)), buffer));
    }
    target->print("]");
  }
  target->print("]");
  return *this;
}

namespace fenmark {

void ProtoSparse::pprint(PrettyPrinter& printer) {
  if (mode_ == Sparse) {
    printer << "ProtoSparse (Sparse mode)"
            << " m = " << m_ << " n = " << n_ << " values = [";
    for (const MatrixElement& e : elements_)
      printer << "(" << e.row() << "," << e.col() << ")=" << e.value() << "\t";
    printer << "]\n";
  } else if (mode_ == Dense) {
    printer << "ProtoSparse (Dense mode)"
            << " m = " << m_ << " n = " << n_ << " values = " << *dense_ << "\n";
  } else {
    printer << "ProtoSparse (Unknown mode)\n";
  }
}

}  // namespace fenmark
