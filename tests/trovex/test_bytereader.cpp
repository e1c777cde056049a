// Tests of ByteReader: little-endian reads, the 24-bit orientation form, and
// reads past the end or of a null buffer, which give 0 and read nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orvanedeviceapi/src/bytereader.h"

namespace {

// The bytes on the heap at their exact size, so that a read past the end
// shows under AddressSanitizer.
std::unique_ptr<uint8_t[]> exactly(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_unique<uint8_t[]>(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) buffer[i] = bytes[i];
  return buffer;
}

// One four-byte input with its expected readings: int24 from the 24-bit form, int32 from a plain
// little-endian 32-bit read.
struct ReadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t int24, int32;
};

TEST(ByteReader, ReadsLittleEndianValues) {
  // The 24-bit form places its three bytes in bits 8-31, so bit 31 carries the sign: 01 00 00
  // gives 0x100 = 256, and FF FF FF gives 0xFFFFFF00 = -256.
  const ReadCase cases[] = {
      {"sign bit of the 24-bit form", {0x00, 0x00, 0x80, 0x00}, INT32_MIN, int32_t{0x00800000}},
      {"lowest byte", {0x01, 0x00, 0x00, 0x00}, 256, 1},
      {"minus one", {0xFF, 0xFF, 0xFF, 0xFF}, -256, -1},
      {"largest 24-bit", {0xFF, 0xFF, 0x7F, 0x7F}, 0x7FFFFF00, 0x7F7FFFFF},
      {"byte order", {0x01, 0x02, 0x03, 0x04}, 0x03020100, 0x04030201},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffer = exactly(c.bytes);
    // readInt24 stops before the fourth byte, so the last 7F of the largest case shows only in
    // int32.
    ByteReader reader(buffer.get(), 4);
    int32_t value = 0;
    reader.readInt24(value);
    EXPECT_EQ(value, c.int24);
    EXPECT_EQ(reader.position, 3u);
    reader.reset(buffer.get(), 4);
    EXPECT_EQ(reader.position, 0u);
    reader.readInt32(value);
    EXPECT_EQ(value, c.int32);
    EXPECT_EQ(reader.position, 4u);
  }
}

TEST(ByteReader, ReadsSmallFields) {
  const auto buffer = exactly({0xFF, 0xFF, 0x34, 0x12, 0x80});
  ByteReader reader(buffer.get(), 5);
  int16_t signed16 = 0;
  uint16_t unsigned16 = 0;
  uint8_t byte = 0;
  // Each read advances by its own width, 2 + 2 + 1, so the fields come from consecutive bytes and
  // 34 12 reads as 0x1234.
  reader.readInt16(signed16);
  reader.readUInt16(unsigned16);
  reader.readUInt8(byte);
  EXPECT_EQ(signed16, -1);
  EXPECT_EQ(unsigned16, 0x1234);
  EXPECT_EQ(byte, 0x80);
  EXPECT_EQ(reader.position, 5u);
}

TEST(ByteReader, BytesAtOrBeyondTheSizeReadAsZero) {
  const auto buffer = exactly({0x11, 0x22});
  ByteReader reader(buffer.get(), 2);
  int32_t value = -7;
  // The bytes 11 22 are followed by two bytes past the size, which count as zero, giving
  // 0x00002211.
  reader.readInt32(value);
  EXPECT_EQ(value, 0x2211);
  EXPECT_EQ(reader.position, 4u);  // advances all the same
  reader.readInt24(value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(reader.position, 7u);
}

TEST(ByteReader, NullBufferReadsAsOneZeroByte) {
  // A null buffer is replaced by one zero byte whatever size is passed, so every read stays in
  // bounds and yields 0.
  ByteReader reader(nullptr, 100);
  EXPECT_EQ(reader.size, 1u);
  EXPECT_NE(reader.data, nullptr);
  int32_t value = -7;
  reader.readInt32(value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(reader.position, 4u);
}

TEST(ByteReader, DetachForgetsTheBuffer) {
  auto buffer = exactly({0x01, 0x02, 0x03, 0x04});
  ByteReader reader(buffer.get(), 4);
  reader.detach();
  EXPECT_EQ(reader.data, nullptr);
  // Freeing the buffer after detach lets AddressSanitizer report any read that still reached it.
  buffer.reset();
  int32_t value = -7;
  reader.readInt32(value);
  EXPECT_EQ(value, 0);
}

}  // namespace
