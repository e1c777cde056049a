// Runs a piece of work with every OpenMP parallel region it meets (CHOLMOD's
// own, inside its supernodal factorisation) on the calling thread alone;
// internal to fenmark64.
#pragma once

#include <type_traits>

namespace fenmark {
namespace detail {

// Calls body(context) on the calling thread with every OpenMP region it opens
// limited to that thread, for this call only: under a thread limit of 1, or,
// with OpenBLAS's OpenMP build, as the first thread of an active region of two
// whose thread limit is 2 (that build runs a call alone only there). The
// host's process-wide OpenMP settings and environment stay as they were.
// Inside a parallel or multi-team region of the host's, the host's own limits
// apply and body runs as it is. An exception from body reaches the caller.
void runOnCallingThread(void (*body)(void*), void* context);

template <class Work>
void onCallingThread(Work&& work) {
  using Callable = std::remove_reference_t<Work>;
  runOnCallingThread([](void* context) { (*static_cast<Callable*>(context))(); }, &work);
}

}  // namespace detail
}  // namespace fenmark
