// Fixtures shared by the tests of the snapshot differentiator and the processor:
// an owned packet, snapshot builders, readers of the packet's results and a
// journal of the library's own in a private directory.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvanedeviceapi/src/quaternion.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "orvanedeviceapi/src/trovexstate.h"
#include "ovtypes/ovdatapacket.h"
#include "tests/trovex/journaltesting.h"

namespace snaptest {

// A packet of the types library that the test owns.
class Packet {
 public:
  Packet() { OvDataPacket_construct(&packet_); }
  ~Packet() { OvDataPacket_destruct(&packet_); }
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  OvDataPacket& operator*() { return packet_; }
  OvDataPacket* get() { return &packet_; }
  const OvDataPacket* get() const { return &packet_; }
  int items() const { return OvDataPacket_itemCount(&packet_); }

 private:
  OvDataPacket packet_{};
};

// The address of a temporary, valid until the end of the full expression.
template <typename T>
const T* addressOf(const T& value) {
  return &value;
}

// Status bits 11-12 of a snapshot: the left-out orientation component.
constexpr uint16_t omitted(int index) { return static_cast<uint16_t>(index << 11); }

// A Kelvra snapshot with the identity orientation (w left out, three zeros).
inline OvSnapshot kelvraSnapshot(uint32_t frameNumber) {
  OvSnapshot s{};
  s.frameNumber = frameNumber;
  s.encoding = 0;
  return s;
}

// A full-encoding snapshot with the identity orientation (w = 2^30).
inline OvSnapshot fullSnapshot(uint32_t frameNumber) {
  OvSnapshot s{};
  s.frameNumber = frameNumber;
  s.orientation[0] = 1 << 30;
  s.encoding = 1;
  return s;
}

inline orvane::Quaternion sdiDq(const OvDataPacket& packet) {
  OvSdiData sdi;
  OvDataPacket_sdiData(&packet, &sdi);
  return {sdi.dq[0], sdi.dq[1], sdi.dq[2], sdi.dq[3]};
}

inline std::array<double, 3> sdiDv(const OvDataPacket& packet) {
  OvSdiData sdi;
  OvDataPacket_sdiData(&packet, &sdi);
  return {sdi.dv.storage[0], sdi.dv.storage[1], sdi.dv.storage[2]};
}

inline std::array<double, 3> vectorItem(const OvDataPacket& packet,
                                        const OvVector* (*getter)(const OvDataPacket*, OvVector*)) {
  OvVector3 v;
  getter(&packet, &v.vector);
  return {v.storage[0], v.storage[1], v.storage[2]};
}

inline OvRange frameRange(const OvDataPacket& packet) {
  OvRange range{0, -1};
  return *OvDataPacket_frameRange(&packet, &range);
}

inline void expectQuaternion(const orvane::Quaternion& q, double w, double x, double y, double z) {
  EXPECT_EQ(q.w, w);
  EXPECT_EQ(q.x, x);
  EXPECT_EQ(q.y, y);
  EXPECT_EQ(q.z, z);
}

// The library's own journal in a private directory for the life of the test,
// released afterwards so that the library is back in its state at load.
class OwnJournal {
 public:
  OwnJournal() {
    const OvString directory(dir_.path().string().c_str());
    txSetLogPath(&directory);
  }
  ~OwnJournal() { releaseJournal(); }
  OwnJournal(const OwnJournal&) = delete;
  OwnJournal& operator=(const OwnJournal&) = delete;

  // The messages of the journal's ALERT lines, in order.
  std::vector<std::string> alerts() const {
    std::vector<std::string> messages;
    for (const std::string& line :
         journaltesting::splitLines(journaltesting::readFile(dir_.file("quillet.log")))) {
      const auto parsed = journaltesting::parseLine(line);
      EXPECT_TRUE(parsed.has_value()) << line;
      if (parsed && parsed->level == "[ALERT] ") messages.push_back(parsed->message);
    }
    return messages;
  }

 private:
  journaltesting::TempDir dir_;
};

}  // namespace snaptest
