// The fork gate: a count of the threads inside, a flag for a pending fork,
// and the handlers that close and reopen it around each fork.
#include "platform/forkgate.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace platform {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Threads inside, each counted once however deep its calls nest.
  int inside = 0;
  bool forkPending = false;
};

// Never destroyed: a thread may still pass the gate while the process exits.
Gate& gate() {
  alignas(Gate) static unsigned char storage[sizeof(Gate)];
  static Gate* const instance = new (storage) Gate;
  return *instance;
}

thread_local int depth = 0;

// Closes the gate, waits for every other thread's calls to end, and forks
// holding the gate's mutex, so that no thread of the parent holds it then.
void prepare() {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.forkPending = true;
  const int own = depth > 0 ? 1 : 0;
  g.changed.wait(lock, [&] { return g.inside == own; });
  lock.release();
}

void parent() {
  Gate& g = gate();
  g.forkPending = false;
  g.mutex.unlock();
  g.changed.notify_all();
}

// The threads that waited at the gate do not exist in the child, but the
// condition variable may still count them: it is made anew. The mutex was
// locked by this same thread, which may unlock it.
void child() {
  Gate& g = gate();
  new (&g.changed) std::condition_variable;
  g.inside = depth > 0 ? 1 : 0;
  g.forkPending = false;
  g.mutex.unlock();
}

}  // namespace

void installForkGate() {
  static const bool installed = [] {
    gate();
    return pthread_atfork(prepare, parent, child) == 0;
  }();
  (void)installed;
}

ForkGateScope::ForkGateScope() {
  if (depth++ > 0) return;
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.changed.wait(lock, [&] { return !g.forkPending; });
  ++g.inside;
}

ForkGateScope::~ForkGateScope() {
  if (--depth > 0) return;
  Gate& g = gate();
  bool forkPending;
  {
    const std::lock_guard<std::mutex> lock(g.mutex);
    --g.inside;
    forkPending = g.forkPending;
  }
  if (forkPending) g.changed.notify_all();
}

}  // namespace platform
