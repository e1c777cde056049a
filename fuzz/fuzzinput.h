// The fuzzed bytes as a file on disk for the readers, and the invariant check.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the fuzzer with a crash report when an invariant fails.
#define FUZZ_CHECK(condition)                                 \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::abort();                                           \
    }                                                         \
  } while (false)

// One file per process under TMPDIR, rewritten with each input and removed
// when the process exits.
class FuzzFile {
 public:
  FuzzFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/ovfuzz-XXXXXX";
    const int fd = mkstemp(path_.data());
    FUZZ_CHECK(fd >= 0);
    close(fd);
  }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
  ~FuzzFile() { std::remove(path_.c_str()); }

  const std::string& write(const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    return path_;
  }

 private:
  std::string path_;
};

inline const std::string& writeFuzzFile(const uint8_t* data, std::size_t size) {
  static FuzzFile file;
  return file.write(data, size);
}
