// Checks on a matrix that a reader produced: its conversions and printing
// run cleanly and agree with its size.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "fuzz/fuzzinput.h"
#include "sparsesolver/prettyprinter.h"
#include "sparsesolver/protosparse.h"

// Dense conversions only up to this many entries.
constexpr long long kSmallEntries = 1 << 16;

// Formats every piece, as a real target would, and throws the text away.
class DiscardingTarget : public PrintTarget {
 public:
  int print(const char* format, ...) override {
    char piece[128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    return length;
  }
};

inline void checkMatrix(fenmark::ProtoSparse& p) {
  FUZZ_CHECK(p.m() >= 0 && p.n() >= 0);
  DiscardingTarget target;
  PrettyPrinter printer(&target);
  p.pprint(printer);
  // Only small matrices: a large index makes a large matrix.
  if (static_cast<long long>(p.m()) * p.n() <= kSmallEntries) {
    OvVector d;
    p.getDiagonal(d);
    FUZZ_CHECK(d.size == static_cast<std::size_t>(p.m() < p.n() ? p.m() : p.n()));
    OvVector_destruct(&d);
    OvMatrix dense(0, 0);
    p.toDenseMatrix(dense, true);
    FUZZ_CHECK(dense.rows * dense.cols == static_cast<std::size_t>(p.m()) * static_cast<std::size_t>(p.n()));
  }
  p.compress();
  FUZZ_CHECK(p.isCompressed());
}
