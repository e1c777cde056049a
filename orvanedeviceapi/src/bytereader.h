// A cursor over a little-endian byte buffer that it never owns and never reads
// past: bytes at or beyond the end read as 0.
#pragma once

#include <cstdint>

class ByteReader {
 public:
  // A null data pointer reads as a one-byte buffer holding 0.
  ByteReader(const uint8_t* data, uint32_t size) { reset(data, size); }

  void reset(const uint8_t* data, uint32_t size) {
    static const uint8_t zero = 0;
    this->data = data != nullptr ? data : &zero;
    this->size = data != nullptr ? size : 1;
    position = 0;
  }

  // b0 << 8 + b1 << 16 + b2 << 24: a signed 24-bit value times 256.
  void readInt24(int32_t& out) {
    const uint32_t b0 = next(), b1 = next(), b2 = next();
    out = static_cast<int32_t>(b0 << 8 | b1 << 16 | b2 << 24);
  }
  void readInt32(int32_t& out) {
    const uint32_t b0 = next(), b1 = next(), b2 = next(), b3 = next();
    out = static_cast<int32_t>(b0 | b1 << 8 | b2 << 16 | b3 << 24);
  }
  void readUInt16(uint16_t& out) {
    const uint32_t b0 = next(), b1 = next();
    out = static_cast<uint16_t>(b0 | b1 << 8);
  }
  void readInt16(int16_t& out) {
    uint16_t bits;
    readUInt16(bits);
    out = static_cast<int16_t>(bits);
  }
  void readUInt8(uint8_t& out) { out = next(); }

  // Forgets the buffer before it goes away; later reads give 0.
  void detach() { data = nullptr; }

  const uint8_t* data;
  uint32_t size;
  uint32_t position;  // index of the next byte; advances past the end all the same

 private:
  uint8_t next() {
    const uint32_t index = position++;
    return data != nullptr && index < size ? data[index] : 0;
  }
};
