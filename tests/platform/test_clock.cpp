// The monotonic counter: nanoseconds of CLOCK_MONOTONIC, never going back.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

namespace {

int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds times 10^9 plus the nanoseconds give the same unit as performanceFrequency.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(Clock, FrequencyIsNanoseconds) { EXPECT_EQ(platform::performanceFrequency(), 1000000000); }

TEST(Clock, CounterReadsTheMonotonicClock) {
  // The reference is read between two counter reads, so a counter on the same clock must bracket
  // it.
  const int64_t before = platform::performanceCounter();
  const int64_t reference = monotonicNanoseconds();
  const int64_t after = platform::performanceCounter();
  EXPECT_LE(before, reference);
  EXPECT_LE(reference, after);
}

TEST(Clock, CounterNeverGoesBack) {
  int64_t previous = platform::performanceCounter();
  // 100000 back-to-back reads must never decrease, though equal values are allowed.
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = platform::performanceCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
