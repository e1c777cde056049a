// Debugger output: text goes to an installed listener, and is discarded while
// none is installed, as it is when no debugger is attached.
#pragma once

namespace platform {

using DebugListener = void (*)(const char* text, void* context);

// Installs the listener of this module (null removes it). Not synchronised
// with output: install it before other threads write.
void setDebugListener(DebugListener listener, void* context);
void outputDebugString(const char* text);

}  // namespace platform
