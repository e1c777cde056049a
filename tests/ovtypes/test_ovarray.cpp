// Arrays, strings, string arrays and byte arrays of the types library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"
#include "tests/ovtypes/ovtypestesting.h"

namespace {

// A size that no heap can hold but whose byte count does not overflow.
constexpr size_t kHugeSize = size_t{1} << 62;

// Builds a std::string from exactly a->size bytes at a->data, so zero bytes inside a byte array
// are kept instead of ending the text as a C string read would.
std::string bytesOf(const OvByteArray* a) {
  return std::string(reinterpret_cast<const char*>(a->data), a->size);
}

// A count of zero with no source gives a string with no buffer at all. It still reports empty and
// reads as "" through OvString_c_str.
TEST(OvArrayTest, EmptyStringHasNoStorageAndReleasesTwice) {
  Zeroed<OvString> s;
  OvArray_construct(s.get(), &g_ovStringDescriptor, 0, nullptr);
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->size, 0u);
  EXPECT_EQ(s->descriptor, &g_ovStringDescriptor);
  EXPECT_NE(OvString_empty(s.get()), 0);
  EXPECT_STREQ(OvString_c_str(s.get()), "");
  ASSERT_EQ(OvString_assignCharArray(s.get(), "text"), 0);
  // Destruct leaves the record released, with data null and size zero, so the second call below
  // has nothing to free and must not free twice.
  OvArray_destruct(s.get());
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->size, 0u);
  OvArray_destruct(s.get());
  EXPECT_EQ(s->data, nullptr);
}

// The raw read checks that elementSize is the first field, at offset zero, of a descriptor:
// reading the first size_t of g_ovStringArrayDescriptor gives sizeof(OvString).
TEST(OvArrayTest, DescriptorsGiveElementSizeFirst) {
  EXPECT_EQ(g_ovStringDescriptor.elementSize, 1u);
  EXPECT_EQ(g_ovByteArrayDescriptor.elementSize, 1u);
  EXPECT_EQ(g_ovStringArrayDescriptor.elementSize, sizeof(OvString));
  EXPECT_EQ(*reinterpret_cast<const size_t*>(&g_ovStringArrayDescriptor), sizeof(OvString));
}

// For strings, construct copies count characters and adds a terminator, so count 3 from "abcdef"
// gives "abc" with size 4. The rest of the source is ignored.
TEST(OvArrayTest, ConstructCountsCharactersOfAString) {
  Zeroed<OvString> s;
  OvArray_construct(s.get(), &g_ovStringDescriptor, 3, "abcdef");
  EXPECT_EQ(s->size, 4u);
  EXPECT_EQ(std::string(OvString_c_str(s.get())), "abc");
  OvArray_destruct(s.get());

  // A byte array gets no terminator: count 4 with a null source gives exactly four zero bytes.
  Zeroed<OvByteArray> b;
  OvArray_construct(b.get(), &g_ovByteArrayDescriptor, 4, nullptr);
  ASSERT_EQ(b->size, 4u);
  EXPECT_EQ(bytesOf(b.get()), std::string(4, '\0'));
  OvArray_destruct(b.get());
}

struct AssignCase {
  const char* text;
  size_t length;
};

// Size counts the terminator but length does not: "hello" gives size 6, data[5] == '\0' and
// OvString_length 5.
TEST(OvStringTest, AssignCharArrayKeepsTheTerminatingZero) {
  const AssignCase cases[] = {{"a", 1}, {"hello", 5}, {"a longer text with blanks", 25}};
  for (const AssignCase& c : cases) {
    TestString s;
    ASSERT_EQ(OvString_assignCharArray(s.get(), c.text), 0) << c.text;
    EXPECT_EQ(s->size, c.length + 1) << c.text;
    EXPECT_EQ(s->data[c.length], '\0') << c.text;
    EXPECT_EQ(OvString_length(s.get()), c.length) << c.text;
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(OvString_empty(s.get()), 0) << c.text;
  }
}

