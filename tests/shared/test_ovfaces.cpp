// The faces of OvString, OvMatrix and OvVector over the types library.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"
#include "tests/shared/forgedstring.h"

namespace {

// Reads the bytes of a record without running its destructor.
template <typename Record>
std::vector<unsigned char> bytesOf(const Record& record) {
  // Copies the raw bytes with memcpy, so no second record is made whose destructor would run.
  std::vector<unsigned char> bytes(sizeof(Record));
  std::memcpy(bytes.data(), static_cast<const void*>(&record), sizeof(Record));
  return bytes;
}

// Storage for a record whose destructor the test runs by hand.
template <typename Record>
struct RecordSlot {
  // alignas lets a record be placement-constructed here. Nothing destroys it when the slot ends,
  // so each test runs the destructor itself.
  alignas(Record) unsigned char bytes[sizeof(Record)];
  Record* get() { return reinterpret_cast<Record*>(bytes); }
};

TEST(OvStringFace, EmptyFromNullAndEmptyText) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    const OvString s(text);
    EXPECT_NE(OvString_empty(&s), 0);
    // Null and empty text both leave data null and size zero; OvString_c_str still gives "", so
    // readers of an empty string go through it and not through data.
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.descriptor, &g_ovStringDescriptor);
    EXPECT_STREQ(OvString_c_str(&s), "");
  }
}

TEST(OvStringFace, FromTextCountsTheTerminatingZero) {
  const OvString s("abc");
  EXPECT_EQ(OvString_empty(&s), 0);
  // size counts the terminating zero: "abc" gives 4.
  EXPECT_EQ(s.size, 4u);
  EXPECT_STREQ(s.data, "abc");
  EXPECT_EQ(s.descriptor, &g_ovStringDescriptor);
}

TEST(OvStringFace, CopyHasItsOwnStorage) {
  auto* source = new OvString("journal line");
  const OvString copy(*source);
  EXPECT_NE(copy.data, source->data);
  // OvArray_compare gives 0 for equal contents held in different storage.
  EXPECT_EQ(OvArray_compare(&copy, source), 0);
  delete source;
  EXPECT_STREQ(copy.data, "journal line");

  const OvString empty;
  const OvString emptyCopy(empty);
  EXPECT_NE(OvString_empty(&emptyCopy), 0);
}

TEST(OvStringFace, AppendChainsAndJoinsWithNothingBetween) {
  OvString s("orvane::Matrix::changeSize ");
  // append returns *this, so the chain acts on s each time, and an empty append adds nothing.
  // "orvane::Matrix::changeSize " has 27 characters, "resizing" 8 and " not allowed" 12: 47 in
  // all, size 48, with one terminator.
  OvString& result = s.append(OvString("resizing")).append(OvString()).append(OvString(" not allowed"));
  EXPECT_EQ(&result, &s);
  EXPECT_STREQ(s.data, "orvane::Matrix::changeSize resizing not allowed");
  EXPECT_EQ(s.size, std::strlen(s.data) + 1);

  OvString fromEmpty;
  // Appending to a default, storage-less string must allocate from nothing.
  fromEmpty.append(OvString("x"));
  EXPECT_STREQ(fromEmpty.data, "x");
}

TEST(OvStringFace, AllocationFailureThrowsBadAlloc) {
  const ForgedHugeString huge;
  EXPECT_THROW(OvString{huge.get()}, std::bad_alloc);

  OvString s("kept");
  // The failed append throws and leaves the old text and storage in place.
  EXPECT_THROW(s.append(huge.get()), std::bad_alloc);
  EXPECT_STREQ(s.data, "kept");
}

TEST(OvStringFace, DoubleDestructionActsOnce) {
  RecordSlot<OvString> slot;
  // Placement new into the slot lets the destructor be called twice, with no third call when the
  // scope ends.
  OvString* s = new (slot.bytes) OvString("released once");
  s->~OvString();
  const std::vector<unsigned char> released = bytesOf(*s);
  // The first destruction zeroes all four fields, which is what lets a second destruction find
  // nothing to free.
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->size, 0u);
  EXPECT_EQ(s->reserved, 0u);
  EXPECT_EQ(s->flags, 0u);
  s->~OvString();  // as a member destroyed again; must change nothing and free nothing
  // Equal bytes show that the second destruction wrote nothing.
  EXPECT_EQ(bytesOf(*s), released);
}

