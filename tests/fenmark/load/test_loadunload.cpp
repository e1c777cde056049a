// A host that loads a plug-in linking libfenmark64.so, uses the library's
// parallel steps through it and unloads it, five times, while the process goes
// on: no thread of the library's runtimes may be left to run code that went
// with it, and each load behaves like the first. The test links neither the
// library nor its runtimes, so that they go with the plug-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