// On a string without a buffer, "" and nullptr both leave data null. On one that already has a
// buffer, "" keeps it with size 1, holding only the terminator. Both read as empty.
TEST(OvStringTest, EmptyTextsGiveEmptyStrings) {
  TestString fresh;
  ASSERT_EQ(OvString_assignCharArray(fresh.get(), ""), 0);
  EXPECT_NE(OvString_empty(fresh.get()), 0);
  EXPECT_EQ(fresh->data, nullptr);
  ASSERT_EQ(OvString_assignCharArray(fresh.get(), nullptr), 0);
  EXPECT_NE(OvString_empty(fresh.get()), 0);

  TestString used("abc");
  ASSERT_EQ(OvString_assignCharArray(used.get(), ""), 0);
  EXPECT_NE(OvString_empty(used.get()), 0);
  EXPECT_EQ(used->size, 1u);
  EXPECT_STREQ(OvString_c_str(used.get()), "");
}

// Each wide character becomes one byte. Codes up to U+00FF keep their value, as the 'é' case
// shows. Others become '?', and the emoji counts as a single character. Every case starts from
// "previous" to show that the old contents are fully replaced.
TEST(OvStringTest, AssignWideNarrowsEveryCharacter) {
  struct WideCase {
    const wchar_t* text;
    std::string expected;
  };
  const WideCase cases[] = {
      {L"abc", "abc"}, {L"", ""}, {L"caf\u00e9", "caf\xe9"}, {L"a\u4e2db\U0001F600", "a?b?"}};
  for (const WideCase& c : cases) {
    TestString s("previous");
    ASSERT_EQ(OvString_assignWCharArray(s.get(), c.text), 0);
    EXPECT_EQ(s.text(), c.expected);
    EXPECT_EQ(OvString_length(s.get()), c.expected.size());
  }
}

// The copy plus a terminator: count 3 from "abcdef" stores "abc" with size 4.
TEST(OvStringTest, AssignTakesCountCharacters) {
  TestString s;
  ASSERT_EQ(OvString_assign(s.get(), 3, "abcdef"), 0);
  EXPECT_EQ(s.text(), "abc");
  EXPECT_EQ(s->size, 4u);
  // A text passed with its own zero keeps it: the string reads up to the first zero.
  ASSERT_EQ(OvString_assign(s.get(), 4, "xyz"), 0);
  EXPECT_EQ(s->size, 5u);
  EXPECT_EQ(s.text(), "xyz");
  // Characters taken from the string itself.
  ASSERT_EQ(OvString_assignCharArray(s.get(), "0123456789"), 0);
  // The source points three bytes into the buffer being overwritten. The expected "3456" requires
  // assign to read the overlapping source before it changes the buffer.
  ASSERT_EQ(OvString_assign(s.get(), 4, s->data + 3), 0);
  EXPECT_EQ(s.text(), "3456");
  // A null text with a nonzero count fails with -1 and keeps the old contents.
  EXPECT_EQ(OvString_assign(s.get(), 2, nullptr), -1);
  EXPECT_EQ(s.text(), "3456");
}

// Appending an empty string changes nothing. Appending a string to itself doubles it to "barbar",
// and size 7 shows that only one terminator remains.
TEST(OvStringTest, AppendAndPushBack) {
  TestString s;
  TestString bar("bar");
  TestString none;
  ASSERT_EQ(OvString_append(s.get(), bar.get()), 0);
  EXPECT_EQ(s.text(), "bar");
  ASSERT_EQ(OvString_append(s.get(), none.get()), 0);
  EXPECT_EQ(s.text(), "bar");
  ASSERT_EQ(OvString_append(s.get(), s.get()), 0);
  EXPECT_EQ(s.text(), "barbar");
  EXPECT_EQ(s->size, 7u);

  std::string expected = "barbar";
  // A thousand single-character pushes force the buffer to grow many times. Afterwards, reserved
  // must still cover size, which includes the terminator.
  for (int i = 0; i < 1000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(OvString_push_back(s.get(), c), 0);
    expected.push_back(c);
  }
  EXPECT_EQ(s.text(), expected);
  EXPECT_EQ(s->size, expected.size() + 1);
  EXPECT_GE(s->reserved, s->size);
}

