// Helpers for the journal tests: a private temporary directory, file reading,
// a parser of journal lines and a recorder of the debugger output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ovtypes/ovarray.h"
#include "platform/debugoutput.h"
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
