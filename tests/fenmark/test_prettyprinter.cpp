// Pretty printing: formatReal's texts, the printer's pieces and ProtoSparse::pprint.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/formatreal.h"
#include "sparsesolver/prettyprinter.h"
#include "sparsesolver/protosparse.h"
#include "tests/fenmark/protosparsetesting.h"

using fenmark::ProtoSparse;

namespace {

// Keeps the formats it was called with and the text they make.
class RecordingTarget : public PrintTarget {
 public:
  // Records the format string before formatting it, so tests can check which format each piece
  // used as well as the text it made. The piece is written into a 256-byte buffer and appended to
  // text. The return value is what vsnprintf reports, which is the full length even when the piece
  // was cut short.
  int print(const char* format, ...) override {
    formats.push_back(format);
    va_list args;
    va_start(args, format);
    char piece[256];
    // vsnprintf writes at most 255 characters plus the terminator. Longer output is cut short in
    // text, while length still counts every character.
    const int length = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text += piece;
    return length;
  }

  std::vector<std::string> formats;
  std::string text;
};

// Pairs a float with the exact text formatReal must write for it.
struct RealCase {
  float value;
  const char* text;
};

// The expectations set the branch limits. Integers up to 9999999 print plainly, and 10000000
// already uses mantissa and exponent form with six decimals. Magnitudes down to 1e-18 print, while
// 1e-19 and smaller print "0". 9.99e34 prints, while 1e35 and above print "inf". A mantissa that
// rounds up to 10 keeps the digit 10 and its exponent, so 0.99999994f gives "10.000000E-1".
const RealCase kRealCases[] = {
    // Integers.
    {3, "3"},
    {-3, "-3"},
    {1, "1"},
    {100, "100"},
    {1234567, "1234567"},
    {9999999, "9999999"},
    // Mantissa and exponent.
    {1234.5f, "1.234500E3"},
    {-2.5f, "-2.500000E0"},
    {0.5f, "5.000000E-1"},
    {0.1f, "1.000000E-1"},
    {3.14159f, "3.141590E0"},
    {1.5f, "1.500000E0"},
    {10000000, "1.000000E7"},
    {12345678, "1.234568E7"},
    {0.00012345f, "1.234500E-4"},
    {9.99e34f, "9.990004E34"},
    // The last-digit carry.
    {0.99999994f, "10.000000E-1"},
    {1e-7f, "10.000000E-8"},
    // Zero and tiny values.
    {1e-19f, "0"},
    {0.0f, "0"},
    {-0.0f, "0"},
    {1e-18f, "1.000000E-18"},
    {-1e-30f, "0"},
    {std::numeric_limits<float>::denorm_min(), "0"},
    // Infinite and not a number.
    {1e35f, "inf"},
    {1e38f, "inf"},
    {-1e36f, "-inf"},
    {std::numeric_limits<float>::infinity(), "inf"},
    {-std::numeric_limits<float>::infinity(), "-inf"},
    {std::numeric_limits<float>::quiet_NaN(), "nan"},
};

}  // namespace

