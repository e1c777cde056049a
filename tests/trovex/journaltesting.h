// Helpers for the journal tests: a private temporary directory, file reading,
// a parser of journal lines and a recorder of the debugger output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovtypes/ovarray.h"
#include "platform/debugoutput.h"
#include "tests/childprocess.h"
#include "tests/platform/scratchdirectory.h"

namespace journaltesting {

namespace fs = std::filesystem;

// A directory of its own per test (ctest runs tests in parallel), removed at
// the end; the current directory is restored when a test changed it.
class TempDir : public ScratchDirectory {
 public:
  TempDir() : previous_(fs::current_path()) {}
  ~TempDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

  std::string file(const std::string& name) const { return ScratchDirectory::file(name.c_str()); }
  void enter() const { fs::current_path(path()); }

 private:
  fs::path previous_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// True while this process holds the file open (a journal that still lives).
inline bool isOpenInProcess(const std::string& path) {
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == wanted) return true;
  }
  return false;
}

// How many of this process's open files lie under directory (deleted ones too).
inline int openFilesUnder(const fs::path& directory) {
  const std::string prefix = fs::weakly_canonical(directory).string() + "/";
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError).string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Where writes run out of room, for the full-disk cases: a 64 KiB tmpfs
// mounted on a directory when the test runs as root, otherwise a limit on the
// size of every file the process writes (RLIMIT_FSIZE; SIGXFSZ ignored, so
// that such a write fails instead of ending the process). fill() leaves a file
// no room beyond its first 4096 bytes: the tmpfs hands out whole pages of 4096
// bytes, the last of them taken by a filler, and the limit is set there.
// makeRoom() gives the room back. Files under test go to file(): in the tmpfs
// when mounted, else beside it.
class SmallFileSystem {
 public:
  static constexpr std::size_t kRoom = 4096;

  explicit SmallFileSystem(const fs::path& directory) : directory_(directory) {
    fs::create_directories(directory_);
    if (geteuid() == 0 && mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
      return;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRoom)) {
      previousLimit_ = limit;
      previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
      limited_ = true;
    }
  }
  ~SmallFileSystem() {
    makeRoom();
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    if (limited_) std::signal(SIGXFSZ, previousSignal_);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool usable() const { return mounted_ || limited_; }
  bool mounted() const { return mounted_; }
  static const char* unusable() {
    return "no small file system: not root for a tmpfs, and no file size limit can be set";
  }
  std::string file(const std::string& name) const { return (directory_ / name).string(); }

  void fill() {
    if (mounted_) {
      const int filler = ::open(file(".filler").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      const std::string block(kRoom, 'f');
      while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {
      }
      if (filler >= 0) ::close(filler);
    } else if (limited_) {
      rlimit limit = previousLimit_;
      limit.rlim_cur = kRoom;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  void makeRoom() {
    if (mounted_) ::unlink(file(".filler").c_str());
    if (limited_) setrlimit(RLIMIT_FSIZE, &previousLimit_);
  }

 private:
  fs::path directory_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit previousLimit_{};
  void (*previousSignal_)(int) = SIG_DFL;
};

// Makes the current directory one whose name cannot be read into the 1024
// bytes that complete a bare journal name: deleted, or longer than that.
// Made under base; the caller restores the current directory.
inline void enterUnreadableDirectory(const fs::path& base, bool deleted) {
  const fs::path gone = base / "gone";
  fs::create_directories(base);
  fs::create_directory(gone);
  fs::current_path(gone);
  if (deleted) {
    fs::remove(gone);
    return;
  }
  const std::string step(200, 'd');
  for (int depth = 0; depth < 6; ++depth) {
    fs::create_directory(step);
    fs::current_path(step);
  }
}

using childprocess::exitedWithZero;
using childprocess::kForkWhileThreadsAllocate;
using childprocess::waitForChild;

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

inline std::string str(const OvString& s) { return OvString_c_str(&s); }

// path written with the other separator, as a caller on the other system would.
inline std::string withBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// One journal line with an empty tag: "%10lld.%03d <%04X> [LEVEL] message\n".
struct ParsedLine {
  long long seconds;
  int milliseconds;
  unsigned threadId;
  std::string level;  // with its brackets and blank
  std::string message;
};

inline std::optional<ParsedLine> parseLine(const std::string& line) {
  static const std::regex pattern(R"(^( {0,9}-?\d{1,10})\.(\d{3}) <([0-9A-F]{4,8})> (\[[A-Z]{5}\] )(.*)\n$)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern) || match[1].length() != 10) return std::nullopt;
  return ParsedLine{std::stoll(match[1].str()), std::stoi(match[2].str()),
                    static_cast<unsigned>(std::stoul(match[3].str(), nullptr, 16)), match[4].str(),
                    match[5].str()};
}

// Records every text of the debugger output while it lives.
class DebugRecorder {
 public:
  DebugRecorder() { platform::setDebugListener(&DebugRecorder::listen, this); }
  ~DebugRecorder() { platform::setDebugListener(nullptr, nullptr); }
  DebugRecorder(const DebugRecorder&) = delete;
  DebugRecorder& operator=(const DebugRecorder&) = delete;

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }

 private:
  static void listen(const char* text, void* context) {
    auto* self = static_cast<DebugRecorder*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->texts_.emplace_back(text);
  }

  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace journaltesting
