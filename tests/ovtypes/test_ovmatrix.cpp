// Matrices and vectors of the types library: owned, view and fixed storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ovtypes/ovmatrix.h"
#include "tests/ovtypes/ovtypestesting.h"

namespace {

// A view over foreign memory, as the view constructor of the faces makes it.
void makeView(OvMatrix* m, double* data, size_t rows, size_t cols, size_t stride, uint32_t flags) {
  // Flags 0 means the record does not own data, so destruct and reassignment must leave the memory
  // alone.
  m->data = data;
  m->rows = rows;
  m->cols = cols;
  m->stride = stride;
  m->flags = flags;
}

// All fields zero is the state after destruct, after a failed allocation and after copying an
// empty matrix.
void expectEmptyRecord(const OvMatrix* m) {
  EXPECT_EQ(m->data, nullptr);
  EXPECT_EQ(m->rows, 0u);
  EXPECT_EQ(m->cols, 0u);
  EXPECT_EQ(m->stride, 0u);
  EXPECT_EQ(m->flags, 0u);
}

// The offset is r * stride + c; with stride 4, (1, 2) gives 6.
double at(const OvMatrix* m, size_t r, size_t c) { return m->data[OvMatrix_offset(m, r, c)]; }

TEST(OvMatrixTest, ConstructGivesOwnedStorage) {
  const double values[] = {1, 2, 3, 99, 4, 5, 6, 99};
  Zeroed<OvMatrix> m;
  // Null data and stride 0 give zero-filled-size owned storage packed at stride = cols = 3.
  OvMatrix_construct(m.get(), 2, 3, 0, nullptr, 0);
  ASSERT_NE(m->data, nullptr);
  EXPECT_EQ(m->stride, 3u);
  EXPECT_EQ(m->flags, OV_FLAG_OWNS_DATA);
  OvMatrix_destruct(m.get());

  // With stride 4 the source is read by that stride, skipping the 99 gap entries, and the stored
  // stride stays 4.
  OvMatrix_construct(m.get(), 2, 3, 4, values, 0);
  ASSERT_NE(m->data, nullptr);
  EXPECT_EQ(m->rows, 2u);
  EXPECT_EQ(m->cols, 3u);
  EXPECT_EQ(m->stride, 4u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(at(m.get(), r, c), values[r * 4 + c]);
  OvMatrix_destruct(m.get());
  expectEmptyRecord(m.get());
  // Destruct on an already empty record must keep it empty.
  OvMatrix_destruct(m.get());
  expectEmptyRecord(m.get());

  // Zero rows allocate nothing, yet the column count is kept.
  OvMatrix_construct(m.get(), 0, 4, 0, nullptr, 0);
  EXPECT_EQ(m->data, nullptr);
  EXPECT_EQ(m->rows, 0u);
  EXPECT_EQ(m->cols, 4u);
  OvMatrix_destruct(m.get());
}

TEST(OvMatrixTest, OffsetSetZeroAndSwap) {
  double storage[2 * 4];
  for (double& v : storage) v = 7.0;
  Zeroed<OvMatrix> view;
  makeView(view.get(), storage, 2, 3, 4, 0);
  EXPECT_EQ(OvMatrix_offset(view.get(), 1, 2), 6u);
  // Only the 3 columns of each row are cleared; the fourth slot of each stride is outside the
  // matrix.
  OvMatrix_setZero(view.get());
  for (size_t r = 0; r < 2; ++r) {
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(storage[r * 4 + c], 0.0);
    EXPECT_EQ(storage[r * 4 + 3], 7.0);  // the gap beyond the columns is not the matrix's
  }

  Zeroed<OvMatrix> owned;
  OvMatrix_construct(owned.get(), 1, 1, 0, nullptr, 0);
  double* ownedData = owned->data;
  // Swap exchanges every field, flags included, so ownership moves with the data: view now frees
  // ownedData, and owned never frees storage.
  OvMatrix_swap(owned.get(), view.get());
  EXPECT_EQ(owned->data, storage);
  EXPECT_EQ(owned->stride, 4u);
  EXPECT_EQ(owned->flags, 0u);
  EXPECT_EQ(view->data, ownedData);
  EXPECT_EQ(view->flags, OV_FLAG_OWNS_DATA);
  OvMatrix_destruct(view.get());
  OvMatrix_destruct(owned.get());
}

TEST(OvMatrixTest, DestructFreesOnlyOwnedStorage) {
  // Neither a plain view nor fixed storage is owned, so destruct clears the record but never frees
  // or writes the values.
  for (uint32_t flags : {0u, OV_FLAG_FIXED_SIZE}) {
    double storage[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Zeroed<OvMatrix> m;
    makeView(m.get(), storage, 3, 3, 3, flags);
    OvMatrix_destruct(m.get());
    expectEmptyRecord(m.get());
    OvMatrix_destruct(m.get());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(storage[i], i + 1.0);
  }
}

TEST(OvMatrixTest, AssignChoosesStorage) {
  struct AssignCase {
    const char* name;
    size_t rows, cols, stride;  // before
    uint32_t flags;             // before; OV_FLAG_OWNS_DATA means constructed
    size_t newRows, newCols;
    bool keepsStorage;
  };
  const AssignCase cases[] = {
      {"empty record", 0, 0, 0, 0, 2, 3, false},
      {"owned shrinks in place", 3, 4, 4, OV_FLAG_OWNS_DATA, 2, 3, true},
      {"owned grows", 2, 2, 2, OV_FLAG_OWNS_DATA, 3, 3, false},
      {"view same shape", 2, 3, 5, 0, 2, 3, true},
      {"view other shape", 2, 3, 5, 0, 3, 2, false},
      {"fixed same shape", 3, 3, 3, OV_FLAG_FIXED_SIZE, 3, 3, true},
      {"fixed other shape", 3, 3, 3, OV_FLAG_FIXED_SIZE, 2, 2, false},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> foreign(16, -1.0);
    Zeroed<OvMatrix> m;
    // Owned cases are built by construct; the empty case stays zeroed; the others are views over
    // foreign.
    if (c.flags == OV_FLAG_OWNS_DATA) {
      OvMatrix_construct(m.get(), c.rows, c.cols, c.stride, nullptr, 0);
    } else if (c.rows != 0) {
      makeView(m.get(), foreign.data(), c.rows, c.cols, c.stride, c.flags);
    }
    double* before = m->data;
    size_t strideBefore = m->stride;
    // Null data asks for the shape only, so kept storage is never written; foreign stays -1
    // throughout.
    OvMatrix_assign(m.get(), c.newRows, c.newCols, 0, nullptr, 0);
    ASSERT_NE(m->data, nullptr);
    EXPECT_EQ(m->rows, c.newRows);
    EXPECT_EQ(m->cols, c.newCols);
    EXPECT_EQ(m->data == before, c.keepsStorage);
    // Owned storage that is kept is repacked: 3x4 at stride 4 shrinks to 2x3 at stride 3 in its 12
    // slots, while a kept view or fixed matrix keeps stride and flags.
    if (!c.keepsStorage || c.flags == OV_FLAG_OWNS_DATA) {
      EXPECT_EQ(m->stride, c.newCols);
      EXPECT_EQ(m->flags, OV_FLAG_OWNS_DATA);
    } else {
      EXPECT_EQ(m->stride, strideBefore);
      EXPECT_EQ(m->flags, c.flags);
    }
    for (double v : foreign) EXPECT_EQ(v, -1.0);
    OvMatrix_destruct(m.get());
  }
}

TEST(OvMatrixTest, AssignCopiesDataByItsStride) {
  const double values[] = {1, 2, 0, 3, 4, 0};
  Zeroed<OvMatrix> m;
  // The source is read at stride 3 and stored packed at stride 2, so the zero gap entries are
  // dropped.
  OvMatrix_assign(m.get(), 2, 2, 3, values, 0);
  EXPECT_EQ(m->stride, 2u);
  EXPECT_EQ(at(m.get(), 0, 1), 2.0);
  EXPECT_EQ(at(m.get(), 1, 0), 3.0);
  EXPECT_EQ(at(m.get(), 1, 1), 4.0);
  // Zero rows release the storage and the ownership flag but keep the column count.
  OvMatrix_assign(m.get(), 0, 4, 0, nullptr, 0);
  EXPECT_EQ(m->data, nullptr);
  EXPECT_EQ(m->rows, 0u);
  EXPECT_EQ(m->cols, 4u);
  EXPECT_EQ(m->flags, 0u);
  OvMatrix_destruct(m.get());
}

TEST(OvMatrixTest, CopyIsExactAndOwned) {
  double storage[] = {1, 2, 3, -1, 4, 5, 6, -1};
  Zeroed<OvMatrix> strided;
  makeView(strided.get(), storage, 2, 3, 4, 0);
  Zeroed<OvMatrix> copy;
  // A copy is always packed and owned: stride 4 in the view becomes 3.
  OvMatrix_copy(copy.get(), strided.get());
  ASSERT_NE(copy->data, nullptr);
  EXPECT_NE(copy->data, storage);
  EXPECT_EQ(copy->rows, 2u);
  EXPECT_EQ(copy->cols, 3u);
  EXPECT_EQ(copy->stride, 3u);
  EXPECT_EQ(copy->flags, OV_FLAG_OWNS_DATA);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(at(copy.get(), r, c), at(strided.get(), r, c));

  Zeroed<OvMatrix> small;
  OvMatrix_construct(small.get(), 1, 2, 0, nullptr, 0);
  // Copying a smaller matrix reshapes the target to the source's packed shape.
  OvMatrix_copy(copy.get(), small.get());
  EXPECT_EQ(copy->rows, 1u);
  EXPECT_EQ(copy->cols, 2u);
  EXPECT_EQ(copy->stride, 2u);
  // Copying a matrix into itself must leave it intact.
  OvMatrix_copy(copy.get(), copy.get());
  EXPECT_EQ(copy->rows, 1u);

  Zeroed<OvMatrix> empty;
  // Copying an empty record frees the target and leaves it as an empty record.
  OvMatrix_copy(copy.get(), empty.get());
  expectEmptyRecord(copy.get());
  OvMatrix_destruct(small.get());
  OvMatrix_destruct(copy.get());
}

TEST(OvMatrixAllocationTest, HugeShapesLeaveTheEmptyRecord) {
  double bytes[4] = {};
  Zeroed<OvMatrix> huge;
  // 2^30 rows at stride 2^29 would need 2^59 doubles, 2^62 bytes, so the copy cannot allocate and
  // must fail.
  makeView(huge.get(), bytes, size_t{1} << 30, size_t{1} << 29, size_t{1} << 29, 0);
  Zeroed<OvMatrix> copy;
  OvMatrix_construct(copy.get(), 2, 2, 0, nullptr, 0);
  OvMatrix_copy(copy.get(), huge.get());
  // The failed copy has also released the 2x2 storage the target held before.
  expectEmptyRecord(copy.get());

  // rows * stride wraps to a small count; it must fail, not allocate it.
  OvMatrix_construct(copy.get(), (size_t{1} << 33) + 1, size_t{1} << 31, 0, nullptr, 0);
  expectEmptyRecord(copy.get());
  // 2^62 * 8 = 2^65 wraps to 0 elements, which must fail rather than give zero-size storage.
  OvMatrix_assign(copy.get(), size_t{1} << 62, 8, 0, nullptr, 0);
  expectEmptyRecord(copy.get());
}

TEST(OvVectorTest, ConstructAssignAndDestruct) {
  const double values[] = {3, 4, 12};
  Zeroed<OvVector> v;
  OvVector_construct(v.get(), 3, values);
  ASSERT_NE(v->data, nullptr);
  EXPECT_EQ(v->size, 3u);
  EXPECT_EQ(v->flags, OV_FLAG_OWNS_DATA);
  // sqrt(9 + 16 + 144) = 13.
  EXPECT_EQ(OvVector_cartesianLength(v.get()), 13.0);
  double* before = v->data;
  const double others[] = {1, 2, 2};
  OvVector_assign(v.get(), 3, others);
  // The same size reuses the storage, and sqrt(1 + 4 + 4) = 3.
  EXPECT_EQ(v->data, before);
  EXPECT_EQ(OvVector_cartesianLength(v.get()), 3.0);
  // A new size with null data sets the size without giving values; setZero supplies them.
  OvVector_assign(v.get(), 6, nullptr);
  EXPECT_EQ(v->size, 6u);
  OvVector_setZero(v.get());
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v->data[i], 0.0);
  OvVector_assign(v.get(), 0, nullptr);
  EXPECT_EQ(v->data, nullptr);
  EXPECT_EQ(v->size, 0u);
  OvVector_destruct(v.get());
  OvVector_destruct(v.get());
  // An empty vector has length 0.
  EXPECT_EQ(OvVector_cartesianLength(v.get()), 0.0);

  OvVector_construct(v.get(), 0, nullptr);
  EXPECT_EQ(v->data, nullptr);
  // SIZE_MAX / 4 doubles need more bytes than size_t holds, so construction must fail to an empty
  // record.
  OvVector_construct(v.get(), SIZE_MAX / 4, nullptr);
  EXPECT_EQ(v->data, nullptr);
  EXPECT_EQ(v->size, 0u);
}

TEST(OvVectorTest, FixedVectorsCopyInPlace) {
  Zeroed<OvVector3> a, b;
  OvVector3_construct(a.get());
  // The fixed vector's data points into its own inline storage, which starts zeroed.
  EXPECT_EQ(a->vector.data, a->storage);
  EXPECT_EQ(a->vector.size, 3u);
  EXPECT_EQ(a->vector.flags, OV_FLAG_FIXED_SIZE);
  EXPECT_EQ(a->storage[0], 0.0);
  OvVector3_construct(b.get());
  b->storage[0] = 1.5;
  b->storage[2] = -2.5;
  // Equal sizes copy into the inline storage, so the data pointer does not move.
  OvVector_copy(&a->vector, &b->vector);
  EXPECT_EQ(a->vector.data, a->storage);
  EXPECT_EQ(a->storage[0], 1.5);
  EXPECT_EQ(a->storage[2], -2.5);

  // A vector of another size cannot live in the inline storage: it moves to owned storage.
  Zeroed<OvVector> four;
  const double values[] = {1, 2, 3, 4};
  OvVector_construct(four.get(), 4, values);
  // The inline storage keeps its old values after the vector moves to owned storage.
  OvVector_copy(&a->vector, four.get());
  EXPECT_NE(a->vector.data, a->storage);
  EXPECT_EQ(a->vector.size, 4u);
  EXPECT_EQ(a->vector.data[3], 4.0);
  EXPECT_EQ(a->storage[0], 1.5);

  Zeroed<OvVector> empty;
  // An empty record gets owned storage of its own, never a pointer into the source's inline
  // storage.
  OvVector_copy(empty.get(), &b->vector);
  EXPECT_EQ(empty->size, 3u);
  EXPECT_NE(empty->data, b->storage);
  EXPECT_EQ(empty->data[2], -2.5);

  OvVector_destruct(empty.get());
  OvVector_destruct(four.get());
  OvVector_destruct(&a->vector);
  OvVector_destruct(&b->vector);
  // Destructing a fixed vector leaves its inline storage untouched.
  EXPECT_EQ(b->storage[0], 1.5);
}

TEST(OvVectorTest, ViewsAreNotFreed) {
  double storage[] = {1, 2, 2};
  Zeroed<OvVector> view;
  // The zeroed flags make this a view, not owned data.
  view->data = storage;
  view->size = 3;
  EXPECT_EQ(OvVector_cartesianLength(view.get()), 3.0);
  // A new size moves the view to new storage without touching or freeing the stack array.
  OvVector_assign(view.get(), 2, nullptr);
  EXPECT_NE(view->data, storage);
  OvVector_destruct(view.get());
  view->data = storage;
  view->size = 3;
  // Destructing a view only clears the record; the array keeps its values.
  OvVector_destruct(view.get());
  EXPECT_EQ(view->data, nullptr);
  EXPECT_EQ(storage[2], 2.0);
}

}  // namespace
