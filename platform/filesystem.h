// File-system services: the current directory, removing a file, and the
// identity of a file, by which two names or descriptors are known to reach
// the same file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Why the current directory could not be given.
enum class DirectoryFailure { None, TooLong, Removed, Unreadable };

// Copies the current directory with its terminating zero into buffer and
// returns its length; returns 0 (buffer[0] = 0 when size > 0) when it cannot
// be read or does not fit, and then tells why in failure when not null.
std::size_t currentDirectory(char* buffer, std::size_t size, DirectoryFailure* failure = nullptr);
// Removes the file; 0 on success, -1 otherwise.
int unlinkFile(const char* path);

// A file on disk: its device and inode. Equal identities are one file,
// whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;  // false: could not be read; never equal to another

  bool sameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The file that path leads to now (links followed); unknown when none.
FileIdentity identityOfPath(const char* path);
// The file that the open descriptor refers to; unknown for a bad descriptor.
FileIdentity identityOfDescriptor(int descriptor);
// Removes path only while it still leads to the file expected; 0 when removed.
int unlinkFileIfIdentity(const char* path, const FileIdentity& expected);
// Cuts the open file to length bytes; 0 on success, -1 otherwise.
int truncateDescriptor(int descriptor, uint64_t length);
// The open file's length now; -1 when it cannot be read.
int64_t sizeOfDescriptor(int descriptor);
// Up to size bytes from offset, without moving the descriptor's position,
// which a descriptor shared with another process keeps for it: the count
// read, 0 at the end of the file, -1 on an error.
int64_t readAt(int descriptor, void* buffer, std::size_t size, uint64_t offset);
// Makes every later write through the descriptor land at the file's end,
// whatever its position and whoever else writes or truncates the file; 0 on
// success, -1 otherwise.
int appendOnly(int descriptor);

}  // namespace platform
