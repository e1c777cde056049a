// The library's heap allocator over malloc, free and realloc.
#include "shared/allocator.h"

#include <cstdlib>
#include <new>

bool Allocator::available() const { return true; }

void* Allocator::allocate(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Allocator::deallocate(void* block) { std::free(block); }

void* Allocator::reallocate(void* block, std::size_t bytes) {
  // realloc to 0 bytes frees the block and returns null; asking for one byte
  // keeps a null result meaning refusal, with the old block still valid.
  void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
  if (moved == nullptr) throw std::bad_alloc();
  return moved;
}

Allocator::~Allocator() = default;

namespace {
// Constant-initialised, so it is there before any constructor of the library
// runs and is destroyed when the library is unloaded.
constinit Allocator g_libraryAllocator;
}  // namespace

Allocator& libraryAllocator() { return g_libraryAllocator; }
