// Current directory, file removal and file identity over the POSIX calls.
#include "platform/filesystem.h"

#include <sys/stat.h>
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

namespace {

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.known = true;
  return identity;
}

}  // namespace

FileIdentity identityOfPath(const char* path) {
  struct stat status {};
  if (path == nullptr || stat(path, &status) != 0) return {};
  return identityOf(status);
}

FileIdentity identityOfDescriptor(int descriptor) {
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return {};
  return identityOf(status);
}

int unlinkFileIfIdentity(const char* path, const FileIdentity& expected) {
  if (!identityOfPath(path).sameAs(expected)) return -1;
  return unlinkFile(path);
}

int truncateDescriptor(int descriptor, uint64_t length) {
  if (descriptor < 0) return -1;
  return ftruncate(descriptor, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace platform
