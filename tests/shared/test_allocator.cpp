// Allocator: the heap operations, their failures, and the library's instance.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "shared/allocator.h"

namespace {

// 1 << 62 bytes, about 4.6e18, is more than any heap can hand out, so each request of this size is
// refused.
constexpr std::size_t kMoreThanAnyHeap = std::size_t{1} << 62;

TEST(Allocator, AllocatesGrowsAndFrees) {
  Allocator& allocator = libraryAllocator();
  EXPECT_TRUE(allocator.available());
  auto* block = static_cast<unsigned char*>(allocator.allocate(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
  // Grows from 16 to 4096 bytes. The loop below checks that the first 16 bytes came across, and
  // writing byte 4095 shows that the whole new size is usable.
  block = static_cast<unsigned char*>(allocator.reallocate(block, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i);  // contents kept
  block[4095] = 1;
  allocator.deallocate(block);
  allocator.deallocate(nullptr);
}

TEST(Allocator, HeapRefusalThrowsBadAllocAndKeepsTheOldBlock) {
  Allocator& allocator = libraryAllocator();
  EXPECT_THROW(allocator.allocate(kMoreThanAnyHeap), std::bad_alloc);

  void* block = allocator.allocate(8);
  std::memcpy(block, "intact", 7);
  // A refused reallocate throws and leaves the old block alive: the "intact" check and the
  // deallocate after it both rely on that.
  EXPECT_THROW(allocator.reallocate(block, kMoreThanAnyHeap), std::bad_alloc);
  EXPECT_STREQ(static_cast<const char*>(block), "intact");
  allocator.deallocate(block);
}

TEST(Allocator, ReallocateToZeroBytesGivesABlockToFree) {
  Allocator& allocator = libraryAllocator();
  void* block = allocator.allocate(32);
  // Shrinking to zero bytes must still give back a non-null block, which the caller then owns and
  // frees.
  void* shrunk = allocator.reallocate(block, 0);
  ASSERT_NE(shrunk, nullptr);
  allocator.deallocate(shrunk);  // a double free here if the block had been released
}

TEST(Allocator, LibraryHasOneInstance) {
  // Two calls give one address, so libraryAllocator hands out one shared instance.
  EXPECT_EQ(&libraryAllocator(), &libraryAllocator());
  // Usable through its base like any other allocator.
  Allocator own;
  void* block = own.allocate(1);
  own.deallocate(block);
}

}  // namespace
