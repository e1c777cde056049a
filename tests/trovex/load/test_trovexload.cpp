// Tests of libtrovex64.so as the host uses it: loaded by path, called through
// dlsym'ed C functions only, unloaded and loaded again. The host's journal is
// built by the host's own copy of the journal code, as a host builds it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "orvanedeviceapi/src/trovexinfo.h"
#include "ovcommon/src/journaller.h"
#include "tests/trovex/journaltesting.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TROVEX_LEAK_BY_DESIGN_BEGIN __lsan_disable()
#define TROVEX_LEAK_BY_DESIGN_END __lsan_enable()
#else
#define TROVEX_LEAK_BY_DESIGN_BEGIN
#define TROVEX_LEAK_BY_DESIGN_END
#endif

namespace {

using namespace journaltesting;

class Trovex {
 public:
  explicit Trovex(const char* path = TROVEX_LIBRARY_PATH) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) ADD_FAILURE() << dlerror();
  }
  ~Trovex() { unload(); }
  Trovex(const Trovex&) = delete;
  Trovex& operator=(const Trovex&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

  void setLogPath(const std::string& directory) {
    const OvString text(directory.c_str());
    call<void (*)(const OvString*)>("txSetLogPath")(&text);
  }
  void setLogger(Journaller* journal) { call<void (*)(Journaller*)>("txSetLogger")(journal); }
  void terminate() { call<void (*)()>("txTerminate")(); }
  std::string dllPath() {
    OvString path;
    call<void (*)(OvString*)>("txDllPath")(&path);
    return str(path);
  }

  template <typename Function>
  Function call(const char* name) {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing ") + name);
    return reinterpret_cast<Function>(symbol);
  }

 private:
  void* handle_;
};

