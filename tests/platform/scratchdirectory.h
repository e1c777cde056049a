// A fresh directory under the temporary directory, removed with its files at scope exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// Tests that touch files get their own temporary directory, so nothing outlives the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer
    // ending in those six characters; a failure throws.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Copies are deleted, since two copies would each remove the same directory.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
