// A gate that a fork passes only while no counted call is in progress: a
// child then never inherits the middle of such a call (a lock held by a
// thread it lacks, a BLAS routine whose worker threads a fork handler stops).
// Each library that compiles platform/ has its own gate.
#pragma once

namespace platform {

// Registers the gate's fork handlers, once per load of the library. Prepare
// handlers run in the reverse order of registration, so the gate closes before
// the fork handlers of every library that was loaded earlier run: those of a
// BLAS must see none of the library's calls inside it. The handlers go with the
// library when it is unloaded.
void installForkGate();

// Counts the calling thread inside the gate for its scope. A thread that is not
// inside yet waits while a fork is pending, so that a fork waiting for the
// calls in progress cannot be starved by new ones; a call nested in one of the
// same thread's passes.
class ForkGateScope {
 public:
  ForkGateScope();
  ~ForkGateScope();
  ForkGateScope(const ForkGateScope&) = delete;
  ForkGateScope& operator=(const ForkGateScope&) = delete;
};

}  // namespace platform