TEST(FormatReal, WritesTheTextOfEveryBranch) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(c.text);
    char buffer[64];
    // formatReal writes into the caller's buffer and returns that same pointer.
    EXPECT_EQ(formatReal(c.value, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(PrettyPrinter, PiecesAndTheirFormats) {
  RecordingTarget target;
  PrettyPrinter printer(&target);
  // Integers go out under "%d". The string and both doubles go out as text under "%s", so 2.5 is
  // formatted the same way as in the table, and 1e300 reads "inf".
  printer << "a" << 42 << 2.5 << 1e300;
  EXPECT_EQ(target.text, "a422.500000E0inf");
  EXPECT_EQ(target.formats, (std::vector<std::string>{"%s", "%d", "%s", "%s"}));

  target.formats.clear();
  target.text.clear();
  // The matrix prints as a header, then one bracket per row. Each entry is followed by a space,
  // and integral entries such as 0 and -4 print without an exponent.
  OvMatrix m = matrixOf({{1, 2.5}, {0, -4}});
  printer << orvane::asMatrix(m);
  EXPECT_EQ(target.text, "matrix[2 x 2] = [[1 2.500000E0 ][0 -4 ]]");
  EXPECT_EQ(target.formats, (std::vector<std::string>{"matrix[%d x %d] = ", "[", "[", "%s ", "%s ", "]", "[",
                                                      "%s ", "%s ", "]", "]"}));

  target.formats.clear();
  target.text.clear();
  // A matrix with no rows and a null data pointer prints only its header and an empty pair of
  // brackets.
  const orvane::Matrix noRows(0, 3, 3, nullptr, 0);
  printer << noRows;
  EXPECT_EQ(target.text, "matrix[0 x 3] = []");
}

// A default printer has no target. Every piece, matrix and pprint in either mode must then write
// nothing and must not fail; the test passes by finishing.
TEST(PrettyPrinter, NullTargetPrintsNothing) {
  PrettyPrinter printer;
  EXPECT_EQ(printer.target, nullptr);
  OvMatrix m = matrixOf({{1}});
  printer << "a" << 1 << 1.0 << orvane::asMatrix(m);
  ProtoSparse p(2, 2);
  p.addElement(0, 0, 1.0);
  p.pprint(printer);
  ProtoSparse d(2, 2, ProtoSparse::Dense);
  d.pprint(printer);
}

struct PprintCase {
  const char* name;
  ProtoSparse::Mode mode;
  // Sparse: appended to the list as given, in that order.
  std::vector<Triplet> elements;  // Dense: into the storage
  // Added with addElement after the entries are set. In Dense mode they stay in the list and are
  // not printed.
  std::vector<Triplet> pending;
  const char* text;
};

TEST(ProtoSparsePprint, WritesEachMode) {
  const PprintCase cases[] = {
      {"sparse",
       ProtoSparse::Sparse,
       {{0, 0, 4}, {1, 0, -1}, {1, 1, 2.5}},
       {},
       "ProtoSparse (Sparse mode) m = 2 n = 2 values = [(0,0)=4\t(1,0)=-1\t(1,1)=2.500000E0\t]\n"},
      {"sparse list as it stands",
       ProtoSparse::Sparse,
       {{1, 1, 1}, {0, 0, 2}, {1, 1, 3}},
       {},
       "ProtoSparse (Sparse mode) m = 2 n = 2 values = [(1,1)=1\t(0,0)=2\t(1,1)=3\t]\n"},
      {"empty sparse", ProtoSparse::Sparse, {}, {}, "ProtoSparse (Sparse mode) m = 2 n = 2 values = []\n"},
      {"dense, pending elements unseen",
       ProtoSparse::Dense,
       {{0, 0, 1}, {0, 1, 2.5}, {1, 1, -4}},
       {{1, 0, 7}},
       "ProtoSparse (Dense mode) m = 2 n = 2 values = matrix[2 x 2] = [[1 2.500000E0 ][0 -4 ]]\n"},
      {"other mode", static_cast<ProtoSparse::Mode>(7), {{0, 0, 1}}, {}, "ProtoSparse (Unknown mode)\n"},
  };
  // Each case builds a 2 x 2 probe, prints it, and then checks that printing left the list exactly
  // as before.
  for (const PprintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = withEntries(2, 2, c.mode, c.elements);
    for (const Triplet& t : c.pending) p.addElement(t.row, t.col, t.value);
    // A copy of the list, to show that pprint neither sorts, sums nor folds pending elements.
    const std::vector<Triplet> before = p.list();
    RecordingTarget target;
    PrettyPrinter printer(&target);
    p.pprint(printer);
    EXPECT_EQ(target.text, c.text);
    EXPECT_EQ(p.list(), before);
  }
}
