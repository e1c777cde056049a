// File-system services: the current directory and removing a file.
#pragma once

#include <cstddef>

namespace platform {

// Copies the current directory with its terminating zero into buffer and
// returns its length; returns 0 (buffer[0] = 0 when size > 0) when it cannot
// be read or does not fit.
std::size_t currentDirectory(char* buffer, std::size_t size);
// Removes the file; 0 on success, -1 otherwise.
int unlinkFile(const char* path);

}  // namespace platform