bool libraryIsLoaded() {
  void* handle = dlopen(TROVEX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

std::unique_ptr<Journaller> hostJournal(const std::string& path) {
  return std::make_unique<Journaller>(OvString(path.c_str()), true, JournalLevel::Alert);
}

TEST(TrovexLoadTest, LoadUnloadLoadWithAJournal) {
  TempDir dir;
  const std::string first = dir.path().string();
  const std::string second = dir.file("second");
  fs::create_directory(second);
  {
    Trovex trovex;
    ASSERT_TRUE(trovex.loaded());
    trovex.setLogPath(first);
    EXPECT_TRUE(isOpenInProcess(first + "/quillet.log"));
    trovex.unload();
  }
  // Unloading terminated the library: its journal is deleted, its file closed.
  EXPECT_FALSE(libraryIsLoaded());
  EXPECT_FALSE(isOpenInProcess(first + "/quillet.log"));
  EXPECT_EQ(splitLines(readFile(first + "/quillet.log")).size(), 2u);

  Trovex again;
  ASSERT_TRUE(again.loaded());
  // A fresh load has no journal: the new directory gets a new file, and the
  // first file is neither moved nor erased.
  again.setLogPath(second);
  EXPECT_EQ(splitLines(readFile(second + "/quillet.log")).size(), 2u);
  EXPECT_EQ(splitLines(readFile(first + "/quillet.log")).size(), 2u);
  again.unload();
  EXPECT_FALSE(isOpenInProcess(second + "/quillet.log"));
}

TEST(TrovexLoadTest, DllPathIsTheRealPathOfTheLoadedFile) {
  Trovex trovex(TROVEX_LINK_PATH);  // loaded through the link name
  ASSERT_TRUE(trovex.loaded());
  trovex.call<void (*)(OvString*)>("txDllPath")(nullptr);
  EXPECT_EQ(trovex.dllPath(), fs::canonical(TROVEX_LIBRARY_PATH).string());
  EXPECT_STREQ(trovex.call<const char* (*)()>("txDefaultLogFileName")(), "quillet.log");
  OvVersion version{};
  OvArray_construct(&version.extra, &g_ovStringDescriptor, 0, nullptr);
  trovex.call<void (*)(OvVersion*)>("txVersion")(&version);
  EXPECT_EQ(version.major, 2022);
  EXPECT_EQ(version.reposVersion, 124107);
  EXPECT_EQ(str(version.extra), "built on 2023-06-13");
  OvArray_destruct(&version.extra);
}

TEST(TrovexLoadTest, TerminateDeletesTheOwnJournalOnce) {
  TempDir dir;
  const std::string later = dir.file("later");
  fs::create_directory(later);
  auto host = hostJournal(dir.file("host.log"));
  Trovex trovex;
  trovex.setLogPath(dir.path().string());
  const std::string own = dir.file("quillet.log");
  ASSERT_TRUE(isOpenInProcess(own));

  trovex.terminate();  // (own, true) -> (null, true), the journal deleted
  EXPECT_FALSE(isOpenInProcess(own));
  EXPECT_EQ(splitLines(readFile(own)).size(), 2u);
  trovex.terminate();

  // The functions still work, but no handler will release a new journal; the
  // host takes it over so that nothing is left behind.
  TROVEX_LEAK_BY_DESIGN_BEGIN;  // the recorded directory: txTerminate ran already
  trovex.setLogPath(later);
  TROVEX_LEAK_BY_DESIGN_END;
  EXPECT_TRUE(fs::exists(own));  // a new journal, not a move
  EXPECT_TRUE(isOpenInProcess(later + "/quillet.log"));
  trovex.terminate();  // runs nothing the second time
  EXPECT_TRUE(isOpenInProcess(later + "/quillet.log"));
  trovex.setLogger(host.get());
  EXPECT_FALSE(fs::exists(later + "/quillet.log"));
  trovex.unload();  // nothing more runs
  host->log(JournalLevel::Alert, "Host::after unload");
}

TEST(TrovexLoadTest, TerminateAndUnloadForgetTheHostJournal) {
  for (const bool terminateFirst : {true, false}) {
    SCOPED_TRACE(terminateFirst ? "txTerminate" : "unload");
    TempDir dir;
    auto host = hostJournal(dir.file("host.log"));
    Trovex trovex;
    trovex.setLogger(host.get());
    if (terminateFirst) {
      trovex.terminate();  // (host, false) -> (null, false)
      TROVEX_LEAK_BY_DESIGN_BEGIN;
      trovex.setLogPath(dir.path().string());
      TROVEX_LEAK_BY_DESIGN_END;
      EXPECT_FALSE(fs::exists(dir.file("quillet.log")));  // still not owned
    }
    trovex.unload();
    // Never deleted by the library: the host's journal still works.
    host->log(JournalLevel::Alert, "Host::after");
    host.reset();
    const std::vector<std::string> lines = splitLines(readFile(dir.file("host.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parseLine(lines[0])->message, "txSetLogger Quillet now logging to " + dir.file("host.log"));
    EXPECT_EQ(parseLine(lines[1])->message, "Host::after");
  }
}

TEST(TrovexLoadTest, OwnJournalHandedToTheHostAcrossTheLibraryBoundary) {
  TempDir dir;
  auto host = hostJournal(dir.file("host.log"));
  host->log(JournalLevel::Alert, "Host::before");
  Trovex trovex;
  trovex.setLogPath(dir.path().string());
  const std::string own = readFile(dir.file("quillet.log"));
  trovex.setLogger(host.get());
  EXPECT_FALSE(fs::exists(dir.file("quillet.log")));
  EXPECT_EQ(host->file.use_count(), 1);  // the library's journal let go of it
  trovex.unload();
  host.reset();
  const std::vector<std::string> lines = splitLines(readFile(dir.file("host.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(parseLine(lines[0])->message, "Host::before");
  EXPECT_EQ(lines[1] + lines[2], own);
  EXPECT_EQ(parseLine(lines[3])->message, "txSetLogger Quillet now logging to " + dir.file("host.log"));
}

// Loading the plug-in starts no thread: it links no BLAS (OpenBLAS's pthreads
// build starts its workers when it is loaded), and its products never reach
// one.
TEST(TrovexLoadTest, LoadingStartsNoThread) {
  const auto threads = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
  };
  const auto before = threads();
  Trovex trovex;
  ASSERT_TRUE(trovex.loaded());
  EXPECT_EQ(threads(), before);
  void* blas = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(blas, nullptr) << "the plug-in loaded OpenBLAS";
  if (blas != nullptr) dlclose(blas);
}

// Forks while a host thread moves the loaded library's journal back and
// forth (where the build allows it): each child sets a journal directory of
// its own and finds its new journal there, within a time limit. Returns how
// many children did not.
int forkWhileMoving(Trovex& trovex, const fs::path& base, int forks) {
  const std::string sides[] = {(base / "left").string(), (base / "right").string()};
  for (const std::string& side : sides) fs::create_directories(side);
  trovex.setLogPath(sides[0]);
  std::atomic<bool> stop{!kForkWhileThreadsAllocate};
  std::thread mover([&] {
    for (int round = 1; !stop.load(); ++round) trovex.setLogPath(sides[round % 2]);
  });
  int failed = 0;
  for (int f = 0; f < forks; ++f) {
    const std::string own = (base / ("child" + std::to_string(f))).string();
    fs::create_directories(own);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      trovex.setLogPath(own);
      std::_Exit(fs::exists(own + "/quillet.log") ? 0 : 1);
    }
    failed += !exitedWithZero(waitForChild(pid, 30));
  }
  stop.store(true);
  mover.join();
  return failed;
}

// The library's fork handlers go with it when it is unloaded, and come back
// with a new load.
TEST(TrovexLoadTest, ForksAfterUnloadAndAfterReload) {
  constexpr int kForks = 10;
  TempDir dir;
  {
    Trovex trovex;
    ASSERT_TRUE(trovex.loaded());
    EXPECT_EQ(forkWhileMoving(trovex, dir.path() / "first", kForks), 0);
  }
  ASSERT_FALSE(libraryIsLoaded());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) std::_Exit(0);
  EXPECT_TRUE(exitedWithZero(waitForChild(pid, 60))) << "fork after unloading";

  Trovex again;
  ASSERT_TRUE(again.loaded());
  EXPECT_EQ(forkWhileMoving(again, dir.path() / "again", kForks), 0);
}

}  // namespace
