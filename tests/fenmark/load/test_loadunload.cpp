// A host that loads a plug-in linking libfenmark64.so, uses the library's
// parallel steps through it and unloads it, five times, while the process goes
// on: no thread of the library's runtimes may be left to run code that went
// with it, and each load behaves like the first. The test links neither the
// library nor its runtimes, so that they go with the plug-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/childprocess.h"
#include "tests/fenmark/load/loadcycle.h"

TEST(LoadUseUnload, FiveTimesWhileTheProcessGoesOn) {
  const int baseline = loadcycle::threadCount();
  std::vector<double> first;
  int threadsAfterFirst = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    loadcycle::loadUseUnload(first);
    if (HasFatalFailure()) return;
    const int threads = loadcycle::threadCount();
    if (round == 0) threadsAfterFirst = threads;
    EXPECT_EQ(threads, threadsAfterFirst) << "threads pile up over the loads";
    // TBB's workers and OpenBLAS's have ended; at most a pool thread that a
    // region of two threads left asleep in libgomp, which stays loaded.
    EXPECT_LE(threads, baseline + 1);
  }
}

// A child that the host forks after the library's parallel work unloads the
// library too and goes on; the parent's unload is unchanged.
TEST(LoadUseUnload, ForkedChildUnloadsAndGoesOn) {
  std::vector<double> first;
  void* plugin = dlopen(LOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto use = reinterpret_cast<int (*)(double*, int)>(dlsym(plugin, "useFenmark"));
  ASSERT_NE(use, nullptr) << dlerror();
  double results[16];
  ASSERT_EQ(use(results, 16), 9);
  const pid_t child = fork();
  if (child == 0) {
    dlclose(plugin);
    _exit(loadcycle::loaded(FENMARK_LIBRARY) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(dlclose(plugin), 0);
  EXPECT_FALSE(loadcycle::loaded(FENMARK_LIBRARY));
}

namespace {

// Forks a child that runs child() and exits with its result; true when it
// exits with 0 within the time limit (a child that hangs is ended).
template <class Child>
bool childSucceeds(Child child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  if (pid < 0) return false;
  return childprocess::exitedWithZero(childprocess::waitForChild(pid, 30));
}

}  // namespace

// The library's fork handlers go with it: a fork after an unload runs none of
// its code. After a reload they are the new load's, and a fork while another
// thread factorises leaves a child that factorises with the same bits.
TEST(LoadUseUnload, ForksAfterAnUnloadAndAfterAReload) {
  std::vector<double> first;
  loadcycle::loadUseUnload(first);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(childSucceeds([] { return true; })) << "a fork after the unload";

  void* plugin = dlopen(LOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto solveGrid = reinterpret_cast<double (*)()>(dlsym(plugin, "solveGrid"));
  ASSERT_NE(solveGrid, nullptr) << dlerror();
  const double expected = solveGrid();
  std::atomic<bool> stop{false};
  std::atomic<int> wrongInParent{0};
  std::thread factorising([&] {
    while (!stop) wrongInParent += solveGrid() != expected;
  });
  int failed = 0;
  for (int f = 0; f < (childprocess::kForkWhileThreadsAllocate ? 5 : 0); ++f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 5 * f));
    failed += !childSucceeds([&] { return solveGrid() == expected; });
  }
  stop = true;
  factorising.join();
  EXPECT_EQ(failed, 0) << "children forked while another thread factorised, of 5";
  EXPECT_EQ(wrongInParent.load(), 0);
  EXPECT_EQ(dlclose(plugin), 0);
  EXPECT_FALSE(loadcycle::loaded(FENMARK_LIBRARY));
  EXPECT_TRUE(childSucceeds([] { return true; })) << "a fork after the second unload";
}
