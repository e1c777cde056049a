// Current directory and file removal over the POSIX calls.
#include "platform/filesystem.h"

#include <unistd.h>

#include <cstring>

namespace platform {

std::size_t currentDirectory(char* buffer, std::size_t size) {
  // getcwd(nullptr, 0) would allocate; a missing buffer is simply too small.
  if (buffer == nullptr || size == 0) return 0;
  if (getcwd(buffer, size) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return std::strlen(buffer);
}

int unlinkFile(const char* path) {
  if (path == nullptr) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

}  // namespace platform
