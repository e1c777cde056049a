// Debugger output of this module: the installed listener receives each text.
#include "platform/debugoutput.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// Read without the lock so that output without a listener costs one load.
constinit std::atomic<DebugListener> g_listener{nullptr};
constinit void* g_context = nullptr;
// Held while the listener runs: texts reach it one at a time, whole, and once
// setDebugListener returns the old listener is no longer called. Recursive so
// that a listener may write or replace itself. Constant-initialised: usable
// from the load hooks, before any dynamic initialiser of this module has run.
constinit std::recursive_mutex g_lock;

}  // namespace

void setDebugListener(DebugListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_context = context;
  g_listener.store(listener, std::memory_order_release);
}

void outputDebugString(const char* text) {
  if (text == nullptr || g_listener.load(std::memory_order_acquire) == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  const DebugListener listener = g_listener.load(std::memory_order_relaxed);
  if (listener != nullptr) listener(text, g_context);
}

}  // namespace platform
