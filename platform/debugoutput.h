// Debugger output: text goes to an installed listener, and is discarded while
// none is installed, as it is when no debugger is attached.
#pragma once

namespace platform {

using DebugListener = void (*)(const char* text, void* context);

// Installs the listener of this module (null removes it). Once it returns, the
// previous listener is no longer called.
void setDebugListener(DebugListener listener, void* context);
// Safe from any thread; the listener receives one text at a time.
void outputDebugString(const char* text);

}  // namespace platform