// A record that was never constructed can take push_back directly: it receives the string
// descriptor and a one-character text.
TEST(OvStringTest, PushBackOntoAReleasedRecord) {
  Zeroed<OvString> s;
  ASSERT_EQ(OvString_push_back(s.get(), '/'), 0);
  EXPECT_EQ(s->descriptor, &g_ovStringDescriptor);
  EXPECT_STREQ(OvString_c_str(s.get()), "/");
  OvArray_destruct(s.get());
}

TEST(OvStringTest, ReplaceAll) {
  struct ReplaceCase {
    const char* text;
    const char* what;
    const char* by;
    const char* expected;
  };
  // These cases pin the rules of the scan. Matches are taken left to right and do not overlap, so
  // "aaa" with "aa" gives "ba". An empty pattern leaves the text unchanged, and an empty
  // replacement deletes each match. Inserted text is never rescanned, so "ab" replaced by "abab"
  // gives "abab" rather than growing without end.
  const ReplaceCase cases[] = {
      {"C:\\logs\\quillet.log", "\\", "/", "C:/logs/quillet.log"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"abcb", "b", "", "ac"},
      {"xyz", "q", "r", "xyz"},
      {"ab", "ab", "abab", "abab"},
      {"", "a", "b", ""},
      {"a.b", ".", "...", "a...b"},
  };
  for (const ReplaceCase& c : cases) {
    TestString s(c.text), what(c.what), by(c.by);
    ASSERT_EQ(OvString_replaceAll(s.get(), what.get(), by.get()), 0) << c.text;
    EXPECT_EQ(s.text(), c.expected) << c.text << " / " << c.what << " / " << c.by;
  }
  // Passing the string as its own pattern makes the whole text one match, so "abc" becomes "xy".
  TestString self("abc"), by("xy");
  ASSERT_EQ(OvString_replaceAll(self.get(), self.get(), by.get()), 0);
  EXPECT_EQ(self.text(), "xy");
}

// Find searches only the characters before the terminator. The stored trailing zero is reported as
// absent, and '/' in "dir/file.log" is at index 3.
TEST(OvArrayTest, FindSeeksCharactersOnly) {
  TestString path("dir/file.log");
  const char slash = '/', colon = ':', zero = '\0';
  EXPECT_EQ(OvArray_find(path.get(), &slash), 3);
  EXPECT_LT(OvArray_find(path.get(), &colon), 0);
  EXPECT_LT(OvArray_find(path.get(), &zero), 0);
  TestString empty;
  EXPECT_LT(OvArray_find(empty.get(), &slash), 0);
}

// Comparison goes character by character, and a proper prefix sorts first: "ab" < "abc", "abc" <
// "abd".
TEST(OvArrayTest, CompareStrings) {
  TestString abc("abc"), abc2("abc"), abd("abd"), ab("ab"), none, emptied("x");
  OvString_assignCharArray(emptied.get(), "");
  EXPECT_EQ(OvArray_compare(abc.get(), abc2.get()), 0);
  EXPECT_EQ(OvArray_compare(abc.get(), abc.get()), 0);
  EXPECT_LT(OvArray_compare(abc.get(), abd.get()), 0);
  EXPECT_GT(OvArray_compare(abd.get(), abc.get()), 0);
  EXPECT_LT(OvArray_compare(ab.get(), abc.get()), 0);
  EXPECT_GT(OvArray_compare(abc.get(), ab.get()), 0);
  // An empty string compares equal whether it holds storage or not.
  EXPECT_EQ(OvArray_compare(none.get(), emptied.get()), 0);
  EXPECT_NE(OvArray_compare(none.get(), abc.get()), 0);
}

