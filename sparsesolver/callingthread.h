// Runs a piece of work with every OpenMP parallel region it meets (CHOLMOD's
// own, inside its supernodal factorisation) on the calling thread alone;
// internal to fenmark64.
#pragma once

#include <type_traits>

namespace fenmark {
namespace detail {

// Calls body(context) under an OpenMP thread limit of 1 for this call only:
// the host's process-wide OpenMP settings and environment stay as they were.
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
