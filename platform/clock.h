// Monotonic high-resolution counter, read as ticks and a tick frequency.
#pragma once

#include <cstdint>

namespace platform {

// Ticks of the monotonic clock; only differences are meaningful.
int64_t performanceCounter();
// Ticks per second of performanceCounter(); constant for the life of the process.
int64_t performanceFrequency();

}  // namespace platform
