// Matrix text input: triplet files and block files written to a scratch directory.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "sparsesolver/protosparse.h"
#include "tests/fenmark/protosparsetesting.h"
#include "tests/platform/scratchdirectory.h"

using fenmark::ProtoSparse;

namespace {

const ProtoSparse::Mode kOtherMode = static_cast<ProtoSparse::Mode>(7);
constexpr double kMax = std::numeric_limits<double>::max();

// Every call writes to the same name, so each case overwrites the previous case's file. Binary
// mode keeps CR LF line ends and a missing final line feed exactly as the text has them.
std::string writeFile(const ScratchDirectory& dir, const std::string& text) {
  const std::string path = dir.file("matrix.csv");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A matrix holding something in list and storage, which every read must discard.
Probe filled(ProtoSparse::Mode mode) {
  // The result has a 3 x 3 shape and a list entry at (2,1). Dense mode also gets a storage entry
  // at (2,2). The sizing test expects a list capacity of 1 at this point, so a later 1024 shows
  // that a read resized it.
  Probe p(3, 3, mode);
  if (mode == ProtoSparse::Dense) p.addDenseElement(2, 2, 9.0);
  p.addElement(2, 1, 8.0);
  return p;
}

// In Sparse and other modes, list is the expected element list after the read. In Dense mode, list
// is compared against the non-zero storage entries instead.
struct TripletCase {
  const char* name;
  const char* text;
  ProtoSparse::Mode mode;
  int m, n;
  std::vector<Triplet> list;  // for Dense: the storage's non-zero entries, column-major
};

// Sizes come from the largest index plus one, so "4,2,1.5" gives 5 x 3. In Sparse mode the result
// is merged and ordered by column, then row. The record 9,9,0 still grows the matrix to 10 x 10,
// but its zero value is removed. The first line that is not a record ends the reading, so a header
// line leaves 0 x 0. Index 2147483646 gives m = 2147483647, the largest int; 2147483647 would need
// m = 2^31 and is skipped.
const TripletCase kTripletCases[] = {
    {"four records",
     "0,0,4\n1,0,-1\n0,1,-1\n1,1,4\n",
     ProtoSparse::Sparse,
     2,
     2,
     {{0, 0, 4}, {1, 0, -1}, {0, 1, -1}, {1, 1, 4}}},
    {"four records, dense",
     "0,1,-1\n1,1,4\n0,0,4\n1,0,-1\n",
     ProtoSparse::Dense,
     2,
     2,
     {{0, 0, 4}, {1, 0, -1}, {0, 1, -1}, {1, 1, 4}}},
    {"no final line feed", "4,2,1.5", ProtoSparse::Sparse, 5, 3, {{4, 2, 1.5}}},
    {"zero sizes but is dropped", "0,0,1\n9,9,0\n", ProtoSparse::Sparse, 10, 10, {{0, 0, 1}}},
    {"empty file", "", ProtoSparse::Sparse, 0, 0, {}},
    {"empty file, dense", "", ProtoSparse::Dense, 0, 0, {}},
    {"header line", "row,col,value\n0,0,1\n", ProtoSparse::Sparse, 0, 0, {}},
    {"text mid-file ends the reading", "0,0,1\nbad\n5,5,1\n", ProtoSparse::Sparse, 1, 1, {{0, 0, 1}}},
    {"same position twice", "0,0,1\n0,0,2\n", ProtoSparse::Sparse, 1, 1, {{0, 0, 3}}},
    {"same position twice, dense", "0,0,1\n0,0,2\n", ProtoSparse::Dense, 1, 1, {{0, 0, 3}}},
    {"same position twice, other mode", "0,0,1\n0,0,2\n", kOtherMode, 1, 1, {{0, 0, 1}, {0, 0, 2}}},
    {"other mode keeps file order and zeros", "1,1,2\n0,0,0\n", kOtherMode, 2, 2, {{1, 1, 2}, {0, 0, 0}}},
    {"white space after commas, records on one line",
     "0, 1,\t2\n  1,0,3 2,2,-1.25e-3\n\n",
     ProtoSparse::Sparse,
     3,
     3,
     {{1, 0, 3}, {0, 1, 2}, {2, 2, -1.25e-3}}},
    {"white space before a comma ends the reading", "0 ,1,2\n", ProtoSparse::Sparse, 0, 0, {}},
    {"a fourth field ends the reading", "1,2,3,4\n5,5,5\n", ProtoSparse::Sparse, 2, 3, {{1, 2, 3}}},
    {"NaN is read, then dropped by compress", "0,0,nan\n1,1,1\n", ProtoSparse::Sparse, 2, 2, {{1, 1, 1}}},
    {"negative index skipped", "-1,0,5\n1,1,2\n0,-3,1\n", ProtoSparse::Sparse, 2, 2, {{1, 1, 2}}},
    {"index beyond the size skipped",
     "2147483647,0,1\n0,0,1\n4294967295,1,1\n",
     ProtoSparse::Sparse,
     1,
     1,
     {{0, 0, 1}}},
    {"largest index", "2147483646,0,1\n", ProtoSparse::Sparse, 2147483647, 1, {{2147483646, 0, 1}}},
};

// Collects entries by column, then by row within each column, to match the table's ordering. Entry
// (r,c) is read at r * stride + c. Zeros are left out, so only the non-zero entries are compared.
std::vector<Triplet> storageEntries(const Probe& p) {
  std::vector<Triplet> out;
  const OvMatrix& s = p.storage();
  for (std::size_t c = 0; c < s.cols; ++c) {
    for (std::size_t r = 0; r < s.rows; ++r) {
      const double v = s.data[r * s.stride + c];
      if (v != 0.0) out.push_back({static_cast<int>(r), static_cast<int>(c), v});
    }
  }
  return out;
}

}  // namespace

// Each read starts from a matrix that already holds data. A pass therefore also shows that the
// read discards the old list and storage.
TEST(TripletReader, ReadsRecordsAsTheTableSays) {
  const ScratchDirectory dir;
  for (const TripletCase& c : kTripletCases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir, c.text);
    Probe p = filled(c.mode);
    p.readFromCsv(OvString(path.c_str()));
    EXPECT_EQ(p.m(), c.m);
    EXPECT_EQ(p.n(), c.n);
    if (c.mode == ProtoSparse::Dense) {
      EXPECT_EQ(p.mode(), ProtoSparse::Dense);
      ASSERT_TRUE(p.hasStorage());
      // Storage has m rows, except that either size being 0 gives 0 rows; "empty file, dense"
      // expects 0 rows.
      EXPECT_EQ(p.storage().rows, c.m == 0 || c.n == 0 ? 0u : static_cast<std::size_t>(c.m));
      EXPECT_TRUE(p.list().empty());
      EXPECT_EQ(storageEntries(p), c.list);
    } else {
      EXPECT_EQ(p.mode(), ProtoSparse::Sparse);
      EXPECT_FALSE(p.hasStorage());
      EXPECT_EQ(p.list(), c.list);
    }
  }
}

