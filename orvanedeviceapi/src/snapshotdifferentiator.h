// Turns the successive snapshots of one sensor stream (body or glove) into
// strapdown-integration increments, frame ranges and status in its packets.
#pragma once

#include <cstdint>

#include "ovtypes/ovdatapacket.h"

class SnapshotDifferentiatorPrivate;

class SnapshotDifferentiator {
 public:
  // wrapBits: the integrated-velocity counters wrap at 2^(wrapBits + 16), 16 for
  // 32-bit counters; above 47 throws OvException. The other two arguments are
  // kept for the host's interface and change nothing.
  SnapshotDifferentiator(uint8_t wrapBits, uint8_t second, bool third);
  virtual ~SnapshotDifferentiator();
  SnapshotDifferentiator(const SnapshotDifferentiator&) = delete;
  SnapshotDifferentiator& operator=(const SnapshotDifferentiator&) = delete;

  // Reads, adds, replaces and removes items of the packet, which stays the caller's.
  void processPacket(OvDataPacket& packet);

  SnapshotDifferentiatorPrivate* const d;
};
