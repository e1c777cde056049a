// Matrix text input: the triplet file ("row,col,value" records) and the block
// file (a row, a column and a 3 x 3 block per line, with comment lines).
#include <locale.h>

#include <cstdio>
#include <fstream>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "shared/matrix.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/protosparsedetail.h"

namespace fenmark {

namespace {

// Largest index of a triplet file: the size, one more, must fit in 32 bits.
constexpr unsigned kLargestTripletIndex = std::numeric_limits<int32_t>::max() - 1;
// Largest index of a block file: index + 3 must fit in 32 bits.
constexpr int kLargestBlockIndex = std::numeric_limits<int32_t>::max() - 3;

const char* fileName(const OvString& path) { return OvString_empty(&path) ? "" : path.data; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Whether the whole line matches the ECMAScript pattern \s*;.* : blanks, a
// semicolon, then anything but a carriage return or a line feed. Matched by
// hand because the standard library's regex recurses once per character and
// a long line would exhaust the stack.
bool isCommentLine(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size() || line[i] != ';') return false;
  return line.find_first_of("\r\n", i + 1) == std::string::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a field's text, after leading white space and an optional sign,
// begins with a number: a digit, or for a value also a decimal point and a digit.
bool beginsWithNumber(const std::string& field, bool value) {
  std::size_t i = 0;
  while (i < field.size() && (isBlank(field[i]) || field[i] == '\n')) ++i;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  if (value && i + 1 < field.size() && field[i] == '.') ++i;
  return i < field.size() && isDigit(field[i]);
}

// Reads one field by the standard extraction. A number that the extraction
// rejects (an incomplete exponent, a magnitude beyond the range) keeps what
// the extraction stored: 0, or the largest finite value with the sign. Only a
// field that does not begin with a number fails.
template <typename T>
bool readNumber(std::istringstream& in, const std::string& field, T& value) {
  in.clear();
  in.str(field);
  in >> value;
  return !in.fail() || beginsWithNumber(field, std::is_floating_point_v<T>);
}

// The eleven fields of a data line: row, column and the block row by row.
// False when the line has fewer fields or a field without a number. The
// numbers stream reads with the classic rules whatever the global locale.
bool readBlockLine(const std::string& line, std::istringstream& numbers, int& row, int& col,
                   double (&block)[9]) {
  std::istringstream fields(line);
  std::string field;
  for (int k = 0; k < 11; ++k) {
    if (!std::getline(fields, field, ',')) return false;
    const bool read = k == 0   ? readNumber(numbers, field, row)
                      : k == 1 ? readNumber(numbers, field, col)
                               : readNumber(numbers, field, block[k - 2]);
    if (!read) return false;
  }
  return true;
}

// The "C" locale for the number conversions of this thread while it is alive;
// the thread's own locale comes back on every exit path, and the process-wide
// locale is never touched. A "C" locale that cannot be made leaves the
// thread's locale as it is.
class ClassicNumbers {
 public:
  ClassicNumbers() : previous_(uselocale(classic())) {}
  ~ClassicNumbers() { uselocale(previous_); }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  static locale_t classic() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
  }
  locale_t previous_;
};

}  // namespace

void ProtoSparse::readFromCsv(const OvString& path) {
  // Closed also when adding an element runs out of memory.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(std::fopen(fileName(path), "r"), &std::fclose);
  readTriplets(opened.get());
}

void ProtoSparse::readTriplets(std::FILE* file) {
  const Mode remembered = mode_;
  if (dense_) OvMatrix_setZero(dense_.get());
  elements_.clear();
  setSize(0, 0);
  makeSparse(false);

  if (file != nullptr) {
    unsigned row = 0;
    unsigned col = 0;
    double value = 0.0;
    long long largestRow = -1;
    long long largestCol = -1;
    const ClassicNumbers classic;
    while (std::fscanf(file, "%u,%u,%lf\n", &row, &col, &value) == 3) {
      // Negative indices arrive wrapped modulo 2^32; they and indices too
      // large for the size are left out so that no element lies outside.
      if (row > kLargestTripletIndex || col > kLargestTripletIndex) continue;
      elements_.emplace_back(static_cast<int>(row), static_cast<int>(col), value);
      if (static_cast<long long>(row) > largestRow) largestRow = row;
      if (static_cast<long long>(col) > largestCol) largestCol = col;
    }
    // Also 0 x 0 without elements: sizing an empty Sparse list reserves it.
    setSize(static_cast<int>(largestRow + 1), static_cast<int>(largestCol + 1));
  }

  if (remembered == Sparse) {
    makeSparse(true);
  } else if (remembered == Dense) {
    makeDense();
  }
}

void ProtoSparse::readFromCsv(const OvString& path, bool grow) {
  std::ifstream in(fileName(path));
  readBlocks(in, grow);
}

void ProtoSparse::readBlocks(std::istream& in, bool grow) {
  dense_.reset();
  elements_.clear();
  if (grow) {
    m_ = 0;
    n_ = 0;
  }
  mode_ = Sparse;

  std::istringstream numbers;
  numbers.imbue(std::locale::classic());
  std::string line;
  while (std::getline(in, line)) {
    // Lines end at a line feed; a carriage return before it is not part of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isCommentLine(line)) continue;
    int row = 0;
    int col = 0;
    double block[9] = {};
    // Incomplete lines and indices out of range are skipped whole: no value
    // of one line reaches another, and no element lies at a negative index.
    if (!readBlockLine(line, numbers, row, col, block)) continue;
    if (row < 0 || col < 0 || row > kLargestBlockIndex || col > kLargestBlockIndex) continue;
    if (grow) {
      if (row + 3 > m_) m_ = row + 3;
      if (col + 3 > n_) n_ = col + 3;
    }
    // As addDenseMatrix appends a block to the list: column by column.
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) {
        const double v = block[3 * i + k];
        if (!detail::isZeroOrNaN(v)) elements_.emplace_back(row + i, col + k, v);
      }
    }
  }
}

}  // namespace fenmark