TEST(OvMatrixFace, SizedConstructor) {
  struct Case {
    std::size_t rows;
    std::size_t cols;
    bool storage;
  };
  // Any zero dimension gives the empty record: 0 x 5 keeps no storage, and cols is reset to 0
  // instead of staying at 5.
  const Case cases[] = {{0, 5, false}, {5, 0, false}, {0, 0, false}, {2, 3, true}, {1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    OvMatrix m(c.rows, c.cols);
    if (!c.storage) {
      EXPECT_EQ(m.data, nullptr);
      EXPECT_EQ(m.rows, 0u);
      EXPECT_EQ(m.cols, 0u);
      EXPECT_EQ(m.stride, 0u);
      EXPECT_EQ(m.flags, 0u);
      continue;
    }
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.cols, c.cols);
    // Owned storage is packed, with stride equal to cols: 2 x 3 uses six doubles, indices 0 to 5.
    EXPECT_EQ(m.stride, c.cols);
    EXPECT_EQ(m.flags & OV_FLAG_OWNS_DATA, OV_FLAG_OWNS_DATA);
    for (std::size_t i = 0; i < c.rows * c.cols; ++i) m.data[i] = static_cast<double>(i);  // all writable
  }
}

TEST(OvMatrixFace, SizedConstructorThrowsBadAllocWhenTheHeapRefuses) {
  // 2^20 x 2^40 is 2^60 doubles, 2^63 bytes, beyond any heap, so the constructor throws
  // std::bad_alloc.
  EXPECT_THROW(OvMatrix(std::size_t{1} << 20, std::size_t{1} << 40), std::bad_alloc);
}

TEST(OvMatrixFace, ViewStoresTheFieldsOnly) {
  double storage[12] = {};
  // The arguments are rows, cols, stride, data and flags. The last element sits at 1 + 1*4 + 2 =
  // 7, inside the 12 doubles.
  const OvMatrix view(2, 3, 4, storage + 1, 0);
  EXPECT_EQ(view.data, storage + 1);
  EXPECT_EQ(view.rows, 2u);
  EXPECT_EQ(view.cols, 3u);
  EXPECT_EQ(view.stride, 4u);
  EXPECT_EQ(view.flags, 0u);
  // Stored unchanged, without a check: no data, so the destructor frees nothing.
  const OvMatrix odd(7, 9, 2, nullptr, 0xFFu);
  EXPECT_EQ(odd.rows, 7u);
  EXPECT_EQ(odd.cols, 9u);
  EXPECT_EQ(odd.stride, 2u);
  EXPECT_EQ(odd.data, nullptr);
  EXPECT_EQ(odd.flags, 0xFFu);
}

TEST(OvMatrixFace, DestroyingAViewOrFixedStorageLeavesTheMemory) {
  // Neither value carries OV_FLAG_OWNS_DATA, so destruction must neither free nor overwrite the
  // caller's array.
  for (const uint32_t flags : {0u, OV_FLAG_FIXED_SIZE}) {
    SCOPED_TRACE(flags);
    double storage[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    { const OvMatrix view(3, 3, 3, storage, flags); }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(storage[i], i + 1.0);
  }
}

TEST(OvMatrixFace, CopyIsOwnedWithTheSourceSizeAndValues) {
  double storage[8] = {1, 2, 3, -1, 4, 5, 6, -1};  // 2 x 3 with stride 4
  const OvMatrix view(2, 3, 4, storage, 0);
  const OvMatrix copy(view);
  ASSERT_NE(copy.data, nullptr);
  EXPECT_NE(copy.data, storage);
  EXPECT_EQ(copy.rows, 2u);
  EXPECT_EQ(copy.cols, 3u);
  EXPECT_EQ(copy.flags & OV_FLAG_OWNS_DATA, OV_FLAG_OWNS_DATA);
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The copy is read with its own stride and the source with 4, so the check holds however the
      // copy lays out its rows.
      EXPECT_EQ(copy.data[r * copy.stride + c], storage[r * 4 + c]) << r << ", " << c;
    }
  }

  const OvMatrix empty(0, 0);
  const OvMatrix emptyCopy(empty);
  // Copying an empty matrix allocates nothing.
  EXPECT_EQ(emptyCopy.data, nullptr);
}

TEST(OvVectorFace, DestructorFreesOwnedStorageOnly) {
  double storage[3] = {1, 2, 3};
  {
    // Its flags are left unset, so the destructor must leave the caller's array alone.
    OvVector view;
    view.data = storage;
    view.size = 3;
  }
  EXPECT_EQ(storage[2], 3.0);

  RecordSlot<OvVector> slot;
  OvVector* owned = new (slot.bytes) OvVector();
  OvVector_construct(owned, 3, storage);
  ASSERT_NE(owned->data, nullptr);
  // The destructor is run by hand on the slot, so the zeroed data and size can be read after it.
  owned->~OvVector();
  EXPECT_EQ(owned->data, nullptr);
  EXPECT_EQ(owned->size, 0u);
}

}  // namespace
