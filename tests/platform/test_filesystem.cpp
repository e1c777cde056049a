// Current directory and file removal.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/filesystem.h"
#include "tests/platform/scratchdirectory.h"

namespace {

std::string systemCurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST(CurrentDirectory, EqualsGetcwd) {
  const std::string expected = systemCurrentDirectory();
  ASSERT_FALSE(expected.empty());
  char buffer[PATH_MAX];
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
  const Case cases[] = {
      {"exact fit with its zero", length + 1, length, expected.c_str()},
      {"no room for the zero", length, 0, ""},
      {"one byte", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer(length + 8, 'x');
    EXPECT_EQ(platform::currentDirectory(buffer.data(), c.size), c.result);
    EXPECT_STREQ(buffer.c_str(), c.text);
  }
  char untouched = 'x';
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
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(length, inside.size());
  EXPECT_EQ(std::string(buffer), inside);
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
  EXPECT_EQ(platform::unlinkFile(file.c_str()), -1);
  EXPECT_EQ(platform::unlinkFile(scratch.path().c_str()), -1);  // a directory is not a file
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path()));
  EXPECT_EQ(platform::unlinkFile(nullptr), -1);
}

}  // namespace
