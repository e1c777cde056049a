// The recursive lock: re-entry by its holder, exclusion of other threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/criticalsection.h"

namespace {

// A recursive lock always admits its own holder, so exclusion can only be seen from another
// thread; join ends that thread before entered is read.
bool otherThreadCanEnter(platform::CriticalSection& lock) {
  bool entered = false;
  std::thread([&] {
    entered = lock.tryEnter();
    if (entered) lock.leave();
  }).join();
  return entered;
}

TEST(CriticalSection, HolderReentersAndOthersWaitUntilTheLastLeave) {
  platform::CriticalSection lock;
  // The holder enters three times, twice by enter and once by tryEnter, so three leaves are
  // needed.
  lock.enter();
  ASSERT_TRUE(lock.tryEnter());
  lock.enter();
  EXPECT_FALSE(otherThreadCanEnter(lock));
  lock.leave();
  lock.leave();
  // After two of the three leaves the lock is still held.
  EXPECT_FALSE(otherThreadCanEnter(lock));
  lock.leave();
  EXPECT_TRUE(otherThreadCanEnter(lock));
}

TEST(CriticalSection, ExcludesOtherThreads) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 20000;
  platform::CriticalSection lock;
  long counter = 0;  // guarded by lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each increment reads, yields and writes back, so without exclusion updates would be lost and
    // the total would fall short of 8 * 20000 = 160000.
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        lock.enter();
        // Entering twice also checks that re-entry holds up while other threads wait.
        lock.enter();
        const long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        lock.leave();
        lock.leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

}  // namespace
