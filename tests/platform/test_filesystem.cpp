// Current directory, file removal and file identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/filesystem.h"
#include "tests/platform/scratchdirectory.h"

namespace {

// getcwd gives the reference; an empty string stands for its failure.
std::string systemCurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST(CurrentDirectory, EqualsGetcwd) {
  const std::string expected = systemCurrentDirectory();
  ASSERT_FALSE(expected.empty());
  char buffer[PATH_MAX];
  // The result is the length without the terminating zero.
  EXPECT_EQ(platform::currentDirectory(buffer, sizeof buffer), expected.size());
  EXPECT_STREQ(buffer, expected.c_str());
}

TEST(CurrentDirectory, BufferSizes) {
  const std::string expected = systemCurrentDirectory();
  const std::size_t length = expected.size();
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t result;
    const char* text;
  };
  // One byte more than the length fits the text; with less, 0 comes back and only an empty string
  // is written.
  const Case cases[] = {
      {"exact fit with its zero", length + 1, length, expected.c_str()},
      {"no room for the zero", length, 0, ""},
      {"one byte", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is filled with x so the checks can see whether a terminating zero was written.
    std::string buffer(length + 8, 'x');
    EXPECT_EQ(platform::currentDirectory(buffer.data(), c.size), c.result);
    EXPECT_STREQ(buffer.c_str(), c.text);
  }
  char untouched = 'x';
  // Size 0 writes nothing at all, and a null buffer with size 0 gives 0.
  EXPECT_EQ(platform::currentDirectory(&untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(platform::currentDirectory(nullptr, 0), 0u);
}

TEST(CurrentDirectory, FollowsChdir) {
  const std::string saved = systemCurrentDirectory();
  ScratchDirectory scratch;
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  char buffer[PATH_MAX];
  const std::size_t length = platform::currentDirectory(buffer, sizeof buffer);
  const std::string inside = systemCurrentDirectory();
  // The old directory is restored before any check, so the process leaves the scratch directory
  // before its removal at scope exit.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(length, inside.size());
  EXPECT_EQ(std::string(buffer), inside);
  // canonical resolves any symbolic links in the temporary path, as getcwd reports the resolved
  // path.
  EXPECT_EQ(std::filesystem::path(inside), std::filesystem::canonical(scratch.path()));
}

TEST(UnlinkFile, RemovesAFileAndReportsMissingOnes) {
  ScratchDirectory scratch;
  const std::string file = scratch.file("doomed.txt");
  FILE* created = std::fopen(file.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fputs("content", created);
  std::fclose(created);

  EXPECT_EQ(platform::unlinkFile(file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // A missing file, a directory and a null name each give -1.
  EXPECT_EQ(platform::unlinkFile(file.c_str()), -1);
  EXPECT_EQ(platform::unlinkFile(scratch.path().c_str()), -1);  // a directory is not a file
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path()));
  EXPECT_EQ(platform::unlinkFile(nullptr), -1);
}

TEST(FileIdentity, NamesAndDescriptorsOfOneFile) {
  ScratchDirectory scratch;
  const std::string file = scratch.file("one.txt");
  const std::string link = scratch.file("link.txt");
  const std::string other = scratch.file("other.txt");
  const int descriptor = ::open(file.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::write(descriptor, "content", 7), 7);
  std::filesystem::create_symlink(file, link);
  std::FILE* created = std::fopen(other.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fclose(created);

  const platform::FileIdentity open = platform::identityOfDescriptor(descriptor);
  EXPECT_TRUE(open.known);
  EXPECT_TRUE(open.sameAs(platform::identityOfPath(file.c_str())));
  EXPECT_TRUE(open.sameAs(platform::identityOfPath(link.c_str())));
  // The file itself, a symbolic link to it and a name with a doubled slash all match the open
  // descriptor.
  EXPECT_TRUE(open.sameAs(platform::identityOfPath((scratch.path().string() + "//one.txt").c_str())));
  EXPECT_FALSE(open.sameAs(platform::identityOfPath(other.c_str())));
  // Unknown identities are never the same, not even as each other.
  const platform::FileIdentity missing = platform::identityOfPath(scratch.file("missing").c_str());
  // An identity that could not be read matches nothing, not even itself.
  EXPECT_FALSE(missing.known);
  EXPECT_FALSE(missing.sameAs(missing));
  EXPECT_FALSE(platform::identityOfDescriptor(-1).known);
  EXPECT_FALSE(platform::identityOfPath(nullptr).known);

  // Removal only while the name still leads to the file expected.
  EXPECT_EQ(platform::unlinkFileIfIdentity(other.c_str(), open), -1);
  EXPECT_TRUE(std::filesystem::exists(other));
  // Truncating to 3 leaves 3 of the 7 bytes of "content".
  EXPECT_EQ(platform::truncateDescriptor(descriptor, 3), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 3u);
  EXPECT_EQ(platform::truncateDescriptor(-1, 0), -1);
  std::filesystem::remove(link);
  // The name still leads to the expected file, so it is removed.
  EXPECT_EQ(platform::unlinkFileIfIdentity(file.c_str(), open), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  ::close(descriptor);
}

}  // namespace

namespace {

// A name too long for the buffer and a directory removed are told apart.
TEST(CurrentDirectory, TellsWhyItCannotBeGiven) {
  const std::string saved = systemCurrentDirectory();
  ScratchDirectory scratch;
  const std::string gone = scratch.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  char buffer[PATH_MAX];
  // The preset value Removed shows that a successful call writes None.
  platform::DirectoryFailure failure = platform::DirectoryFailure::Removed;
  EXPECT_GT(platform::currentDirectory(buffer, sizeof buffer, &failure), 0u);
  EXPECT_EQ(failure, platform::DirectoryFailure::None);
  // A 2-byte buffer cannot hold the path, which is reported as TooLong rather than as a removed
  // directory.
  EXPECT_EQ(platform::currentDirectory(buffer, 2, &failure), 0u);
  EXPECT_EQ(failure, platform::DirectoryFailure::TooLong);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Removing the current directory makes the next call fail with Removed.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(platform::currentDirectory(buffer, sizeof buffer, &failure), 0u);
  // The old directory is restored before the check, so a failure cannot leave the process in a
  // removed directory.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(failure, platform::DirectoryFailure::Removed);
}

// Reads at an offset leave the shared position alone; appends go to the end
// even after the file was cut below the position.
TEST(FileDescriptor, ReadsAtOffsetsAndAppendsAtTheEnd) {
  ScratchDirectory scratch;
  const std::string file = scratch.file("append.txt");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  char got[4] = {};
  // Reading 3 bytes at offset 4 of "0123456789" gives "456"; at offset 10, the end, it gives 0.
  EXPECT_EQ(platform::readAt(fd, got, 3, 4), 3);
  EXPECT_STREQ(got, "456");
  EXPECT_EQ(platform::readAt(fd, got, 3, 10), 0);
  // The position stays at 10 after the write, so readAt did not move it.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  EXPECT_EQ(platform::sizeOfDescriptor(fd), 10);

  // The file is cut to 2 bytes while the position is 10, and the write still lands at the end: the
  // size becomes 4, not 12.
  EXPECT_EQ(platform::appendOnly(fd), 0);
  ASSERT_EQ(ftruncate(fd, 2), 0);
  ASSERT_EQ(::write(fd, "ab", 2), 2);
  EXPECT_EQ(platform::sizeOfDescriptor(fd), 4);
  ::close(fd);
  // A descriptor of -1 and one already closed both give -1 from each call.
  for (const int bad : {-1, fd}) {
    EXPECT_EQ(platform::sizeOfDescriptor(bad), -1);
    EXPECT_EQ(platform::readAt(bad, got, 1, 0), -1);
    EXPECT_EQ(platform::appendOnly(bad), -1);
  }
}

}  // namespace
