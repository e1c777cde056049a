// Current directory, file removal and file identity over the POSIX calls.
#include "platform/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// Returns the path's length, or 0 on any failure, with failure (if given) saying why.
std::size_t currentDirectory(char* buffer, std::size_t size, DirectoryFailure* failure) {
  DirectoryFailure why = DirectoryFailure::None;
  std::size_t length = 0;
  // getcwd(nullptr, 0) would allocate; a missing buffer is simply too small.
  if (buffer == nullptr || size == 0) {
    why = DirectoryFailure::TooLong;
  } else if (getcwd(buffer, size) == nullptr) {
    // ERANGE means the buffer is too small, and ENOENT means the working directory has been
    // deleted. Any other error counts as unreadable.
    why = errno == ERANGE   ? DirectoryFailure::TooLong
          : errno == ENOENT ? DirectoryFailure::Removed
                            : DirectoryFailure::Unreadable;
    // The buffer is emptied so callers never read a partial path.
    buffer[0] = '\0';
  } else {
    length = std::strlen(buffer);
  }
  if (failure != nullptr) *failure = why;
  return length;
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
  // Only a successful stat sets known; the default value returned on failure stays unknown, so
  // sameAs can tell it from a real identity.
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
  // The path is removed only while it still names the file with the expected device and inode, so
  // another file put under the same name is kept.
  if (!identityOfPath(path).sameAs(expected)) return -1;
  return unlinkFile(path);
}

int truncateDescriptor(int descriptor, uint64_t length) {
  if (descriptor < 0) return -1;
  return ftruncate(descriptor, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int64_t sizeOfDescriptor(int descriptor) {
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

int64_t readAt(int descriptor, void* buffer, std::size_t size, uint64_t offset) {
  if (descriptor < 0) return -1;
  // pread leaves the descriptor's file offset untouched. It is retried only when a signal
  // interrupts it, and a short count, or 0 at end of file, is returned as is.
  for (;;) {
    const ssize_t got = pread(descriptor, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

int appendOnly(int descriptor) {
  if (descriptor < 0) return -1;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  // If O_APPEND is already set, this returns 0 without a second fcntl. Otherwise it is added while
  // the other status flags are kept.
  if ((flags & O_APPEND) != 0) return 0;
  return fcntl(descriptor, F_SETFL, flags | O_APPEND) == 0 ? 0 : -1;
}

}  // namespace platform
