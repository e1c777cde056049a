// Files of the types library: create, open, position, read and write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ovtypes/ovfile.h"
#include "tests/ovtypes/ovtypestesting.h"
#include "tests/platform/scratchdirectory.h"

namespace {

// Reads the whole file in binary mode, apart from OvFile, so the checks see only what has reached
// the disk.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Element size 1 makes the returned count a byte count, comparable with text.size().
size_t writeText(OvFile* f, const std::string& text) { return OvFile_write(f, text.data(), 1, text.size()); }

// The string starts with count zero bytes and is cut to what OvFile_read returns, so a short read
// at the end of the file gives a shorter string.
std::string readText(OvFile* f, size_t count) {
  std::string text(count, '\0');
  text.resize(OvFile_read(f, text.data(), 1, count));
  return text;
}

TEST(OvFileTest, CreateWriteSeekReadAndReopen) {
  ScratchDirectory dir;
  TestString name(dir.file("journal.log").c_str());
  Zeroed<OvFile> f;
  ASSERT_EQ(OvFile_createText(f.get(), name.get(), 0), 0);
  // As these checks expect, OvFile_isOpen gives 0 for an open file and non-zero once it is closed
  // or an open has failed.
  EXPECT_EQ(OvFile_isOpen(f.get()), 0);
  EXPECT_STREQ(OvString_c_str(&f->name), name.text().c_str());
  EXPECT_EQ(writeText(f.get(), "hello world\n"), 12u);
  EXPECT_EQ(OvFile_tell(f.get()), 12);
  ASSERT_EQ(OvFile_seek(f.get(), 0), 0);
  EXPECT_EQ(readText(f.get(), 5), "hello");
  // Writing right after reading, at the read position.
  EXPECT_EQ(writeText(f.get(), "_"), 1u);
  // The "_" replaced byte 5, so reading resumes at byte 6; asking for 100 bytes yields only the 6
  // that remain.
  EXPECT_EQ(readText(f.get(), 100), "world\n");
  // OvFile_seek_r counts back from the end: 0 gives position 12 here, and 6 gives 12 - 6 = 6.
  ASSERT_EQ(OvFile_seek_r(f.get(), 0), 0);
  EXPECT_EQ(OvFile_tell(f.get()), 12);
  ASSERT_EQ(OvFile_seek_r(f.get(), 6), 0);
  EXPECT_EQ(OvFile_tell(f.get()), 6);
  EXPECT_EQ(OvFile_flush(f.get()), 0);
  // Only after the flush must the file on disk hold the overwritten text.
  EXPECT_EQ(contentsOf(name.text()), "hello_world\n");
  EXPECT_EQ(OvFile_close(f.get()), 0);
  EXPECT_NE(OvFile_isOpen(f.get()), 0);

  // Opening keeps the content and starts at the beginning; appending goes to the end.
  ASSERT_EQ(OvFile_openText(f.get(), name.get(), 0), 0);
  EXPECT_EQ(OvFile_tell(f.get()), 0);
  // Seeking to the end before writing makes "more\n" follow the old content.
  ASSERT_EQ(OvFile_seek_r(f.get(), 0), 0);
  EXPECT_EQ(writeText(f.get(), "more\n"), 5u);
  OvFile_destruct(f.get());
  // Destruct drops the handle, so a second destruct must be harmless.
  EXPECT_EQ(f->handle, nullptr);
  OvFile_destruct(f.get());
  EXPECT_EQ(contentsOf(name.text()), "hello_world\nmore\n");

  // Creating an existing file starts it empty.
  ASSERT_EQ(OvFile_createText(f.get(), name.get(), 0), 0);
  ASSERT_EQ(OvFile_seek_r(f.get(), 0), 0);
  EXPECT_EQ(OvFile_tell(f.get()), 0);
  OvFile_destruct(f.get());
  // The file was already truncated by the create call itself, since nothing was written.
  EXPECT_EQ(contentsOf(name.text()), "");
}

TEST(OvFileTest, BytesPassUnchanged) {
  ScratchDirectory dir;
  TestString name(dir.file("binary").c_str());
  Zeroed<OvFile> f;
  ASSERT_EQ(OvFile_createText(f.get(), name.get(), 0), 0);
  // The length argument keeps the embedded zero, so all 9 bytes, including CR LF and the high
  // byte, must come back unchanged despite the text-mode name.
  const std::string bytes("a\r\nb\0c\x1a\xff\n", 9);
  EXPECT_EQ(writeText(f.get(), bytes), bytes.size());
  ASSERT_EQ(OvFile_seek(f.get(), 0), 0);
  EXPECT_EQ(readText(f.get(), 64), bytes);
  OvFile_destruct(f.get());
}

TEST(OvFileTest, FailuresAndClosedFiles) {
  ScratchDirectory dir;
  TestString missing(dir.file("missing.log").c_str());
  TestString inMissingDir(dir.file("nodir/x.log").c_str());
  TestString empty;
  Zeroed<OvFile> f;
  EXPECT_NE(OvFile_openText(f.get(), missing.get(), 0), 0);
  EXPECT_NE(OvFile_isOpen(f.get()), 0);
  EXPECT_NE(OvFile_createText(f.get(), inMissingDir.get(), 0), 0);
  // An empty name fails like a missing file and leaves the record closed.
  EXPECT_NE(OvFile_openText(f.get(), empty.get(), 0), 0);
  EXPECT_NE(OvFile_isOpen(f.get()), 0);

  char buffer[4];
  // On a closed file tell gives -1, read and write give 0, and the other calls give non-zero.
  EXPECT_EQ(OvFile_tell(f.get()), -1);
  EXPECT_NE(OvFile_seek(f.get(), 0), 0);
  EXPECT_NE(OvFile_seek_r(f.get(), 0), 0);
  EXPECT_EQ(OvFile_read(f.get(), buffer, 1, 4), 0u);
  EXPECT_EQ(OvFile_write(f.get(), "abc", 1, 3), 0u);
  EXPECT_NE(OvFile_flush(f.get()), 0);
  EXPECT_NE(OvFile_close(f.get()), 0);

  // A failed open after a successful one leaves the file closed.
  ASSERT_EQ(OvFile_createText(f.get(), missing.get(), 0), 0);
  // Positions before the start fail, whether given from the start or from the end.
  EXPECT_NE(OvFile_seek(f.get(), -1), 0);
  EXPECT_NE(OvFile_seek_r(f.get(), -1), 0);
  EXPECT_NE(OvFile_openText(f.get(), inMissingDir.get(), 0), 0);
  EXPECT_NE(OvFile_isOpen(f.get()), 0);
  OvFile_destruct(f.get());
  OvFile_destruct(f.get());
}

}  // namespace