TEST(OvArrayTest, InsertIntoStrings) {
  struct InsertCase {
    ptrdiff_t index;
    const char* expected;
  };
  // Valid indexes run from 0 to the text length (3 here), and -1 also means the end. Inserting two
  // characters always gives size 6, including the terminator.
  const InsertCase cases[] = {{0, "XYabc"}, {1, "aXYbc"}, {3, "abcXY"}, {-1, "abcXY"}};
  for (const InsertCase& c : cases) {
    TestString s("abc");
    ASSERT_EQ(OvArray_insert(s.get(), c.index, 2, "XY"), 0) << c.index;
    EXPECT_EQ(s.text(), c.expected);
    EXPECT_EQ(s->size, 6u);
  }
  TestString s("abc");
  // Index 4 lies past the text, and -2 is the only other negative value tried. Both fail with -1
  // and leave the string unchanged.
  EXPECT_EQ(OvArray_insert(s.get(), 4, 1, "X"), -1);
  EXPECT_EQ(OvArray_insert(s.get(), -2, 1, "X"), -1);
  EXPECT_EQ(s.text(), "abc");
  // Items taken from the array itself stay valid while it grows.
  ASSERT_EQ(OvArray_insert(s.get(), 1, 3, s->data), 0);
  EXPECT_EQ(s.text(), "aabcbc");
}

// Byte arrays have no terminator, so the zero byte inserted here is ordinary data that find can
// locate, at index 2. Index -1 appends and index 0 prepends.
TEST(OvArrayTest, ByteArraysInsertAndReserve) {
  Zeroed<OvByteArray> b;
  OvArray_construct(b.get(), &g_ovByteArrayDescriptor, 0, nullptr);
  const uint8_t bytes[] = {1, 0, 2};
  ASSERT_EQ(OvArray_insert(b.get(), -1, 3, bytes), 0);
  ASSERT_EQ(OvArray_insert(b.get(), 0, 1, bytes + 2), 0);
  EXPECT_EQ(bytesOf(b.get()), std::string("\x02\x01\x00\x02", 4));
  // Reserve only grows capacity. The four bytes must survive any move of the buffer.
  ASSERT_EQ(OvArray_reserve(b.get(), 100), 0);
  EXPECT_GE(b->reserved, 100u);
  EXPECT_EQ(bytesOf(b.get()), std::string("\x02\x01\x00\x02", 4));
  const uint8_t zero = 0;
  EXPECT_EQ(OvArray_find(b.get(), &zero), 2);
  OvArray_destruct(b.get());
  OvArray_destruct(b.get());
}

// A copy gets its own buffer, marked with OV_FLAG_OWNS_DATA, and compares equal to its source.
TEST(OvArrayTest, CopiesOwnTheirStorage) {
  TestString source("journal.log");
  Zeroed<OvString> copy;
  OvArray_copyConstruct(copy.get(), source.get());
  EXPECT_NE(copy->data, source->data);
  EXPECT_EQ(copy->size, source->size);
  EXPECT_EQ(copy->flags & OV_FLAG_OWNS_DATA, OV_FLAG_OWNS_DATA);
  EXPECT_EQ(OvArray_compare(copy.get(), source.get()), 0);

  TestString longer("a much longer file name.log");
  // Copying a longer source and then a shorter one checks that size follows the source each time.
  // Copying a record onto itself keeps its text.
  OvArray_copy(copy.get(), longer.get());
  EXPECT_STREQ(OvString_c_str(copy.get()), "a much longer file name.log");
  OvArray_copy(copy.get(), source.get());
  EXPECT_STREQ(OvString_c_str(copy.get()), "journal.log");
  EXPECT_EQ(copy->size, source->size);
  OvArray_copy(copy.get(), copy.get());
  EXPECT_STREQ(OvString_c_str(copy.get()), "journal.log");

  TestString none;
  // Copying from a string without a buffer leaves the target empty.
  OvArray_copy(copy.get(), none.get());
  EXPECT_NE(OvString_empty(copy.get()), 0);
  OvArray_destruct(copy.get());
  OvArray_destruct(copy.get());
}

