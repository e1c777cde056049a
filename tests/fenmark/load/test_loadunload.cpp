// A host that loads a plug-in linking libfenmark64.so, uses the library's
// parallel steps through it and unloads it, five times, while the process goes
// on: no thread of the library's runtimes may be left to run code that went
// with it, and each load behaves like the first. The test links neither the
// library nor its runtimes, so that they go with the plug-in.
#include <gtest/gtest.h>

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
