// The fork gate on its own: a fork waits for the calls in progress, holds new
// ones back until it is done, lets a call nested in one in progress through,
// and leaves the gate usable in the child. A deadlock ends at ctest's timeout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/forkgate.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ForkGate, AForkWaitsForCallsInProgressAndHoldsNewOnesBack) {
  platform::installForkGate();
  std::atomic<bool> inside{false};
  Clock::time_point leftAt, enteredAt;
  std::thread inProgress([&] {
    const platform::ForkGateScope call;
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The fork is pending by now: a call nested in this one still passes.
    { const platform::ForkGateScope nested; }
    leftAt = Clock::now();
  });
  while (!inside) std::this_thread::yield();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const platform::ForkGateScope call;
    enteredAt = Clock::now();
  });
  const pid_t child = fork();
  if (child == 0) {
    // No thread of the parent is inside in the child.
    { const platform::ForkGateScope call; }
    _exit(0);
  }
  const Clock::time_point forked = Clock::now();
  ASSERT_GT(child, 0);
  inProgress.join();
  late.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_GE(forked, leftAt) << "the fork did not wait for the call in progress";
  EXPECT_GE(enteredAt, leftAt) << "a call started while the fork was pending";
}

}  // namespace
