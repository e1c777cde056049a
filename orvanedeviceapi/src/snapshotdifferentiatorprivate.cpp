// Differentiation of body and glove snapshots into strapdown-integration
// increments, and the dispatch that fixes a stream's snapshot kind.
#include "orvanedeviceapi/src/snapshotdifferentiatorprivate.h"

#include <cmath>
#include <string>

#include "orvanedeviceapi/src/orientationpaths.h"
#include "orvanedeviceapi/src/trovexstate.h"
#include "ovcommon/src/journaller.h"
#include "shared/ovexception.h"

using orvane::Quaternion;

namespace {

constexpr int kFingerCount = 12;
constexpr int kMaxWrapBits = 47;  // H = 2^62: 2H still fits the 64-bit wrap arithmetic

// Status bits of a body snapshot.
constexpr uint16_t kMagneticFieldPresent = 1u << 9;
constexpr uint16_t kPressurePresent = 1u << 10;

// Bits of the packet status word that the differentiator owns.
constexpr uint32_t kRetransmission = 1u << 18;
constexpr uint32_t kAnyClipping = 1u << 19;
constexpr uint32_t kClippingBits = 0x1FF00u;  // bits 8 to 16

// A finger's orientation component: a signed 24-bit value, most significant byte first.
int32_t bigEndianInt24(const uint8_t bytes[3]) {
  const uint32_t bits = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8;
  return static_cast<int32_t>(bits) >> 8;
}

// Clipping bits of the packet status word (and of a finger's output flags):
// 8-10 accelerometer, 11-13 gyroscope, 14-16 magnetometer on x, y, z, from the
// sensor's clipping bits 0-8. A forced sensor counts as clipped on every axis.
uint32_t clippingBits(uint32_t sensorBits, bool accelerometerForced, bool gyroscopeForced) {
  uint32_t bits = (sensorBits & 0x1FFu) << 8;
  if (accelerometerForced) bits |= 0x700u;
  if (gyroscopeForced) bits |= 0x3800u;
  return bits;
}

// A clipping counter that moved while samples were lost may hide a clipped
// sample: the whole sensor counts as clipped. Consecutive (gap 1) and repeated
// (gap 0) frames lose nothing.
bool clippingForced(uint8_t counter, uint8_t previousCounter, uint32_t gap) {
  return counter != previousCounter && gap > 1;
}

// The first snapshot of a stream has nothing to be differentiated against: its
// packet leaves empty, carrying only the frame number as its identifier.
void emptyPacket(OvDataPacket& packet, uint32_t frameNumber) {
  OvDataPacket empty{};
  OvDataPacket_construct(&empty);
  OvDataPacket_copy(&packet, &empty);
  OvDataPacket_destruct(&empty);
  packet.packetId = static_cast<int64_t>(frameNumber);
}

// A snapshot after the first one with frame number 0 means a device restart or
// a lost frame count.
void alertInvalidLast(const char* method) {
  const JournalHold hold;
  Journaller* journal = hold.journal();
  if (journal == nullptr || !journal->isLogging(JournalLevel::Alert)) return;
  journal->log(JournalLevel::Alert, std::string(method) + " Invalid last");
}

// Frame numbers are unsigned 32-bit; the range stores them bit for bit.
OvRange frameRange(uint32_t first, uint32_t last) {
  return OvRange{static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

void copyQuaternion(double out[4], const Quaternion& q) {
  out[0] = q.w;
  out[1] = q.x;
  out[2] = q.y;
  out[3] = q.z;
}

// The packet's item of the given kind, copied out: the item leaves the packet
// before the differentiator is done with it.
template <typename Item, typename Getter, typename... Hand>
Item copyItem(const OvDataPacket& packet, Getter getter, Hand... hand) {
  Item buffer{};
  const Item* item = getter(&packet, &buffer, hand...);
  if (item != nullptr && item != &buffer) buffer = *item;
  return buffer;
}

}  // namespace

SnapshotDifferentiatorPrivate::SnapshotDifferentiatorPrivate(uint8_t wrapBits, uint8_t, bool) {
  if (wrapBits > kMaxWrapBits) {
    throwOvException("SnapshotDifferentiatorPrivate::SnapshotDifferentiatorPrivate ", "wrapBits above 47");
  }
  orientation.setIdentity();
  previousOrientation.setIdentity();
  for (int j = 0; j < kFingerCount; ++j) {
    fingerOrientation[j].setIdentity();
    previousFingerOrientation[j].setIdentity();
  }
  wrapHalfRange = int64_t{1} << (wrapBits + 15);
}

void SnapshotDifferentiatorPrivate::processPacket(OvDataPacket& packet) {
  if (kind == SnapshotKind::None) {
    if (OvDataPacket_containsKelvraSnapshot(&packet)) {
      kind = SnapshotKind::Kelvra;
    } else if (OvDataPacket_containsFullSnapshot(&packet)) {
      kind = SnapshotKind::Full;
    } else if (OvDataPacket_containsGloveSnapshot(&packet, hand)) {
      kind = SnapshotKind::Glove;
    } else {
      return;
    }
  }
  switch (kind) {
    case SnapshotKind::Kelvra:
      if (OvDataPacket_containsKelvraSnapshot(&packet)) {
        processPacketSnapshot(packet, copyItem<OvSnapshot>(packet, OvDataPacket_kelvraSnapshot));
      }
      break;
    case SnapshotKind::Full:
      if (OvDataPacket_containsFullSnapshot(&packet)) {
        processPacketSnapshot(packet, copyItem<OvSnapshot>(packet, OvDataPacket_fullSnapshot));
      }
      break;
    case SnapshotKind::Glove:
      if (OvDataPacket_containsGloveSnapshot(&packet, hand)) {
        processGloveSnapshot(packet, copyItem<OvGloveSnapshot>(packet, OvDataPacket_gloveSnapshot, hand));
      }
      break;
    case SnapshotKind::None:
      break;
  }
}

void SnapshotDifferentiatorPrivate::processPacketSnapshot(OvDataPacket& packet, const OvSnapshot& snapshot) {
  switch (snapshot.encoding) {
    case 0:  // Kelvra: three components of 2^-31, the omitted one named by status bits 11-12
      orvane::detail::decodeThreeComponents(orientation, (snapshot.status >> 11) & 3, snapshot.orientation,
                                            0x1p-31, 0x1p-62, orvane::detail::fmaInstructionsUsable());
      break;
    case 1:  // full: four components of 2^-30
      orientation = Quaternion{snapshot.orientation[0] * 0x1p-30, snapshot.orientation[1] * 0x1p-30,
                               snapshot.orientation[2] * 0x1p-30, snapshot.orientation[3] * 0x1p-30};
      break;
    default:  // unknown: the previous orientation stands
      break;
  }

  if (!hasPrevious) {
    emptyPacket(packet, snapshot.frameNumber);
  } else {
    OvDataPacket_setStoredDeviceId(&packet, &snapshot.deviceId);
    const OvRange range = frameRange(previousSnapshot.frameNumber, snapshot.frameNumber);
    if (snapshot.frameNumber == 0) alertInvalidLast("SnapshotDifferentiatorPrivate::processPacketSnapshot");
    OvDataPacket_setFrameRange(&packet, &range);

    OvSdiData sdi;
    velocityIncrement(sdi.dv.vector, snapshot.integratedVelocity, previousSnapshot.integratedVelocity,
                      previousOrientation);
    Quaternion dq;
    dq.setConjugateProduct(previousOrientation, orientation);
    dq.makeScalarNonNegative();
    copyQuaternion(sdi.dq, dq);
    OvDataPacket_setSdiData(&packet, &sdi);

    if ((snapshot.status & kMagneticFieldPresent) != 0) {
      OvVector3 field;
      for (int k = 0; k < 3; ++k) field.storage[k] = snapshot.magneticField[k] * 0x1p-12;
      OvDataPacket_setCalibratedMagneticField(&packet, &field.vector);
    }
    if ((snapshot.status & kPressurePresent) != 0) {
      const OvPressure pressure{static_cast<double>(snapshot.pressure), 0};
      OvDataPacket_setPressure(&packet, &pressure);
    }

    uint32_t status = OvDataPacket_status(&packet);
    // Asked before the Kelvra snapshot item, which carries the mark, is removed.
    if (OvDataPacket_isKelvraSnapshotARetransmission(&packet)) status |= kRetransmission;
    status &= ~(kClippingBits | kAnyClipping);
    const uint32_t gap = snapshot.frameNumber - previousSnapshot.frameNumber;
    status |=
        clippingBits(snapshot.status,
                     clippingForced(snapshot.accClippingCounter, previousSnapshot.accClippingCounter, gap),
                     clippingForced(snapshot.gyrClippingCounter, previousSnapshot.gyrClippingCounter, gap));
    if ((status & kClippingBits) != 0) status |= kAnyClipping;
    OvDataPacket_setStatus(&packet, status);
    OvDataPacket_clear(&packet, OV_DID_KELVRA_SNAPSHOT);
    OvDataPacket_clear(&packet, OV_DID_FULL_SNAPSHOT);
  }

  previousSnapshot = snapshot;
  previousOrientation = orientation;
  hasPrevious = true;
}

void SnapshotDifferentiatorPrivate::velocityIncrement(OvVector& out, const int64_t current[3],
                                                      const int64_t previous[3],
                                                      const Quaternion& previousOrientation) const {
  // Two's complement arithmetic on the bits: the counters wrap, and for
  // wrapBits 47, 2H = 2^63 has no signed value.
  const uint64_t fullRange = static_cast<uint64_t>(wrapHalfRange) << 1;
  for (int k = 0; k < 3; ++k) {
    uint64_t bits = static_cast<uint64_t>(current[k]) - static_cast<uint64_t>(previous[k]);
    const int64_t difference = static_cast<int64_t>(bits);
    if (difference >= wrapHalfRange) {
      bits -= fullRange;
    } else if (difference <= -wrapHalfRange) {
      bits += fullRange;
    }
    out.data[k] = static_cast<double>(static_cast<int64_t>(bits)) * 0x1p-16;
  }
  Quaternion::rotateByConjugate(out, out, previousOrientation);
}

void SnapshotDifferentiatorPrivate::processGloveSnapshot(OvDataPacket& packet,
                                                         const OvGloveSnapshot& snapshot) {
  for (int j = 0; j < kFingerCount; ++j) {
    if ((snapshot.validFingers & (1u << j)) != 0) {
      const OvFingerSnapshot& finger = snapshot.fingers[j];
      const int32_t counts[3] = {bigEndianInt24(finger.orientation[0]), bigEndianInt24(finger.orientation[1]),
                                 bigEndianInt24(finger.orientation[2])};
      orvane::detail::decodeThreeComponents(fingerOrientation[j], (finger.flags >> 11) & 3, counts, 0x1p-23,
                                            0x1p-46, orvane::detail::fmaInstructionsUsable());
    } else {
      fingerOrientation[j] = previousFingerOrientation[j];
    }
  }

  if (!hasPrevious) {
    emptyPacket(packet, snapshot.frameNumber);
  } else {
    const OvRange range = frameRange(previousGloveSnapshot.frameNumber, snapshot.frameNumber);
    if (snapshot.frameNumber == 0) alertInvalidLast("SnapshotDifferentiatorPrivate::processGloveSnapshot");
    OvDataPacket_setFrameRange(&packet, &range);

    OvGloveData gloveData;
    for (int j = 0; j < kFingerCount; ++j) {
      OvFingerData& data = gloveData.fingers[j];
      processFinger(snapshot, data, j);
      // Sent with every finger record, without a presence bit.
      for (int k = 0; k < 3; ++k)
        data.magneticField.storage[k] = snapshot.fingers[j].magneticField[k] * 0x1p-12;
    }
    // The glove data item has 16 bits for the frame number; the range keeps all 32.
    gloveData.frameNumber = snapshot.frameNumber & 0xFFFFu;
    gloveData.validFingers = snapshot.validFingers;
    OvDataPacket_setGloveData(&packet, &gloveData, hand);
  }

  previousGloveSnapshot = snapshot;
  for (int j = 0; j < kFingerCount; ++j) previousFingerOrientation[j] = fingerOrientation[j];
  hasPrevious = true;
}

void SnapshotDifferentiatorPrivate::processFinger(const OvGloveSnapshot& snapshot, OvFingerData& out,
                                                  int finger) {
  const OvFingerSnapshot& record = snapshot.fingers[finger];
  const OvFingerSnapshot& previous = previousGloveSnapshot.fingers[finger];

  const int64_t current[3] = {record.integratedVelocity[0], record.integratedVelocity[1],
                              record.integratedVelocity[2]};
  const int64_t before[3] = {previous.integratedVelocity[0], previous.integratedVelocity[1],
                             previous.integratedVelocity[2]};
  velocityIncrement(out.dv.vector, current, before, previousFingerOrientation[finger]);

  Quaternion dq;
  dq.setConjugateProduct(previousFingerOrientation[finger], fingerOrientation[finger]);
  dq.makeScalarNonNegative();
  copyQuaternion(out.dq, dq);

  const uint32_t gap = snapshot.frameNumber - previousGloveSnapshot.frameNumber;
  const uint32_t flags = record.flags;
  // Record bits 0-7 pass unchanged; the magnetometer's z clipping (bit 16) has
  // no place in the 16-bit word.
  out.flags = static_cast<uint16_t>(
      (flags & 0xFFu) |
      clippingBits(flags, clippingForced(record.accClippingCounter, previous.accClippingCounter, gap),
                   clippingForced(record.gyrClippingCounter, previous.gyrClippingCounter, gap)));
}
