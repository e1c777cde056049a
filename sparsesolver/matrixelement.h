// One entry of a matrix under assembly: a row, a column and a value, whose
// index doubles as a signed 64-bit column-major sort key.
#pragma once

#include <cstdint>

#include "sparsesolver/fenmarkexport.h"

namespace fenmark {

class FENMARK_API MatrixElement {
 public:
  // Row and column overlaid by one key: the row in the low 32 bits, the column
  // in the high 32 bits. Comparing keys as signed 64-bit integers orders
  // indices by column, then by row (a negative row sorts after the column's
  // non-negative rows, a negative column before every non-negative column).
  class FENMARK_API Index {
   public:
    // Uninitialised, like a plain integer; set before reading.
    Index() = default;
    Index(int row, int col) : key_(makeKey(row, col)) {}
    Index(long long key) : key_(key) {}
    Index(const Index&) = default;
    Index(Index&&) = default;
    Index& operator=(const Index&) = default;

    int row() const { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(key_))); }
    int col() const { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(key_) >> 32)); }
    long long key() const { return key_; }
    void set(int row, int col) { key_ = makeKey(row, col); }
    void swap(Index& other) {
      const int64_t k = key_;
      key_ = other.key_;
      other.key_ = k;
    }

    bool operator==(const Index& other) const { return key_ == other.key_; }
    bool operator!=(const Index& other) const { return key_ != other.key_; }
    bool operator<(const Index& other) const { return key_ < other.key_; }
    bool operator>(const Index& other) const { return key_ > other.key_; }
    bool operator>=(const Index& other) const { return key_ >= other.key_; }

   private:
    static int64_t makeKey(int row, int col) {
      return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(col)) << 32) |
                                  static_cast<uint32_t>(row));
    }

    int64_t key_;
  };

  MatrixElement() : index(0, 0), value_(0.0) {}
  MatrixElement(const Index& idx, double value) : index(idx), value_(value) {}
  MatrixElement(int row, int col, double value) : index(row, col), value_(value) {}
  MatrixElement(const MatrixElement&) = default;
  MatrixElement(MatrixElement&&) = default;
  MatrixElement& operator=(const MatrixElement&) = default;

  int row() const { return index.row(); }
  int col() const { return index.col(); }
  double value() const { return value_; }
  void set(int row, int col, double value) {
    index.set(row, col);
    value_ = value;
  }
  void swap(MatrixElement& other) {
    index.swap(other.index);
    const double v = value_;
    value_ = other.value_;
    other.value_ = v;
  }

  // Only the indices take part; the values never do.
  bool operator==(const MatrixElement& other) const { return index == other.index; }
  bool operator!=(const MatrixElement& other) const { return index != other.index; }
  bool operator<(const MatrixElement& other) const { return index < other.index; }
  bool operator>(const MatrixElement& other) const { return index > other.index; }

  Index index;

 private:
  double value_;
};

static_assert(sizeof(MatrixElement::Index) == 8, "an index is one 64-bit key");
static_assert(sizeof(MatrixElement) == 16, "index, then the value");

}  // namespace fenmark
