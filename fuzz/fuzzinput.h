// The fuzzed bytes as an open file or stream for the readers, and the
// invariant check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <streambuf>

// Stops the fuzzer with a crash report when an invariant fails.
#define FUZZ_CHECK(condition)                                 \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::abort();                                           \
    }                                                         \
  } while (false)

// The bytes as a read-only FILE in memory; no file system on the way.
inline std::unique_ptr<std::FILE, int (*)(std::FILE*)> openFuzzFile(const uint8_t* data, std::size_t size) {
  static char empty[1];
  void* bytes = size == 0 ? static_cast<void*>(empty) : const_cast<uint8_t*>(data);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fmemopen(bytes, size, "r"), &std::fclose);
  FUZZ_CHECK(file != nullptr);
  return file;
}

// The bytes as the buffer of an input stream, read in place.
class FuzzBuffer : public std::streambuf {
 public:
  FuzzBuffer(const uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};
