// Module handles and file names, and the entry point that the load and unload
// hooks call, checked on a test module loaded in this process and in a child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "tests/platform/scratchdirectory.h"

namespace {

using FileNameQuery = std::size_t (*)(char*, std::size_t);

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? resolved : "";
}

std::string fileNameOf(platform::ModuleHandle module) {
  char buffer[PATH_MAX];
  const std::size_t length = platform::moduleFileName(module, buffer, sizeof buffer);
  EXPECT_EQ(length, std::strlen(buffer));
  return buffer;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string handleText(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

// Points the test module's entry log at a fresh file for the scope.
class EntryLog {
 public:
  EntryLog() : path_(scratch_.file("entry.log")) { setenv("PLATFORM_ENTRY_LOG", path_.c_str(), 1); }
  ~EntryLog() { unsetenv("PLATFORM_ENTRY_LOG"); }
  std::vector<std::string> lines() const { return readLines(path_); }

 private:
  ScratchDirectory scratch_;
  std::string path_;
};

TEST(ModuleOf, GivesTheBaseOfTheContainingObject) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&realPath), &info), 0);
  EXPECT_EQ(platform::moduleOf(reinterpret_cast<const void*>(&realPath)), info.dli_fbase);
  EXPECT_EQ(platform::moduleOf(nullptr), nullptr);
  int onTheStack = 0;
  EXPECT_EQ(platform::moduleOf(&onTheStack), nullptr);
}

TEST(ModuleFileName, OfTheProgram) {
  const std::string program = realPath("/proc/self/exe");
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(fileNameOf(platform::moduleOf(reinterpret_cast<const void*>(&realPath))), program);
  EXPECT_EQ(fileNameOf(nullptr), program);
}

TEST(ModuleFileName, IsTheRealAbsolutePathWhateverTheLoadPath) {
  // Loaded through a relative path to a link from a directory left afterwards:
  // the loader keeps the relative name, the file name must not.
  ScratchDirectory scratch;
  std::filesystem::create_symlink(PLATFORM_ENTRY_MODULE, scratch.path() / "linked.so");
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  void* module = dlopen("./linked.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_NE(module, nullptr) << dlerror();

  const std::string expected = realPath(PLATFORM_ENTRY_MODULE);
  ASSERT_FALSE(expected.empty());
  auto query = reinterpret_cast<FileNameQuery>(dlsym(module, "entryModuleFileName"));
  ASSERT_NE(query, nullptr);
  char buffer[PATH_MAX];
  EXPECT_EQ(query(buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(fileNameOf(platform::moduleOf(reinterpret_cast<const void*>(query))), expected);

  // Too small for the zero: nothing but an empty text.
  std::string small(expected.size() + 4, 'x');
  EXPECT_EQ(query(small.data(), expected.size()), 0u);
  EXPECT_STREQ(small.c_str(), "");
  EXPECT_EQ(dlclose(module), 0);
}

TEST(ModuleFileName, UnknownHandleGivesEmptyText) {
  int onTheStack = 0;
  const void* insideButNotBase =
      reinterpret_cast<const char*>(platform::moduleOf(reinterpret_cast<const void*>(&realPath))) + 1;
  for (const void* handle : {static_cast<const void*>(&onTheStack), insideButNotBase}) {
    char buffer[16] = "x";
    EXPECT_EQ(platform::moduleFileName(const_cast<void*>(handle), buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
  }
}

TEST(EntryPoint, UnloadWhileRunningPassesNullReservedEachTime) {
  EntryLog log;
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    void* module = dlopen(PLATFORM_ENTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(module, "entryModuleFileName"), &info), 0);
    const std::string handle = handleText(info.dli_fbase);
    expected.push_back("1 0 " + handle);
    EXPECT_EQ(log.lines(), expected) << "after load " << round;

    ASSERT_EQ(dlclose(module), 0);
    expected.push_back("0 0 " + handle);
    EXPECT_EQ(log.lines(), expected) << "after unload " << round;
    EXPECT_EQ(dlopen(PLATFORM_ENTRY_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
  }
}

// A module kept loaded stays, with its entry point not called again, after
// its last handle is closed; a name that is not loaded is refused. In a child,
// so that this process's module can still go.
TEST(KeepLoaded, TheModuleOutlivesItsLastHandle) {
  EntryLog log;
  const pid_t child = fork();
  if (child == 0) {
    void* module = dlopen(PLATFORM_ENTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) _exit(10);
    if (platform::keepLoaded("libov-no-such-module.so.9")) _exit(11);
    if (!platform::keepLoaded(PLATFORM_ENTRY_MODULE)) _exit(12);
    if (dlclose(module) != 0) _exit(13);
    if (dlopen(PLATFORM_ENTRY_MODULE, RTLD_NOW | RTLD_NOLOAD) == nullptr) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);  // the load; no unload at the close, and _exit runs no destructor
  EXPECT_EQ(lines[0].substr(0, 3), "1 0");
}

// Runs the probe program on the test module and returns its entry log.
std::vector<std::string> runProbe(const char* mode) {
  EntryLog log;
  const pid_t child = fork();
  if (child == 0) {
    execl(PLATFORM_ENTRY_PROBE, PLATFORM_ENTRY_PROBE, PLATFORM_ENTRY_MODULE, mode,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  std::vector<std::string> reasons;
  for (const std::string& line : log.lines()) reasons.push_back(line.substr(0, 3));  // reason and reserved
  return reasons;
}

TEST(EntryPoint, ProcessExitPassesNonNullReserved) {
  struct Case {
    const char* mode;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"exit", {"1 0", "0 1"}},   // still loaded when the process ends
      {"close", {"1 0", "0 0"}},  // unloaded before the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(runProbe(c.mode), c.calls);
  }
}

}  // namespace
