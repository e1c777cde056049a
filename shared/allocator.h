// A heap allocator over malloc, free and realloc; each library defines one.
#pragma once

#include <cstddef>

class Allocator {
 public:
  virtual bool available() const;
  // Throws std::bad_alloc when the heap refuses.
  virtual void* allocate(std::size_t bytes);
  virtual void deallocate(void* block);
  // Throws std::bad_alloc when the heap refuses; the old block then stays valid.
  virtual void* reallocate(void* block, std::size_t bytes);
  virtual ~Allocator();
};

// The library's allocator, alive from load to unload.
Allocator& libraryAllocator();
