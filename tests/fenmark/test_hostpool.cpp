// A host whose own pool tasks call the library, each call under a host lock:
// no host task may run inside a library call, or a task that then blocks on a
// lock held by the thread it runs on (or by the caller it delays) deadlocks
// the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovtypes/ovmatrix.h"
#include "shared/matrix.h"
#include "sparsesolver/partialinverse.h"
#include "sparsesolver/protosparse.h"
#include "tests/childprocess.h"

namespace {

// Set while this thread's host task is inside a library call.
thread_local bool insideLibrary = false;

class InsideLibrary {
 public:
  InsideLibrary() { insideLibrary = true; }
  ~InsideLibrary() { insideLibrary = false; }
  InsideLibrary(const InsideLibrary&) = delete;
  InsideLibrary& operator=(const InsideLibrary&) = delete;
};

struct HostCounts {
  // Tasks that started on a thread inside a library call.
  int nested;
  // Tasks that waited in vain for their lock: a deadlock, on whichever thread.
  int stuck;
};

// Runs rounds host loops of tasks host tasks each, on eight threads however
// many processors there are. Task t makes its library call under host lock
// t % kHostLocks (as a host guards each of a few objects with its own mutex),
// so that some calls overlap. A task nested in a call counts and returns
// without a lock, and a lock that stays held for seconds ends the run, so a
// regression fails the test instead of hanging it.
HostCounts hostTasks(int rounds, int tasks, const std::function<void()>& libraryCall) {
  constexpr int kHostThreads = 8;
  constexpr int kHostLocks = 4;
  // The exit test's children, bound to one CPU, run only a few rounds.
  if (const char* few = std::getenv("OV_HOSTPOOL_ROUNDS"))
    rounds = std::min(rounds, std::max(1, std::atoi(few)));
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kHostThreads);
  tbb::task_arena arena(kHostThreads);
  std::timed_mutex hostLocks[kHostLocks];
  std::atomic<int> nested{0}, stuck{0};
  arena.execute([&] {
    for (int round = 0; round < rounds && stuck == 0; ++round) {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, tasks, 1),
          [&](const tbb::blocked_range<int>& r) {
            for (int t = r.begin(); t != r.end(); ++t) {
              if (insideLibrary) {
                ++nested;
                continue;
              }
              if (stuck != 0) continue;
              std::unique_lock<std::timed_mutex> hold(hostLocks[t % kHostLocks], std::defer_lock);
              if (!hold.try_lock_for(std::chrono::seconds(5))) {
                ++stuck;
                continue;
              }
              const InsideLibrary inside;
              libraryCall();
            }
          },
          tbb::simple_partitioner());
    }
  });
  return {nested.load(), stuck.load()};
}

// Fills m with values that depend on their place.
void fill(OvMatrix& m) {
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.cols; ++c)
      m.data[r * m.stride + c] = static_cast<double>(r * 1000 + c) + 0.5;
  }
}

TEST(HostPool, NoHostTaskRunsInsideCompress) {
  // Enough elements inside the matrix for the sort's blocks on the pool.
  const HostCounts counts = hostTasks(20, 48, [] {
    fenmark::ProtoSparse p(3000, 3000);
    std::uint32_t x = 12345;
    for (int k = 0; k < 100000; ++k) {
      x = x * 1664525u + 1013904223u;
      p.addElement(static_cast<int>(x >> 8) % 3000, static_cast<int>(x % 2999), 1.0 + k % 7);
    }
    p.compress();
    ASSERT_TRUE(p.isCompressed());
  });
  EXPECT_EQ(counts.nested, 0);
  EXPECT_EQ(counts.stuck, 0);
}

TEST(HostPool, NoHostTaskRunsInsideTheQuadrantTranspose) {
  OvMatrix source(600, 520);
  fill(source);
  const HostCounts counts = hostTasks(20, 48, [&] {
    OvMatrix destination(520, 600);
    orvane::asMatrix(destination).setTransposeOf(orvane::asMatrix(source));
    ASSERT_EQ(destination.data[519 * destination.stride + 599], source.data[599 * source.stride + 519]);
  });
  EXPECT_EQ(counts.nested, 0);
  EXPECT_EQ(counts.stuck, 0);
}

TEST(HostPool, NoHostTaskRunsInsidePartialInverseSqrt) {
  // Upper triangular with a dominant diagonal; a few diagonal entries suffice.
  OvMatrix R(512, 512);
  for (std::size_t r = 0; r < 512; ++r) {
    for (std::size_t c = 0; c < 512; ++c)
      R.data[r * R.stride + c] = c < r ? 0.0 : c == r ? 2.0 : 1e-3 / (c - r);
  }
  const HostCounts counts = hostTasks(20, 48, [&] {
    OvVector d;
    OvVector_assign(&d, 1, nullptr);
    fenmark::partialInverseSqrt(R, d);
    ASSERT_GT(d.data[0], 0.0);
  });
  EXPECT_EQ(counts.nested, 0);
  EXPECT_EQ(counts.stuck, 0);
}

// Runs this program as a child, with setting added to the environment, on
// test; true when it exits with 0 within the time limit (a child that hangs is
// ended). OpenMP settings are read when libgomp loads, before main.
bool childExitsCleanly(const std::string& setting, const char* test) {
  const std::string name = setting.substr(0, setting.find('=') + 1);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name.c_str(), name.size()) != 0) entries.emplace_back(*entry);
  }
  entries.push_back(setting);
  entries.emplace_back("OV_HOSTPOOL_ROUNDS=2");
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = std::string("--gtest_filter=") + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  return childprocess::exitedWithZero(childprocess::waitForChild(pid, 30));
}

// A host that links the library and binds its main thread through OpenMP
// settings: TBB then allows no workers of its own, and the host's loops lift
// that for a while. Its exit must not wait on the pool.
TEST(HostPool, TheHostExitsUnderOpenMPBinding) {
  for (const char* setting : {"OMP_PROC_BIND=true", "OMP_PLACES={0}"}) {
    for (const char* test :
         {"HostPool.NoHostTaskRunsInsideCompress", "HostPool.NoHostTaskRunsInsideTheQuadrantTranspose"}) {
      EXPECT_TRUE(childExitsCleanly(setting, test)) << setting << ", " << test;
    }
  }
}

}  // namespace