// Flags of zero mark data as borrowed. Pushing a character onto this borrowed buffer must move the
// text into a new owned buffer and leave the stack buffer untouched.
TEST(OvArrayTest, ViewsAreNeverFreedNorWritten) {
  char buffer[] = "view";
  Zeroed<OvString> view;
  view->data = buffer;
  view->size = 5;
  view->reserved = 5;
  view->flags = 0;
  view->descriptor = &g_ovStringDescriptor;
  ASSERT_EQ(OvString_push_back(view.get(), '!'), 0);
  EXPECT_STREQ(OvString_c_str(view.get()), "view!");
  EXPECT_NE(view->data, buffer);
  EXPECT_STREQ(buffer, "view");
  OvArray_destruct(view.get());

  // Destructing a borrowed view only clears the pointer. The stack buffer is never freed and still
  // reads "view".
  view->data = buffer;
  view->size = 5;
  view->flags = 0;
  OvArray_destruct(view.get());
  EXPECT_EQ(view->data, nullptr);
  EXPECT_STREQ(buffer, "view");
}

// Inserting an OvString into a string array stores a copy with its own buffer. The copy must stay
// valid after s goes out of scope at the end of each pass.
TEST(OvArrayTest, StringArraysHoldCopies) {
  Zeroed<OvStringArray> list;
  OvArray_construct(list.get(), &g_ovStringArrayDescriptor, 0, nullptr);
  const char* texts[] = {"Total", "Convert", "Factorization"};
  for (const char* text : texts) {
    TestString s(text);
    ASSERT_EQ(OvArray_insert(list.get(), -1, 1, s.get()), 0);
    EXPECT_NE(list->data[list->size - 1].data, s->data);
  }
  ASSERT_EQ(list->size, 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_STREQ(OvString_c_str(&list->data[i]), texts[i]);
  TestString wanted("Convert"), absent("B");
  // For string arrays, find compares elements by content and returns the index of the first match.
  EXPECT_EQ(OvArray_find(list.get(), wanted.get()), 1);
  EXPECT_LT(OvArray_find(list.get(), absent.get()), 0);

  Zeroed<OvStringArray> copy;
  // Copying the array also copies every element's buffer. Changing the copy's last element
  // therefore leaves the original's "Factorization" as it was.
  OvArray_copyConstruct(copy.get(), list.get());
  ASSERT_EQ(copy->size, 3u);
  EXPECT_EQ(OvArray_compare(copy.get(), list.get()), 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(copy->data[i].data, list->data[i].data);
  OvString_push_back(&copy->data[2], 's');
  EXPECT_NE(OvArray_compare(copy.get(), list.get()), 0);
  EXPECT_STREQ(OvString_c_str(&list->data[2]), "Factorization");

  // An element of the array itself, appended while the array grows.
  ASSERT_EQ(OvArray_insert(copy.get(), -1, 1, &copy->data[0]), 0);
  ASSERT_EQ(copy->size, 4u);
  EXPECT_STREQ(OvString_c_str(&copy->data[3]), "Total");
  EXPECT_NE(copy->data[3].data, copy->data[0].data);

  Zeroed<OvStringArray> constructed;
  // A count with no source builds each element as an empty string that carries the string
  // descriptor.
  OvArray_construct(constructed.get(), &g_ovStringArrayDescriptor, 2, nullptr);
  ASSERT_EQ(constructed->size, 2u);
  EXPECT_NE(OvString_empty(&constructed->data[0]), 0);
  EXPECT_EQ(constructed->data[1].descriptor, &g_ovStringDescriptor);

  OvArray_destruct(constructed.get());
  OvArray_destruct(copy.get());
  OvArray_destruct(copy.get());
  OvArray_destruct(list.get());
}

// Sources forged with sizes that no heap holds: the copies fail for real.
TEST(OvArrayAllocationTest, CopiesOfHugeSourcesHoldNoData) {
  // The record claims 2^62 bytes while pointing at an 8-byte stack buffer. The copy has to fail at
  // allocation, before it reads past the buffer, and leave no data and size zero.
  char bytes[8] = "forged";
  Zeroed<OvByteArray> huge;
  huge->data = reinterpret_cast<uint8_t*>(bytes);
  huge->size = kHugeSize;
  huge->reserved = kHugeSize;
  huge->descriptor = &g_ovByteArrayDescriptor;

  Zeroed<OvByteArray> copy;
  OvArray_copyConstruct(copy.get(), huge.get());
  EXPECT_EQ(copy->data, nullptr);
  EXPECT_EQ(copy->size, 0u);

  // A target that already holds "abc" also ends empty when the copy fails, rather than keeping its
  // old contents.
  OvArray_construct(copy.get(), &g_ovByteArrayDescriptor, 3, "abc");
  OvArray_copy(copy.get(), huge.get());
  EXPECT_EQ(copy->data, nullptr);
  EXPECT_EQ(copy->size, 0u);
  OvArray_destruct(copy.get());

  // Element counts whose byte count wraps around must fail, not allocate little.
  Zeroed<OvStringArray> hugeList;
  // Multiplying SIZE_MAX / 8 by the element size exceeds SIZE_MAX. The copy must notice this and
  // fail, rather than allocate the small wrapped-around number of bytes.
  hugeList->data = reinterpret_cast<OvString*>(bytes);
  hugeList->size = SIZE_MAX / 8;
  hugeList->descriptor = &g_ovStringArrayDescriptor;
  Zeroed<OvStringArray> listCopy;
  OvArray_copyConstruct(listCopy.get(), hugeList.get());
  EXPECT_EQ(listCopy->data, nullptr);
  EXPECT_EQ(listCopy->size, 0u);
}

// The list borrows the two stack records as its elements. The static_assert guarantees that the
// wrapper has the same stride as OvString.
TEST(OvArrayAllocationTest, FailedElementCopyReleasesTheOthers) {
  char bytes[8] = "forged";
  Zeroed<OvString> elements[2];
  OvArray_construct(elements[0].get(), &g_ovStringDescriptor, 3, "abc");
  elements[1]->data = bytes;
  elements[1]->size = kHugeSize;
  elements[1]->descriptor = &g_ovStringDescriptor;
  Zeroed<OvStringArray> list;
  list->data = elements[0].get();
  list->size = 2;
  list->reserved = 2;
  list->descriptor = &g_ovStringArrayDescriptor;
  static_assert(sizeof(Zeroed<OvString>) == sizeof(OvString));

  Zeroed<OvStringArray> copy;
  // The first element copies and the second fails. The whole copy must then end with no data and
  // size zero.
  OvArray_copyConstruct(copy.get(), list.get());
  EXPECT_EQ(copy->data, nullptr);
  EXPECT_EQ(copy->size, 0u);
  // Only the first element owns a buffer. The second points at the stack array and is left alone.
  OvArray_destruct(elements[0].get());
}

TEST(OvArrayAllocationTest, HugeRequestsFailAndChangeNothing) {
  Zeroed<OvString> s;
  // With SIZE_MAX, adding one for the terminator would wrap to zero. Construct must fail rather
  // than build a tiny string.
  OvArray_construct(s.get(), &g_ovStringDescriptor, SIZE_MAX, nullptr);
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->size, 0u);
  OvArray_construct(s.get(), &g_ovStringDescriptor, kHugeSize, nullptr);
  EXPECT_EQ(s->data, nullptr);

  ASSERT_EQ(OvString_assignCharArray(s.get(), "kept"), 0);
  EXPECT_EQ(OvArray_reserve(s.get(), SIZE_MAX), -1);
  EXPECT_EQ(OvArray_reserve(s.get(), kHugeSize), -1);
  // SIZE_MAX - 2 plus the five bytes already held also wraps around. Each failing call here
  // returns -1 and leaves "kept" intact.
  EXPECT_EQ(OvArray_insert(s.get(), -1, SIZE_MAX - 2, "x"), -1);
  EXPECT_EQ(OvString_assign(s.get(), SIZE_MAX, "x"), -1);
  EXPECT_EQ(OvString_assign(s.get(), kHugeSize, "x"), -1);
  EXPECT_STREQ(OvString_c_str(s.get()), "kept");
  OvArray_destruct(s.get());
}

}  // namespace