// A missing file and an empty path are both tried. Sparse ends at 0 x 0 with an empty list. Dense
// keeps its mode and a storage object, but with no entries.
TEST(TripletReader, UnopenableFileReadsAsEmpty) {
  const ScratchDirectory dir;
  for (const std::string& path : {dir.file("missing.csv"), std::string()}) {
    SCOPED_TRACE(path);
    Probe sparse = filled(ProtoSparse::Sparse);
    sparse.readFromCsv(OvString(path.c_str()));
    EXPECT_EQ(sparse.m(), 0);
    EXPECT_EQ(sparse.n(), 0);
    EXPECT_TRUE(sparse.list().empty());
    Probe dense = filled(ProtoSparse::Dense);
    dense.readFromCsv(OvString(path.c_str()));
    EXPECT_EQ(dense.mode(), ProtoSparse::Dense);
    ASSERT_TRUE(dense.hasStorage());
    EXPECT_EQ(dense.storage().rows * dense.storage().cols, 0u);
    EXPECT_EQ(dense.m(), 0);
  }
}

// An opened file without elements still sizes the matrix to 0 x 0 in Sparse
// mode, which reserves the list; a file that does not open skips that step.
TEST(TripletReader, SizingWithoutElementsReservesTheList) {
  const ScratchDirectory dir;
  const std::string empty = writeFile(dir, "");
  const std::string skipped = dir.file("skipped.csv");
  // The only record has a negative row, so it is skipped and the read sees no elements at all.
  std::ofstream(skipped) << "-1,0,5\n";
  // capacity is the list capacity expected afterwards. It is 1024 where the read sized the matrix,
  // and 1, the value filled leaves, where the file did not open.
  const struct {
    const char* name;
    ProtoSparse::Mode mode;
    std::string path;
    std::size_t capacity;
  } cases[] = {
      {"dense, empty file", ProtoSparse::Dense, empty, 1024},
      {"other mode, empty file", kOtherMode, empty, 1024},
      {"other mode, only skipped records", kOtherMode, skipped, 1024},
      {"dense, missing file", ProtoSparse::Dense, dir.file("missing.csv"), 1},
      {"other mode, missing file", kOtherMode, dir.file("missing.csv"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = filled(c.mode);
    // Fixes the starting capacity, so a final 1 shows the read never touched the list.
    ASSERT_EQ(p.capacity(), 1u);
    p.readFromCsv(OvString(c.path.c_str()));
    EXPECT_EQ(p.capacity(), c.capacity);
    EXPECT_EQ(p.m(), 0);
  }
}

// A real matrix against a parse of its own: 0-based "row,col,value" lines.
TEST(TripletReader, ReadsARealMatrix) {
  // The directory comes from the OV_MATRICES_DIR macro, and the test is skipped when the file is
  // absent.
  const std::filesystem::path file = std::filesystem::path(OV_MATRICES_DIR) / "bcsstk01.csv";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is absent";
  std::ifstream in(file);
  std::vector<Triplet> expected;
  std::string line;
  int order = 0;
  // An independent parse by stream extraction, with both separators required to be commas. order
  // keeps the largest index plus one over rows and columns.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Triplet t{};
    char comma1 = 0, comma2 = 0;
    fields >> t.row >> comma1 >> t.col >> comma2 >> t.value;
    ASSERT_TRUE(fields && comma1 == ',' && comma2 == ',') << line;
    expected.push_back(t);
    order = std::max({order, t.row + 1, t.col + 1});
  }
  // Sorting by column, then row, gives the same order as the compressed list the reader leaves.
  std::sort(expected.begin(), expected.end(), [](const Triplet& a, const Triplet& b) {
    return a.col != b.col ? a.col < b.col : a.row < b.row;
  });

  Probe p;
  p.readFromCsv(OvString(file.c_str()));
  EXPECT_EQ(p.m(), 48);
  EXPECT_EQ(p.n(), 48);
  EXPECT_EQ(order, 48);
  EXPECT_EQ(p.nz(), 400);
  EXPECT_TRUE(p.isCompressed());
  EXPECT_EQ(p.list(), expected);
}

// Each data line holds a row, a column, and nine values of a 3 x 3 block. grow says whether the
// matrix is enlarged to hold the block.
struct BlockCase {
  const char* name;
  const char* text;
  bool grow;
  int m, n;
  std::vector<Triplet> list;
};

// Block values are given row by row: "6,0,1,...,9" puts 1,2,3 in row 6 and 4 in (7,0), and the
// list comes out column by column. A block at (9,9) grows the size to 12 x 12. Lines whose first
// non-blank character is ';' are comments. Zero and -0 values add nothing, and repeated blocks are
// not merged. Index 2147483645 plus 3 exceeds the largest int and is rejected, while 2147483644
// plus 3 fits.
const BlockCase kBlockCases[] = {
    {"diagonal block", "0,3,1.5,0,0,0,2.5,0,0,0,3.5\n", true, 3, 6, {{0, 3, 1.5}, {1, 4, 2.5}, {2, 5, 3.5}}},
    {"column by column, no final line feed",
     "6, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9",
     true,
     9,
     3,
     {{6, 0, 1}, {7, 0, 4}, {8, 0, 7}, {6, 1, 2}, {7, 1, 5}, {8, 1, 8}, {6, 2, 3}, {7, 2, 6}, {8, 2, 9}}},
    {"comment lines", "; comment\n   ;x\n;\n\t;1,1,1,1,1,1,1,1,1,1,1\n", true, 0, 0, {}},
    {"text after the last number",
     "9,9,1,0,0,0,1,0,0,0,1 ; unit block\n",
     true,
     12,
     12,
     {{9, 9, 1}, {10, 10, 1}, {11, 11, 1}}},
    {"all-zero block grows only", "2,2,0,0,0,0,0,0,0,0,0\n", true, 5, 5, {}},
    {"-0 adds nothing", "0,0,-0,0,0,0,1,0,0,0,0\n", true, 3, 3, {{1, 1, 1}}},
    {"same block twice stays twice",
     "0,0,1,0,0,0,0,0,0,0,0\n0,0,2,0,0,0,0,0,0,0,0\n",
     true,
     3,
     3,
     {{0, 0, 1}, {0, 0, 2}}},
    {"CR LF line ends", "; comment\r\n0,0,1,0,0,0,0,0,0,0,0\r\n;\r\n", true, 3, 3, {{0, 0, 1}}},
    {"fields after the eleventh ignored",
     "0,0,1,0,0,0,0,0,0,0,2,99,abc\n",
     true,
     3,
     3,
     {{0, 0, 1}, {2, 2, 2}}},
    {"without grow the size stays", "5,5,1,0,0,0,0,0,0,0,0\n", false, 3, 3, {{5, 5, 1}}},
    // Incomplete data lines are skipped whole, also when a field does not
    // begin with a number; the neighbours read as usual.
    {"too few fields", "4,6,2.5\n1,1,1,0,0,0,0,0,0,0,0\n", true, 4, 4, {{1, 1, 1}}},
    {"empty last field", "0,0,1,0,0,0,0,0,0,0,\n", true, 0, 0, {}},
    {"empty middle field", "0,0,1,,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"empty and blank lines", "0,0,1,0,0,0,0,0,0,0,0\n\n   \n\t\r\n", true, 3, 3, {{0, 0, 1}}},
    {"field without a number", "0,0,1,0,x,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"semicolon after text", "x;comment\n", true, 0, 0, {}},
    {"field without a number after a sign or a point",
     "0,0,1,-,0,0,0,0,0,0,0\n0,0,1,.,0,0,0,0,0,0,0\n",
     true,
     0,
     0,
     {}},
    {"a field without digits is no number", "0,0,inf,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    // A value that begins with a number gets what the extraction gives it,
    // also where the extraction rejects the text.
    {"incomplete exponents read as 0",
     "0,0,1e,1,1,2E,1,1,1e+,1,1.5e-\n3,0,1ex,0,0,0,-.5,0,0,0,+.25\n",
     true,
     6,
     3,
     {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {0, 2, 1}, {1, 2, 1}, {4, 1, -0.5}, {5, 2, 0.25}}},
    {"magnitudes beyond the range read as the largest double",
     "0,0,1e999,0,0,0,-1e999,0,0,0,1e400x\n",
     true,
     3,
     3,
     {{0, 0, kMax}, {1, 1, -kMax}, {2, 2, kMax}}},
    {"underflow reads as 0", "0,0,1e-400,0,0,0,1,0,0,0,0\n", true, 3, 3, {{1, 1, 1}}},
    {"negative row", "-1,0,1,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"negative column", "0,-3,1,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"index beyond the size", "2147483645,0,1,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"index beyond 32 bits", "99999999999,0,1,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"index below 32 bits", "0,-99999999999,1,0,0,0,0,0,0,0,0\n", true, 0, 0, {}},
    {"largest index", "2147483644,1,1,0,0,0,0,0,0,0,0\n", true, 2147483647, 4, {{2147483644, 1, 1}}},
};

// Every case runs from both starting modes. The block reader always ends in Sparse mode without
// storage.
TEST(BlockReader, ReadsLinesAsTheTableSays) {
  const ScratchDirectory dir;
  for (const BlockCase& c : kBlockCases) {
    for (ProtoSparse::Mode mode : {ProtoSparse::Sparse, ProtoSparse::Dense}) {
      SCOPED_TRACE(testing::Message() << c.name << (mode == ProtoSparse::Dense ? ", dense before" : ""));
      const std::string path = writeFile(dir, c.text);
      Probe p = filled(mode);
      p.readFromCsv(OvString(path.c_str()), c.grow);
      EXPECT_EQ(p.mode(), ProtoSparse::Sparse);
      EXPECT_FALSE(p.hasStorage());
      EXPECT_EQ(p.m(), c.m);
      EXPECT_EQ(p.n(), c.n);
      EXPECT_EQ(p.list(), c.list);
    }
  }
}

// Without grow, the size from before survives even a file that does not open: 3 x 3 from filled, 4
// x 5 for q. With grow the size drops to 0 x 0.
TEST(BlockReader, UnopenableFileReadsAsEmpty) {
  const ScratchDirectory dir;
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    Probe p = filled(ProtoSparse::Dense);
    p.readFromCsv(OvString(dir.file("missing.csv").c_str()), grow);
    EXPECT_EQ(p.mode(), ProtoSparse::Sparse);
    EXPECT_FALSE(p.hasStorage());
    EXPECT_TRUE(p.list().empty());
    EXPECT_EQ(p.m(), grow ? 0 : 3);
    Probe q(4, 5);
    q.readFromCsv(OvString(), grow);
    EXPECT_EQ(q.m(), grow ? 0 : 4);
    EXPECT_EQ(q.n(), grow ? 0 : 5);
  }
}

namespace {

// Decimal comma and a thousands point, as many hosts' locales have.
class CommaNumbers : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Groups of three digits separated by '.'.
  std::string do_grouping() const override { return "\3"; }
};

// Sets the global C++ locale for the scope and puts the previous one back.
class GlobalLocale {
 public:
  // std::locale::global returns the locale it replaces, so the constructor keeps it for the
  // destructor to put back.
  explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }
  // Copying is deleted so that the previous locale is restored only once.
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale previous_;
};

// Makes a C locale with a decimal comma from Debian's locale data, compiled
// into dir, the process's numeric locale; false when none can be made.
bool setCommaNumbers(const ScratchDirectory& dir) {
  // The locale source copies the character classes from POSIX and makes the decimal point a comma.
  // localedef's -c makes it write the locale despite warnings.
  std::ofstream(dir.file("comma.src")) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                          "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                                          "grouping -1\nEND LC_NUMERIC\n";
  // localedef warns about the categories left out and still writes the locale.
  const std::string command = "localedef -c -i '" + dir.file("comma.src") + "' -f ANSI_X3.4-1968 '" +
                              dir.file("comma") + "' >/dev/null 2>&1";
  // system gives -1 only when no shell could run. A failing localedef shows up below, as setlocale
  // returning null.
  if (std::system(command.c_str()) == -1) return false;
  // LOCPATH lets setlocale find "comma" in the scratch directory. The previous value is restored
  // once setlocale has returned.
  const char* previous = std::getenv("LOCPATH");
  const std::string kept = previous != nullptr ? previous : "";
  setenv("LOCPATH", dir.path().c_str(), 1);
  const bool set = std::setlocale(LC_NUMERIC, "comma") != nullptr;
  if (previous != nullptr) {
    setenv("LOCPATH", kept.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  return set;
}

}  // namespace

// The files always use a decimal point, whatever locale the host has set; the
// host's locale stays as it was.
TEST(BlockReader, ReadsNumbersUnderAnyGlobalLocale) {
  const ScratchDirectory dir;
  // The second line's block lies at (1,2), so its last value, -0.25, lands at (3,4). "1e3" must
  // read as 1000.
  const std::string path = writeFile(dir, "0,0,1.5,0,0,0,1e3,0,0,0,2.000\n1,2,0,0,0,0,0,0,0,0,-0.25\n");
  // The std::locale takes ownership of the facet it is given.
  const std::locale comma(std::locale::classic(), new CommaNumbers);
  const GlobalLocale scope(comma);
  Probe p;
  p.readFromCsv(OvString(path.c_str()), true);
  // These values hold only if the reader's number parsing ignores the decimal comma of the global
  // C++ locale.
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{0, 0, 1.5}, {1, 1, 1000}, {2, 2, 2}, {3, 4, -0.25}}));
  // The global locale is still the comma one, so the read did not replace it.
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
}

TEST(TripletReader, ReadsNumbersUnderAnyCLocale) {
  const ScratchDirectory dir;
  // Saved so that the numeric C locale can be put back at the end.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (!setCommaNumbers(dir)) {
    GTEST_SKIP()
        << "no decimal-comma C locale: localedef and Debian's locales data (scripts/setup) are needed";
  }
  // Confirms that the C numeric locale really uses a comma before the read runs under it.
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  const std::string path = writeFile(dir, "0,0,1.5\n1,1,-2.25e1\n");
  Probe p;
  p.readFromCsv(OvString(path.c_str()));
  EXPECT_EQ(p.list(), (std::vector<Triplet>{{0, 0, 1.5}, {1, 1, -22.5}}));
  // The locales are the ones before, also after a file that did not open.
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
  p.readFromCsv(OvString(dir.file("missing.csv").c_str()));
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "comma");
  EXPECT_STREQ(localeconv()->decimal_point, ",");
  // Restores the saved numeric locale. A skipped test never changed it.
  std::setlocale(LC_NUMERIC, previous.c_str());
}
