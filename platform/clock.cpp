// The monotonic counter over CLOCK_MONOTONIC, in nanoseconds.
#include "platform/clock.h"

#include <ctime>

namespace platform {

namespace {
constexpr int64_t kNanosecondsPerSecond = 1000000000;
}

int64_t performanceCounter() {
  timespec now{};
  // CLOCK_MONOTONIC cannot fail on Linux with a valid pointer.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

int64_t performanceFrequency() { return kNanosecondsPerSecond; }

}  // namespace platform
