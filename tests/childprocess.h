// Child processes of tests that fork: a bounded wait turns a child that hangs
// into a failure instead of a hung run.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace childprocess {

// This toolchain's AddressSanitizer allocator has no fork handler: a child
// forked while another thread holds one of its locks hangs at its first
// allocation, whatever the code under test does. Under it, tests fork only
// while no other thread allocates.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkWhileThreadsAllocate = false;
#else
inline constexpr bool kForkWhileThreadsAllocate = true;
#endif

// Waits for a child process for at most seconds: its exit status as waitpid
// gives it, or -1 when it did not end in time (it is then killed).
inline int waitForChild(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline bool exitedWithZero(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace childprocess
