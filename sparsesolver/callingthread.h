// Runs a piece of work with every OpenMP parallel region it meets (CHOLMOD's
// own, inside its supernodal factorisation, and OpenBLAS's) on the calling
// thread alone; internal to fenmark64.
#pragma once

#include <type_traits>

namespace fenmark {
namespace detail {

// Calls body(context) on the calling thread in an OpenMP region of that thread
// alone, whose own thread count is 1 and which allows no active level: every
// region that body opens runs on the calling thread, and OpenBLAS's OpenMP
// build runs each call alone. Starts no thread; the host's OpenMP settings,
// OpenBLAS's thread count and the environment stay as they were, at the top
// level and inside any region of the host's. An exception from body reaches
// the caller.
void runOnCallingThread(void (*body)(void*), void* context);

template <class Work>
void onCallingThread(Work&& work) {
  using Callable = std::remove_reference_t<Work>;
  runOnCallingThread([](void* context) { (*static_cast<Callable*>(context))(); }, &work);
}

}  // namespace detail
}  // namespace fenmark
