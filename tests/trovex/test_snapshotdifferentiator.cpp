// Tests of the snapshot differentiator on body snapshots: the choice of the
// stream's kind, the first snapshot, orientation decoding, the velocity
// increment and its wrap, status bits, magnetic field and pressure, and the
// ALERT line of an invalid frame number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "orvanedeviceapi/src/snapshotdifferentiator.h"
#include "orvanedeviceapi/src/snapshotdifferentiatorprivate.h"
#include "tests/trovex/orientationtesting.h"
#include "tests/trovex/snapshottesting.h"

namespace {

using orvane::Quaternion;
using snaptest::Packet;

// 2^31, the wrap half range for 16 wrap bits; the half range is 2^(wrapBits + 15), and several
// wrap cases below sit exactly on it or one count inside it.
constexpr int64_t k2p31 = int64_t{1} << 31;

// Compares the whole object representation, padding included, so a true result means equality only
// when both snapshots were written in full or zero-initialised.
bool sameBytes(const OvSnapshot& a, const OvSnapshot& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Feeds a first snapshot so that the next one is differentiated against it.
void prime(SnapshotDifferentiatorPrivate& d, const OvSnapshot& first) {
  // The packet starts empty and is dropped afterwards; only the previous snapshot and orientation
  // the differentiator keeps from this call matter to the next one.
  Packet packet;
  d.processPacketSnapshot(*packet, first);
}

// ---- The stream's kind --------------------------------------------------------

struct KindCase {
  // Which snapshot items the first packet receives, and the kind the differentiator must settle on
  // for them.
  const char* name;
  bool kelvra, full, glove;
  SnapshotKind expected;
};

TEST(SnapshotDifferentiatorDispatch, FirstSnapshotFixesTheKindInOrderOfPreference) {
  // Preference runs Kelvra, then full, then glove: a lower kind wins only when every higher one is
  // absent from the first packet.
  const KindCase cases[] = {
      {"kelvra and full", true, true, false, SnapshotKind::Kelvra},
      {"kelvra and glove", true, false, true, SnapshotKind::Kelvra},
      {"full and glove", false, true, true, SnapshotKind::Full},
      {"full", false, true, false, SnapshotKind::Full},
      {"glove", false, false, true, SnapshotKind::Glove},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiator differentiator(16, 0, false);
    Packet packet;
    if (c.kelvra)
      OvDataPacket_setKelvraSnapshot(packet.get(), snaptest::addressOf(snaptest::kelvraSnapshot(3)), 0);
    if (c.full) OvDataPacket_setFullSnapshot(packet.get(), snaptest::addressOf(snaptest::fullSnapshot(3)));
    const OvGloveSnapshot glove{};
    // A right-hand glove counts towards the kind; the left-hand glove in the test further down
    // does not.
    if (c.glove) OvDataPacket_setGloveSnapshot(packet.get(), &glove, OV_HAND_RIGHT);
    differentiator.processPacket(*packet);
    // d exposes the private state; hasPrevious shows the first snapshot was stored although it
    // produced no increments.
    EXPECT_EQ(differentiator.d->kind, c.expected);
    EXPECT_TRUE(differentiator.d->hasPrevious);
  }
}

TEST(SnapshotDifferentiatorDispatch, PacketsOfAnotherKindAreLeftUntouchedForever) {
  SnapshotDifferentiator differentiator(16, 0, false);
  Packet first;
  OvDataPacket_setKelvraSnapshot(first.get(), snaptest::addressOf(snaptest::kelvraSnapshot(1)), 0);
  OvDataPacket_setFullSnapshot(first.get(), snaptest::addressOf(snaptest::fullSnapshot(1)));
  differentiator.processPacket(*first);
  ASSERT_EQ(differentiator.d->kind, SnapshotKind::Kelvra);

  // Once the kind is Kelvra, full snapshots are neither differentiated nor removed: each packet
  // keeps its snapshot and its status item, the two items counted below.
  for (uint32_t frame = 2; frame < 5; ++frame) {
    Packet later;
    const OvSnapshot full = snaptest::fullSnapshot(frame);
    OvDataPacket_setFullSnapshot(later.get(), &full);
    OvDataPacket_setStatus(later.get(), 0x12345);
    differentiator.processPacket(*later);
    EXPECT_EQ(later.items(), 2);
    OvSnapshot stored{};
    EXPECT_TRUE(sameBytes(*OvDataPacket_fullSnapshot(later.get(), &stored), full));
    EXPECT_EQ(OvDataPacket_status(later.get()), 0x12345u);
  }
  // The stored previous snapshot is still frame 1, so the ignored full snapshots never replaced
  // it.
  EXPECT_EQ(differentiator.d->previousSnapshot.frameNumber, 1u);
  EXPECT_EQ(differentiator.d->kind, SnapshotKind::Kelvra);
}

TEST(SnapshotDifferentiatorDispatch, PacketsWithoutASnapshotLeaveTheKindOpen) {
  SnapshotDifferentiator differentiator(16, 0, false);
  Packet nothing;
  OvDataPacket_setStatus(nothing.get(), 7);
  const OvGloveSnapshot leftGlove{};
  OvDataPacket_setGloveSnapshot(nothing.get(), &leftGlove, OV_HAND_LEFT);  // only hand 2 counts
  // With no Kelvra, full or right-hand glove snapshot the packet passes unchanged and the kind
  // stays None, so a later packet may still choose any kind.
  differentiator.processPacket(*nothing);
  EXPECT_EQ(differentiator.d->kind, SnapshotKind::None);
  EXPECT_FALSE(differentiator.d->hasPrevious);
  EXPECT_EQ(nothing.items(), 2);
  EXPECT_EQ(OvDataPacket_status(nothing.get()), 7u);

  Packet full;
  OvDataPacket_setFullSnapshot(full.get(), snaptest::addressOf(snaptest::fullSnapshot(9)));
  differentiator.processPacket(*full);
  EXPECT_EQ(differentiator.d->kind, SnapshotKind::Full);
}

// ---- Construction ---------------------------------------------------------------

TEST(SnapshotDifferentiatorPrivate, WrapHalfRangeFollowsWrapBits) {
  const struct {
    uint8_t wrapBits;
    int64_t half;
  } cases[] = {{0, int64_t{1} << 15}, {16, k2p31}, {32, int64_t{1} << 47}, {47, int64_t{1} << 62}};
  for (const auto& c : cases) {
    SnapshotDifferentiatorPrivate d(c.wrapBits, 0, false);
    EXPECT_EQ(d.wrapHalfRange, c.half) << int(c.wrapBits);
    // A fresh private state has hand 2 and identity orientations, including entry 11 of the finger
    // orientations.
    EXPECT_EQ(d.hand, 2);
    snaptest::expectQuaternion(d.orientation, 1, 0, 0, 0);
    snaptest::expectQuaternion(d.previousFingerOrientation[11], 1, 0, 0, 0);
  }
}

TEST(SnapshotDifferentiatorPrivate, WrapBitsAbove47FailConstruction) {
  // From 48 on, the half range 2^(48 + 15) = 2^63 no longer fits an int64_t, and construction
  // throws with the message below.
  for (int wrapBits : {48, 49, 255}) {
    orienttest::expectOvException(
        [&] { SnapshotDifferentiator differentiator(static_cast<uint8_t>(wrapBits), 0, false); },
        "SnapshotDifferentiatorPrivate::SnapshotDifferentiatorPrivate wrapBits above 47");
  }
}

// ---- The first snapshot -----------------------------------------------------------

TEST(SnapshotDifferentiatorBody, FirstSnapshotEmptiesThePacketButForItsIdentifier) {
  // 0x80000000 and 0xFFFFFFFF check that the unsigned 32-bit frame number becomes a non-negative
  // packet id instead of being sign-extended.
  for (uint32_t frame : {0u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(frame);
    snaptest::OwnJournal journal;
    SnapshotDifferentiator differentiator(16, 0, false);
    // These fields are set only to show that the first snapshot resets them.
    Packet packet;
    (*packet).deviceId.legacyId = 99;
    (*packet).toa.msTime = 1234;
    (*packet).packetId = -5;
    OvDataPacket_setKelvraSnapshot(packet.get(), snaptest::addressOf(snaptest::kelvraSnapshot(frame)), 1);
    OvDataPacket_setStatus(packet.get(), 0xFFFFFFFF);
    OvDataPacket_setSampleTimeFine(packet.get(), 5000);
    differentiator.processPacket(*packet);

    // Every item is removed, the status word and fine sample time included; the packet id then
    // carries the frame number.
    EXPECT_EQ(packet.items(), 0);
    EXPECT_EQ((*packet).packetId, static_cast<int64_t>(frame));  // zero-extended
    EXPECT_EQ((*packet).deviceId.legacyId, 0u);
    EXPECT_EQ((*packet).toa.msTime, 0);
    EXPECT_TRUE(journal.alerts().empty());  // no ALERT, even for frame 0
  }
}

TEST(SnapshotDifferentiatorBody, LaterSnapshotWritesItsResultsAndRemovesBothSnapshotItems) {
  SnapshotDifferentiator differentiator(16, 0, false);
  Packet first;
  // 0x7FFFFFFF to 0x80000001 is a gap of two frames that crosses the sign boundary of a 32-bit
  // signed integer.
  OvDataPacket_setKelvraSnapshot(first.get(), snaptest::addressOf(snaptest::kelvraSnapshot(0x7FFFFFFF)), 0);
  differentiator.processPacket(*first);

  Packet packet;
  OvSnapshot second = snaptest::kelvraSnapshot(0x80000001u);
  second.deviceId.legacyId = 0x0123456789ABCDEFull;
  std::strcpy(second.deviceId.productCode, "body sensor");
  OvDataPacket_setKelvraSnapshot(packet.get(), &second, 0);
  // The full snapshot in the same packet is removed as well, although the stream's kind is Kelvra.
  OvDataPacket_setFullSnapshot(packet.get(), snaptest::addressOf(snaptest::fullSnapshot(4)));
  (*packet).packetId = 77;
  differentiator.processPacket(*packet);

  EXPECT_FALSE(OvDataPacket_containsKelvraSnapshot(packet.get()));
  EXPECT_FALSE(OvDataPacket_containsFullSnapshot(packet.get()));
  EXPECT_FALSE(OvDataPacket_containsCalibratedMagneticField(packet.get()));
  EXPECT_FALSE(OvDataPacket_containsPressure(packet.get()));
  // A later snapshot always leaves a status item; it is 0 here because the gap of 2 comes with
  // unchanged clipping counters.
  EXPECT_TRUE(OvDataPacket_containsStatus(packet.get()));
  EXPECT_EQ(OvDataPacket_status(packet.get()), 0u);
  EXPECT_EQ((*packet).packetId, 77);  // only the first snapshot sets it

  OvDeviceId stored{};
  OvDataPacket_storedDeviceId(packet.get(), &stored);
  // The device id of the later snapshot is stored byte for byte.
  EXPECT_EQ(std::memcmp(&stored, &second.deviceId, sizeof stored), 0);

  const OvRange range = snaptest::frameRange(*packet);  // frame numbers bit for bit
  // Stored as int32, 0x7FFFFFFF reads as INT32_MAX and 0x80000001 as INT32_MIN + 1.
  EXPECT_EQ(range.first, INT32_MAX);
  EXPECT_EQ(range.last, INT32_MIN + 1);
  snaptest::expectQuaternion(snaptest::sdiDq(*packet), 1, 0, 0, 0);
  EXPECT_EQ(snaptest::sdiDv(*packet), (std::array<double, 3>{0, 0, 0}));
}

// ---- Orientation decoding --------------------------------------------------------

struct DecodeCase {
  const char* name;
  // Encoding 0 selects Kelvra decoding and 1 full decoding; for Kelvra the status selects the
  // left-out component; counts are the four raw orientation words.
  int32_t encoding;
  uint16_t status;
  int32_t counts[4];
  Quaternion expected;
};

TEST(SnapshotDifferentiatorBody, DecodesOrientationByEncoding) {
  const double rootThreeQuarters = std::sqrt(0.75);
  // Kelvra counts scale by 2^-31 and fill the three components after the left-out one, cyclically
  // in w, x, y, z order: with z left out they go to w, x, y; with x left out to y, z, w; with y
  // left out to z, w, x. The left-out one is sqrt(r), r being 1 minus the three squares. Example:
  // z left out, counts 2^30, 2^29, -2^29 give 0.5, 0.25, -0.25 and r = 1 - 0.25 - 0.0625 - 0.0625
  // = 0.625. Full counts scale by 2^-30 unnormalised, so INT32_MIN gives -2.
  const DecodeCase cases[] = {
      {"kelvra, w left out, zeros", 0, snaptest::omitted(0), {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"kelvra, z left out",
       0,
       snaptest::omitted(3),
       {1 << 30, 1 << 29, -(1 << 29), 0},
       {0.5, 0.25, -0.25, std::sqrt(0.625)}},
      {"kelvra, x left out", 0, snaptest::omitted(1), {1 << 30, 0, 0, 0}, {0, rootThreeQuarters, 0.5, 0}},
      {"kelvra, y left out", 0, snaptest::omitted(2), {0, 0, 1 << 30, 0}, {0, 0.5, rootThreeQuarters, 0}},
      {"kelvra, r exactly 0", 0, snaptest::omitted(0), {INT32_MIN, 0, 0, 0}, {0, -1, 0, 0}},
      {"kelvra, r below 0", 0, snaptest::omitted(2), {INT32_MAX, INT32_MAX, 5, 0}, {1, 0, 0, 0}},
      {"kelvra, fourth count ignored", 0, snaptest::omitted(0), {0, 0, 0, 12345}, {1, 0, 0, 0}},
      {"kelvra, status bits 13-15 ignored",
       0,
       static_cast<uint16_t>(0xE000 | snaptest::omitted(1)),
       {1 << 30, 0, 0, 0},
       {0, rootThreeQuarters, 0.5, 0}},
      {"full", 1, 0, {1 << 29, -(1 << 29), 1 << 29, -(1 << 29)}, {0.5, -0.5, 0.5, -0.5}},
      {"full, unnormalised", 1, 0, {INT32_MIN, 0, 3, 0}, {-2, 0, 3 * 0x1p-30, 0}},
  };
  // INT32_MIN with w left out gives x = -1 and r = 0, hence w = 0; when two counts near 2^31 drive
  // r below 0, the fresh differentiator's identity orientation is what the case expects.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiatorPrivate d(16, 0, false);
    OvSnapshot s{};
    s.encoding = c.encoding;
    s.status = c.status;
    std::memcpy(s.orientation, c.counts, sizeof s.orientation);
    Packet packet;
    // The empty packet receives a first snapshot; the decoded orientation is read from the private
    // state.
    d.processPacketSnapshot(*packet, s);
    snaptest::expectQuaternion(d.orientation, c.expected.w, c.expected.x, c.expected.y, c.expected.z);
  }
}

// The Kelvra square-root rule, one rounding per step: squares of the raw
// counts, each taken off r by one fused multiply-add.
TEST(SnapshotDifferentiatorBody, KelvraLeftOutComponentFollowsTheFusedSteps) {
  // A constant seed keeps the 200 drawn cases the same on every run.
  std::mt19937 random(20230613);
  std::uniform_int_distribution<int32_t> count(-(1 << 30), 1 << 30);
  for (int n = 0; n < 200; ++n) {
    // The third count is halved, so it is drawn from about ±2^29 rather than ±2^30.
    const int32_t s[3] = {count(random), count(random), count(random) / 2};
    double r = 1.0;
    // Each raw count is squared in double and taken off r, scaled by 2^-62 (the square of 2^-31),
    // in a single fma, in the order of the counts.
    for (int32_t sk : s) r = std::fma(-(double(sk) * double(sk)), 0x1p-62, r);
    SnapshotDifferentiatorPrivate d(16, 0, false);
    OvSnapshot snapshot{};
    snapshot.status = snaptest::omitted(1);
    std::memcpy(snapshot.orientation, s, sizeof s);
    Packet packet;
    d.processPacketSnapshot(*packet, snapshot);
    // With x left out the counts fill y, z and w, and x = sqrt(r); a negative r leaves the fresh
    // identity orientation.
    if (r >= 0) {
      snaptest::expectQuaternion(d.orientation, s[2] * 0x1p-31, std::sqrt(r), s[0] * 0x1p-31, s[1] * 0x1p-31);
    } else {
      snaptest::expectQuaternion(d.orientation, 1, 0, 0, 0);
    }
  }
}

TEST(SnapshotDifferentiatorBody, UnknownEncodingKeepsThePreviousOrientation) {
  // Encodings other than 0 and 1.
  for (int32_t encoding : {2, -1, 1000}) {
    SCOPED_TRACE(encoding);
    SnapshotDifferentiatorPrivate d(16, 0, false);
    OvSnapshot first = snaptest::fullSnapshot(1);
    first.orientation[0] = 0x2D413CCD;  // about 0.7071 × 2^30
    first.orientation[3] = 0x2D413CCD;
    prime(d, first);
    // p is the orientation decoded from the priming snapshot.
    const Quaternion p = d.orientation;

    OvSnapshot second = snaptest::fullSnapshot(2);
    second.encoding = encoding;
    second.orientation[1] = 1 << 30;  // would be x = 1 under a known encoding
    Packet packet;
    d.processPacketSnapshot(*packet, second);
    // The unknown encoding leaves p in place, so the increment is conj(p) ⊗ p, the identity up to
    // rounding.
    snaptest::expectQuaternion(d.orientation, p.w, p.x, p.y, p.z);
    Quaternion expected;
    expected.setConjugateProduct(p, p);
    const Quaternion dq = snaptest::sdiDq(*packet);
    snaptest::expectQuaternion(dq, expected.w, expected.x, expected.y, expected.z);
    EXPECT_NEAR(dq.w, 1.0, 1e-9);
  }
}

TEST(SnapshotDifferentiatorBody, OrientationIncrementIsTakenWithANonNegativeScalar) {
  SnapshotDifferentiatorPrivate d(16, 0, false);
  prime(d, snaptest::fullSnapshot(1));
  OvSnapshot negated = snaptest::fullSnapshot(2);
  negated.orientation[0] = -(1 << 30);  // -identity: the same rotation
  Packet packet;
  d.processPacketSnapshot(*packet, negated);
  const Quaternion dq = snaptest::sdiDq(*packet);
  // dq is exactly the identity rather than its negative: the increment's sign is chosen so that
  // its scalar is not negative.
  EXPECT_EQ(dq.w, 1.0);
  EXPECT_EQ(dq.x, 0.0);
  EXPECT_EQ(dq.y, 0.0);
  EXPECT_EQ(dq.z, 0.0);

  // 90 degrees about z from a start 90 degrees about x: dq = conj(p) ⊗ q.
  SnapshotDifferentiatorPrivate e(16, 0, false);
  const double h = std::sqrt(0.5);
  OvSnapshot start = snaptest::kelvraSnapshot(1);  // w left out: x = h
  start.orientation[0] = static_cast<int32_t>(std::lround(h * 0x1p31));
  // With w left out the first count gives x = h, so r = 0.5 and w = h: p = (h, h, 0, 0), 90
  // degrees about x.
  prime(e, start);
  OvSnapshot turned = snaptest::kelvraSnapshot(2);
  // The third count gives z = h, so again w = h: q = (h, 0, 0, h), 90 degrees about z.
  turned.orientation[2] = static_cast<int32_t>(std::lround(h * 0x1p31));
  Packet second;
  e.processPacketSnapshot(*second, turned);
  const Quaternion got = snaptest::sdiDq(*second);
  // conj(p) ⊗ q = (h, -h, 0, 0) ⊗ (h, 0, 0, h): w = h·h = 0.5, and the vector part h·(0, 0, h) +
  // h·(-h, 0, 0) + (-h, 0, 0) × (0, 0, h) = (-0.5, 0.5, 0.5).
  EXPECT_NEAR(got.w, 0.5, 1e-9);
  EXPECT_NEAR(got.x, -0.5, 1e-9);
  EXPECT_NEAR(got.y, 0.5, 1e-9);
  EXPECT_NEAR(got.z, 0.5, 1e-9);
}

// ---- Velocity increment ------------------------------------------------------------

struct WrapCase {
  const char* name;
  uint8_t wrapBits;
  // Raw counter values of one axis in the previous and the current snapshot.
  int64_t previous, current;
  double expected;  // before rotation
};

TEST(SnapshotDifferentiatorBody, VelocityIncrementCorrectsOneWrap) {
  // The difference current - previous, taken modulo 2^64, moves by one 2H once it reaches ±H, H =
  // 2^(wrapBits + 15), then scales by 2^-16. Forward: (-2^31 + 5) - (2^31 - 10) = -2^32 + 15;
  // adding 2^32 leaves 15, so 15 · 2^-16. Both +H and -H flip to the other sign. For wrapBits 0, H
  // = 32768, so 40000 becomes 40000 - 65536. INT64_MIN - INT64_MAX wraps to 1.
  const WrapCase cases[] = {
      {"wrap forward", 16, k2p31 - 10, -k2p31 + 5, 15 * 0x1p-16},
      {"wrap backward", 16, -k2p31 + 5, k2p31 - 10, -15 * 0x1p-16},
      {"exactly +H becomes -H", 16, -k2p31, 0, -32768.0},
      {"exactly -H becomes +H", 16, 0, -k2p31, 32768.0},
      {"just below H", 16, 0, k2p31 - 1, (k2p31 - 1) * 0x1p-16},
      {"small step", 16, 1000, 1064, 64 * 0x1p-16},
      {"wrapBits 0", 0, 0, 40000, (40000 - 65536) * 0x1p-16},
      {"wrapBits 47, +H", 47, 0, int64_t{1} << 62, -std::ldexp(1.0, 62 - 16)},
      {"wrapBits 47, -H", 47, int64_t{1} << 62, 0, std::ldexp(1.0, 62 - 16)},
      {"wrapBits 47, difference wraps 64 bits", 47, INT64_MAX, INT64_MIN, 0x1p-16},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiatorPrivate d(c.wrapBits, 0, false);
    Quaternion identity;
    identity.setIdentity();
    // The middle axis stays 0 to show that each axis is corrected on its own.
    const int64_t previous[3] = {c.previous, 0, c.previous};
    const int64_t current[3] = {c.current, 0, c.current};
    OvVector3 v;
    // The identity rotation leaves the corrected differences unturned.
    d.velocityIncrement(v.vector, current, previous, identity);
    EXPECT_EQ(v.storage[0], c.expected);
    EXPECT_EQ(v.storage[1], 0.0);
    EXPECT_EQ(v.storage[2], c.expected);
  }
}

TEST(SnapshotDifferentiatorBody, VelocityIncrementIsTurnedIntoThePreviousSensorFrame) {
  // The counters integrate in the navigation frame; the previous orientation
  // turned 90 degrees about z, so navigation x is sensor -y.
  SnapshotDifferentiatorPrivate d(16, 0, false);
  OvSnapshot first = snaptest::kelvraSnapshot(1);
  first.status = snaptest::omitted(0);
  // With w left out, a third count of sqrt(0.5) · 2^31 gives z = sqrt(0.5) and w = sqrt(0.5): 90
  // degrees about z.
  first.orientation[2] = static_cast<int32_t>(std::lround(std::sqrt(0.5) * 0x1p31));
  first.integratedVelocity[0] = 100;
  prime(d, first);
  OvSnapshot second = first;
  second.frameNumber = 2;
  // 65536 counts at 2^-16 each make an increment of 1 along navigation x.
  second.integratedVelocity[0] = 100 + 65536;
  Packet packet;
  d.processPacketSnapshot(*packet, second);
  const std::array<double, 3> dv = snaptest::sdiDv(*packet);
  EXPECT_NEAR(dv[0], 0.0, 1e-9);
  EXPECT_NEAR(dv[1], -1.0, 1e-9);
  EXPECT_NEAR(dv[2], 0.0, 1e-9);
}

// ---- Status bits ---------------------------------------------------------------------

struct StatusCase {
  const char* name;
  // Gap between frame numbers; whether each clipping counter went up; snapshot status; a status
  // word set on the packet beforehand (0 means none); retransmission flag; expected packet status.
  uint32_t gap;
  bool accChanged, gyrChanged;
  uint16_t snapshotStatus;
  uint32_t packetStatus;
  int retransmission;
  uint32_t expected;
};

TEST(SnapshotDifferentiatorBody, StatusWordCarriesClippingAndRetransmission) {
  // Snapshot status bits 0-8 reach the packet shifted by 8, to bits 8-16, and any of them adds
  // 0x80000. With a gap of 2 or more, a changed accelerometer counter sets all three accelerometer
  // bits 0x700 and a changed gyroscope counter the bits 0x3800; gaps of 0 or 1 ignore counter
  // changes. Bits 8-16 and 0x80000 already in the packet are cleared first, while others such as
  // 0x1 and 0x80000000 stay. A retransmitted snapshot adds 0x40000.
  const StatusCase cases[] = {
      {"nothing", 1, false, false, 0, 0, 0, 0},
      {"gap 1, counters changed", 1, true, true, 0, 0, 0, 0},
      {"gap 0, counters changed", 0, true, true, 0, 0, 0, 0},
      {"gap 2, accelerometer changed", 2, true, false, 0, 0, 0, 0x700 | 0x80000},
      {"gap 3, gyroscope changed", 3, false, true, 0, 0, 0, 0x3800 | 0x80000},
      {"gap 2, nothing changed", 2, false, false, 0, 0, 0, 0},
      {"sensor bits 0-8", 1, false, false, 0x1FF, 0, 0, 0x1FF00 | 0x80000},
      {"magnetometer z", 1, false, false, 1 << 8, 0, 0, 0x10000 | 0x80000},
      {"accelerometer y, gyroscope z", 1, false, false, (1 << 1) | (1 << 5), 0, 0, 0x200 | 0x2000 | 0x80000},
      {"bits 9-15 are not clipping", 1, false, false, 0xFE00, 0, 0, 0},
      {"stale clipping bits cleared, others kept", 1, false, false, 0, 0x9FF00 | 0x40000 | 0x1 | 0x80000000,
       0, 0x40000 | 0x1 | 0x80000000},
      {"retransmission", 1, false, false, 0, 0, 1, 0x40000},
      {"retransmission with clipping", 2, true, true, 0, 0x20000, 1, 0x40000 | 0x20000 | 0x3F00 | 0x80000},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiator differentiator(16, 0, false);
    Packet first;
    OvSnapshot s = snaptest::kelvraSnapshot(100);
    // Both counters start below 255, so one increment changes them without wrapping the byte.
    s.accClippingCounter = 10;
    s.gyrClippingCounter = 250;
    OvDataPacket_setKelvraSnapshot(first.get(), &s, 0);
    // The first packet only primes; the second packet carries the case.
    differentiator.processPacket(*first);

    s.frameNumber = 100 + c.gap;
    if (c.accChanged) ++s.accClippingCounter;
    if (c.gyrChanged) ++s.gyrClippingCounter;
    s.status = c.snapshotStatus;
    Packet packet;
    OvDataPacket_setKelvraSnapshot(packet.get(), &s, c.retransmission);
    if (c.packetStatus != 0) OvDataPacket_setStatus(packet.get(), c.packetStatus);
    differentiator.processPacket(*packet);
    EXPECT_EQ(OvDataPacket_status(packet.get()), c.expected);
  }
}

TEST(SnapshotDifferentiatorBody, ClippingCountersCompareWithThePreviousSnapshot) {
  // Changed against the first snapshot, not against an older one.
  SnapshotDifferentiatorPrivate d(16, 0, false);
  OvSnapshot s = snaptest::kelvraSnapshot(1);
  s.accClippingCounter = 1;
  prime(d, s);
  s.frameNumber = 2;
  s.accClippingCounter = 2;
  Packet consecutive;
  // Frames 1 and 2 are consecutive, so the counter rising from 1 to 2 sets nothing.
  d.processPacketSnapshot(*consecutive, s);
  EXPECT_EQ(OvDataPacket_status(consecutive.get()), 0u);
  s.frameNumber = 5;
  Packet unchanged;  // same counter as the previous snapshot
  // Frames 2 to 5 leave a gap of 3, but the counter equals frame 2's, so no bits are set; a
  // comparison with frame 1's counter would have differed.
  d.processPacketSnapshot(*unchanged, s);
  EXPECT_EQ(OvDataPacket_status(unchanged.get()), 0u);
}

// ---- Magnetic field and pressure ----------------------------------------------------

TEST(SnapshotDifferentiatorBody, MagneticFieldAndPressureOnlyWhenStatusSaysSo) {
  const struct {
    uint16_t status;
    bool field, pressure;
  } cases[] = {{0, false, false}, {1 << 9, true, false}, {1 << 10, false, true}, {3 << 9, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SnapshotDifferentiatorPrivate d(16, 0, false);
    prime(d, snaptest::kelvraSnapshot(1));
    OvSnapshot s = snaptest::kelvraSnapshot(2);
    s.status = c.status;
    // Field counts scale by 2^-12: 4096 gives 1, -2048 gives -0.5 and 1 gives 2^-12.
    s.magneticField[0] = 4096;
    s.magneticField[1] = -2048;
    s.magneticField[2] = 1;
    s.pressure = 7;
    Packet packet;
    d.processPacketSnapshot(*packet, s);
    ASSERT_EQ(OvDataPacket_containsCalibratedMagneticField(packet.get()) != 0, c.field);
    ASSERT_EQ(OvDataPacket_containsPressure(packet.get()) != 0, c.pressure);
    if (c.field) {
      EXPECT_EQ(snaptest::vectorItem(*packet, OvDataPacket_calibratedMagneticField),
                (std::array<double, 3>{1.0, -0.5, 0x1p-12}));
    }
    if (c.pressure) {
      // Prefilled with other values so that both fields must be written: pressure 7 is passed on
      // as 7.0 with age 0.
      OvPressure pressure{-1, 9};
      OvDataPacket_pressure(packet.get(), &pressure);
      EXPECT_EQ(pressure.pressure, 7.0);
      EXPECT_EQ(pressure.pressureAge, 0);
    }
  }
}

// ---- ALERT lines ----------------------------------------------------------------------

TEST(SnapshotDifferentiatorBody, FrameNumberZeroAfterTheFirstIsAlerted) {
  snaptest::OwnJournal journal;
  SnapshotDifferentiator differentiator(16, 0, false);
  // Frame 5 primes. 0 after 5 is alerted, 0xFFFFFFFF after 0 is not, 0 after 0xFFFFFFFF is alerted
  // although consecutive, and 1 after 0 is not: two ALERT lines for four later snapshots.
  const uint32_t frames[] = {5, 0, 0xFFFFFFFF, 0, 1};
  std::vector<OvRange> ranges;
  std::vector<uint32_t> statuses;
  for (uint32_t frame : frames) {
    Packet packet;
    OvSnapshot s = snaptest::kelvraSnapshot(frame);
    s.accClippingCounter = static_cast<uint8_t>(frame);  // changes every time
    OvDataPacket_setKelvraSnapshot(packet.get(), &s, 0);
    differentiator.processPacket(*packet);
    // The priming packet carries no range, so four ranges are collected.
    if (OvDataPacket_containsFrameRange(packet.get())) ranges.push_back(snaptest::frameRange(*packet));
    statuses.push_back(OvDataPacket_status(packet.get()));
  }
  const std::string alert = "SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last";
  EXPECT_EQ(journal.alerts(), (std::vector<std::string>{alert, alert}));
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0].first, 5);  // processing goes on with (previous, 0)
  EXPECT_EQ(ranges[0].last, 0);
  EXPECT_EQ(ranges[2].first, -1);  // 2^32 - 1 to 0 is consecutive
  EXPECT_EQ(ranges[2].last, 0);
  // statuses[3] belongs to the frame 0 that follows 0xFFFFFFFF.
  EXPECT_EQ(statuses[3], 0u);  // gap 1: the changed counter forces nothing
}

TEST(SnapshotDifferentiatorBody, WithoutAJournalFrameZeroIsProcessedSilently) {
  // No journal is installed here; frame 0 must still yield a range and increments.
  ASSERT_EQ(currentJournal(), nullptr);
  SnapshotDifferentiatorPrivate d(16, 0, false);
  prime(d, snaptest::kelvraSnapshot(3));
  Packet packet;
  d.processPacketSnapshot(*packet, snaptest::kelvraSnapshot(0));
  EXPECT_EQ(snaptest::frameRange(*packet).last, 0);
  EXPECT_TRUE(OvDataPacket_containsSdiData(packet.get()));
}

}  // namespace
