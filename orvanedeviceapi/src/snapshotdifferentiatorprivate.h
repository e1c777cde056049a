// The state and the arithmetic of the snapshot differentiator: the choice of
// the stream's snapshot kind, body snapshots (Kelvra and full encodings) and
// glove snapshots of twelve fingers.
#pragma once

#include <cstdint>

#include "orvanedeviceapi/src/quaternion.h"
#include "ovtypes/ovdatapacket.h"

// The kind of snapshot item a stream carries, fixed by the first packet that
// holds one.
enum class SnapshotKind : int32_t { None = 0, Kelvra = 1, Full = 2, Glove = 3 };

class SnapshotDifferentiatorPrivate {
 public:
  // Throws OvException for wrapBits above 47, whose wrap correction would leave
  // 64-bit arithmetic.
  SnapshotDifferentiatorPrivate(uint8_t wrapBits, uint8_t second, bool third);
  SnapshotDifferentiatorPrivate(const SnapshotDifferentiatorPrivate&) = delete;
  SnapshotDifferentiatorPrivate& operator=(const SnapshotDifferentiatorPrivate&) = delete;

  // Fixes the stream's kind on the first packet with a snapshot (Kelvra, then
  // full, then glove of hand 2) and hands every snapshot of that kind on;
  // packets without one are left unchanged.
  void processPacket(OvDataPacket& packet);
  // One body snapshot: SDI, frame range, device id, status, magnetic field and
  // pressure into the packet, then the snapshot items out of it. The first
  // snapshot only empties the packet but for its identifier.
  void processPacketSnapshot(OvDataPacket& packet, const OvSnapshot& snapshot);
  // One glove snapshot: frame range and glove data of hand 2 into the packet.
  void processGloveSnapshot(OvDataPacket& packet, const OvGloveSnapshot& snapshot);
  // The increments and flags of one finger against the previous glove snapshot.
  void processFinger(const OvGloveSnapshot& snapshot, OvFingerData& out, int finger);
  // out (3 entries) = the difference of two integrated-velocity readings,
  // corrected for one wrap of the counters, scaled by 2^-16 and rotated into
  // the sensor frame of the previous orientation.
  void velocityIncrement(OvVector& out, const int64_t current[3], const int64_t previous[3],
                         const orvane::Quaternion& previousOrientation) const;

  bool hasPrevious = false;
  SnapshotKind kind = SnapshotKind::None;
  // Only the frame number, integrated velocity and clipping counters are read back.
  OvSnapshot previousSnapshot{};
  OvGloveSnapshot previousGloveSnapshot{};
  int32_t hand = OV_HAND_RIGHT;
  orvane::Quaternion orientation;
  orvane::Quaternion previousOrientation;
  orvane::Quaternion fingerOrientation[12];
  orvane::Quaternion previousFingerOrientation[12];
  int64_t wrapHalfRange;  // H = 2^(wrapBits + 15)
};
