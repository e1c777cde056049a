// The load cycles of test_loadunload.cpp in a host that uses TBB itself: its
// own loops work before, between and after the cycles, whether its pool was
// idle at the unload (the library then ends TBB's workers, and the host's next
// loop starts new ones) or the host held an arena of its own across it (the
// workers then stay for the host).
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fenmark/load/loadcycle.h"

namespace {

// The host's own work: a parallel sum with a known result.
std::int64_t hostSum() {
  constexpr std::int64_t kCount = 4000000;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::int64_t>(0, kCount), std::int64_t{0},
      [](const tbb::blocked_range<std::int64_t>& r, std::int64_t sum) {
        for (std::int64_t i = r.begin(); i != r.end(); ++i) sum += i;
        return sum;
      },
      [](std::int64_t a, std::int64_t b) { return a + b; });
}

constexpr std::int64_t kHostSum = std::int64_t{4000000} * 3999999 / 2;

}  // namespace

TEST(LoadUseUnloadInATbbHost, HostLoopsWorkAroundTheCycles) {
  for (const bool holdArena : {false, true}) {
    SCOPED_TRACE(holdArena ? "host holds an arena" : "host pool idle");
    std::unique_ptr<tbb::task_arena> arena;
    if (holdArena) {
      arena = std::make_unique<tbb::task_arena>();
      arena->initialize();
    }
    const auto hostLoop = [&] { return arena ? arena->execute(hostSum) : hostSum(); };
    std::vector<double> first;
    EXPECT_EQ(hostLoop(), kHostSum);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      loadcycle::loadUseUnload(first);
      if (HasFatalFailure()) return;
      EXPECT_EQ(hostLoop(), kHostSum);
    }
  }
}
