// Thread ids: the kernel's id of each thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/threadid.h"

namespace {

TEST(ThreadId, IsTheKernelIdOfTheCallingThread) {
  const uint32_t mainId = platform::currentThreadId();
  EXPECT_EQ(mainId, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(mainId, static_cast<uint32_t>(getpid()));  // the main thread's id is the process id

  uint32_t otherId = 0;
  uint32_t otherKernelId = 0;
  std::thread([&] {
    otherId = platform::currentThreadId();
    otherKernelId = static_cast<uint32_t>(gettid());
  }).join();
  EXPECT_EQ(otherId, otherKernelId);
  EXPECT_NE(otherId, mainId);
}

}  // namespace
