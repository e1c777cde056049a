// Tests of the snapshot differentiator on glove snapshots: finger orientation
// decoding, fingers that come and go, velocity increments, output flags, the
// glove data item and the ALERT line, with a simulated glove as reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include "orvanedeviceapi/src/snapshotdifferentiator.h"
#include "orvanedeviceapi/src/snapshotdifferentiatorprivate.h"
#include "tests/trovex/snapshottesting.h"
#include "tools/sensorsimulation.h"

namespace {

using orvane::Quaternion;
using snaptest::Packet;

// Twelve fingers per glove; the default mask 0xFFF has one valid bit for each.
constexpr int kFingers = 12;

// A finger record: three 24-bit orientation counts (sent most significant
// byte first), the left-out component's index in flags bits 11-12.
OvFingerSnapshot fingerRecord(const std::array<int32_t, 3>& counts, int omitted,
                              const std::array<int32_t, 3>& velocity = {},
                              const std::array<int16_t, 3>& field = {}, uint16_t flags = 0, uint8_t acc = 0,
                              uint8_t gyr = 0) {
  OvFingerSnapshot f{};
  for (int k = 0; k < 3; ++k) {
    // Going through uint32_t keeps a negative count's two's-complement bits: -1 gives FF FF FF,
    // and bits above 23 are dropped.
    const auto bits = static_cast<uint32_t>(counts[k]);
    f.orientation[k][0] = static_cast<uint8_t>(bits >> 16);
    f.orientation[k][1] = static_cast<uint8_t>(bits >> 8);
    f.orientation[k][2] = static_cast<uint8_t>(bits);
    f.integratedVelocity[k] = velocity[k];
    f.magneticField[k] = field[k];
  }
  f.flags = static_cast<uint16_t>(flags | omitted << 11);
  f.accClippingCounter = acc;
  f.gyrClippingCounter = gyr;
  return f;
}

// By default all twelve fingers are valid, each with counts 0 and w left out, which decodes to the
// identity, w = sqrt(1 - 0) = 1.
OvGloveSnapshot glove(uint32_t frameNumber, uint16_t validFingers = 0xFFF) {
  OvGloveSnapshot g{};
  g.frameNumber = frameNumber;
  g.validFingers = validFingers;
  for (OvFingerSnapshot& f : g.fingers) f = fingerRecord({0, 0, 0}, 0);  // identity
  return g;
}

// Runs one glove snapshot through the dispatcher in a fresh packet.
struct GloveResult {
  bool hasData = false;
  OvGloveData data;
  OvRange range{0, -1};
  int items = 0;
  int64_t packetId = 0;
  bool snapshotKept = false;
};

// Each call uses a fresh packet, so only the differentiator's own state links one call to the
// next.
GloveResult feed(SnapshotDifferentiator& differentiator, const OvGloveSnapshot& snapshot) {
  Packet packet;
  OvDataPacket_setGloveSnapshot(packet.get(), &snapshot, OV_HAND_RIGHT);
  differentiator.processPacket(*packet);
  GloveResult result;
  result.hasData = OvDataPacket_containsGloveData(packet.get(), OV_HAND_RIGHT) != 0;
  OvDataPacket_gloveData(packet.get(), &result.data, OV_HAND_RIGHT);
  OvDataPacket_frameRange(packet.get(), &result.range);
  result.items = packet.items();
  result.packetId = (*packet).packetId;
  result.snapshotKept = OvDataPacket_containsGloveSnapshot(packet.get(), OV_HAND_RIGHT) != 0;
  return result;
}

// OvFingerData holds dq as w, x, y, z, the order the Quaternion is built from here.
Quaternion dqOf(const OvFingerData& f) { return {f.dq[0], f.dq[1], f.dq[2], f.dq[3]}; }

// ---- Decoding ----------------------------------------------------------------------

struct FingerDecodeCase {
  const char* name;
  uint8_t bytes[3];  // component c0, with c1 = c2 = 0 and x left out, so y = c0
  // x is the left-out component, so it is expected as sqrt(1 - y*y).
  double y, x;
};

TEST(SnapshotDifferentiatorGlove, FingerComponentsAreBigEndian24BitCounts) {
  // A count is a signed 24-bit value scaled by 2^-23: 0x400000 = 2^22 gives 0.5, and 0x800000 is
  // -2^23, so -1.0 with x = 0.
  const FingerDecodeCase cases[] = {
      {"ff ff ff is -1 count", {0xFF, 0xFF, 0xFF}, -0x1p-23, std::sqrt(1 - 0x1p-46)},
      {"40 00 00 is 0.5", {0x40, 0x00, 0x00}, 0.5, std::sqrt(0.75)},
      {"80 00 00 is -1.0", {0x80, 0x00, 0x00}, -1.0, 0.0},
      {"00 00 01 is 1 count", {0x00, 0x00, 0x01}, 0x1p-23, std::sqrt(1 - 0x1p-46)},
      {"7f ff ff is the largest",
       {0x7F, 0xFF, 0xFF},
       1 - 0x1p-23,
       std::sqrt(std::fma(-0x1p-46, 8388607.0 * 8388607.0, 1.0))},
  };
  for (const FingerDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The private class is built directly, so processGloveSnapshot can be called and
    // fingerOrientation read without going through the dispatcher.
    SnapshotDifferentiatorPrivate d(16, 0, false);
    OvGloveSnapshot g = glove(1, 1 << 4);
    // Left-out index 1 is x, and the three sent components fill y, z and w in that order, so c0
    // lands in y while the zero c1 and c2 make z and w read 0.
    g.fingers[4] = fingerRecord({0, 0, 0}, 1);
    std::memcpy(g.fingers[4].orientation[0], c.bytes, 3);
    Packet packet;
    d.processGloveSnapshot(*packet, g);
    snaptest::expectQuaternion(d.fingerOrientation[4], 0, c.x, c.y, 0);
  }
}

TEST(SnapshotDifferentiatorGlove, LeftOutComponentAndItsFailure) {
  const struct {
    const char* name;
    std::array<int32_t, 3> counts;
    int omitted;
    Quaternion expected;
  } cases[] = {
      {"w left out", {1 << 22, 0, 0}, 0, {std::sqrt(0.75), 0.5, 0, 0}},
      {"z left out", {1 << 22, 0, -(1 << 21)}, 3, {0.5, 0, -0.25, std::sqrt(0.6875)}},
      {"squares above 1", {0x7FFFFF, 0x7FFFFF, 0}, 2, {1, 0, 0, 0}},
  };
  // The sent components fill the other three in cyclic order after the left-out one: w left out
  // gives x, y, z, and z left out gives w, x, y. In the last case the squares add up to about 2,
  // above 1, so the finger falls back to the identity.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiatorPrivate d(16, 0, false);
    OvGloveSnapshot g = glove(1);
    g.fingers[0] = fingerRecord(c.counts, c.omitted);
    Packet packet;
    d.processGloveSnapshot(*packet, g);
    snaptest::expectQuaternion(d.fingerOrientation[0], c.expected.w, c.expected.x, c.expected.y,
                               c.expected.z);
  }
}

// ---- The stream ------------------------------------------------------------------------

TEST(SnapshotDifferentiatorGlove, FirstSnapshotEmptiesLaterOnesWriteRangeAndGloveData) {
  snaptest::OwnJournal journal;
  SnapshotDifferentiator differentiator(16, 0, false);
  // The first snapshot only primes the state and sets the kind; its packet comes back empty.
  const GloveResult first = feed(differentiator, glove(0));
  EXPECT_EQ(differentiator.d->kind, SnapshotKind::Glove);
  EXPECT_EQ(first.items, 0);
  EXPECT_EQ(first.packetId, 0);

  // (1 << 16) + 5 = 65541: the range keeps all 32 bits, while the glove data keeps 65541 mod 65536
  // = 5.
  const GloveResult second = feed(differentiator, glove((1u << 16) + 5, 0x0A5A));
  EXPECT_EQ(second.items, 3);  // glove snapshot, frame range, glove data
  EXPECT_TRUE(second.snapshotKept);
  ASSERT_TRUE(second.hasData);
  EXPECT_EQ(second.data.frameNumber, 5u);  // 16 bits in the glove data
  EXPECT_EQ(second.data.validFingers, 0x0A5A);
  EXPECT_EQ(second.range.first, 0);
  EXPECT_EQ(second.range.last, (1 << 16) + 5);  // all 32 in the range
  EXPECT_EQ(second.packetId, 0);
  EXPECT_TRUE(journal.alerts().empty());
}

TEST(SnapshotDifferentiatorGlove, FirstSnapshotKeepsOnlyThePacketIdentifier) {
  SnapshotDifferentiator differentiator(16, 0, false);
  Packet packet;
  // 0xFFFFFFFF shows that the identifier takes the 32-bit frame number as unsigned: as int64 it is
  // 4294967295, not -1.
  const OvGloveSnapshot g = glove(0xFFFFFFFF);
  OvDataPacket_setGloveSnapshot(packet.get(), &g, OV_HAND_RIGHT);
  OvDataPacket_setGloveSnapshot(packet.get(), &g, OV_HAND_LEFT);
  OvDataPacket_setStatus(packet.get(), 3);
  differentiator.processPacket(*packet);
  EXPECT_EQ(packet.items(), 0);
  EXPECT_EQ((*packet).packetId, int64_t{0xFFFFFFFF});
}

TEST(SnapshotDifferentiatorGlove, FrameNumberZeroAfterTheFirstIsAlerted) {
  snaptest::OwnJournal journal;
  SnapshotDifferentiator differentiator(16, 0, false);
  feed(differentiator, glove(9));
  // Frame 0 after frame 9 is alerted once, yet the packet still gets a range from 9 to 0 and glove
  // data; frame 1 after it raises nothing.
  const GloveResult zero = feed(differentiator, glove(0));
  feed(differentiator, glove(1));
  EXPECT_EQ(journal.alerts(),
            (std::vector<std::string>{"SnapshotDifferentiatorPrivate::processGloveSnapshot Invalid last"}));
  EXPECT_EQ(zero.range.first, 9);
  EXPECT_EQ(zero.range.last, 0);
  EXPECT_TRUE(zero.hasData);
}

// ---- Per finger ------------------------------------------------------------------------

TEST(SnapshotDifferentiatorGlove, FingerWithoutReadingKeepsItsOrientationButNotItsRecord) {
  SnapshotDifferentiator differentiator(16, 0, false);
  OvGloveSnapshot first = glove(1);
  // Counts {2^22, 0, 0} with w left out decode to x = 0.5 and w = sqrt(0.75).
  first.fingers[7] = fingerRecord({1 << 22, 0, 0}, 0, {1000, -1000, 0}, {}, 0, 3, 4);
  feed(differentiator, first);
  const Quaternion p = differentiator.d->fingerOrientation[7];

  // Finger 7's bit is cleared, yet its record carries a new orientation, a velocity step of 65536
  // counts in x, a field and flags.
  OvGloveSnapshot second = glove(2, 0xFFF & ~(1 << 7));
  second.fingers[7] = fingerRecord({0, 1 << 22, 0}, 2, {1000 + 65536, -1000, 0}, {2048, 0, -4096}, 1 << 6);
  const GloveResult result = feed(differentiator, second);
  const OvFingerData& f = result.data.fingers[7];
  Quaternion expected;
  // The held orientation does not move for a finger without a reading, so dq is p* p, the identity
  // up to rounding, with w made non-negative.
  expected.setConjugateProduct(p, p);
  expected.makeScalarNonNegative();
  snaptest::expectQuaternion(dqOf(f), expected.w, expected.x, expected.y, expected.z);
  snaptest::expectQuaternion(differentiator.d->fingerOrientation[7], p.w, p.x, p.y, p.z);
  // dv from the record, turned by the kept orientation (60 degrees about x).
  EXPECT_NEAR(f.dv.storage[0], 1.0, 1e-12);
  EXPECT_NEAR(f.dv.storage[1], 0.0, 1e-12);
  EXPECT_NEAR(f.dv.storage[2], 0.0, 1e-12);
  // Field counts scale by 2^-12: 2048 gives 0.5 and -4096 gives -1.0.
  EXPECT_EQ(f.magneticField.storage[0], 0.5);
  EXPECT_EQ(f.magneticField.storage[2], -1.0);
  // Record bit 6 (magnetometer x) passes through and also sets 0x4000; the clipping counters drop
  // from 3 and 4 to 0 across a gap of 1, which forces no clipping bits.
  EXPECT_EQ(f.flags, (1 << 6) | 0x4000);

  // The record of the finger without a reading became the previous one.
  const OvFingerSnapshot& stored = differentiator.d->previousGloveSnapshot.fingers[7];
  const int32_t storedVelocity = stored.integratedVelocity[0];  // packed: read by value
  const uint8_t storedCounter = stored.accClippingCounter;
  EXPECT_EQ(storedVelocity, 1000 + 65536);
  EXPECT_EQ(storedCounter, 0);
}

struct FlagCase {
  const char* name;
  uint16_t recordFlags;
  // gap is the step in frame number from the first snapshot to the second.
  uint32_t gap;
  bool accChanged, gyrChanged;
  uint16_t expected;
};

TEST(SnapshotDifferentiatorGlove, OutputFlagsMapRecordBitsAndForcedClipping) {
  // Accelerometer bits 0-2 also set bits 8-10, gyroscope bits 3-5 set 11-13, and magnetometer bits
  // 6-7 set 14-15; the raw bits stay and record bits 8-15 vanish. A changed clipping counter
  // forces all the bits of its sensor, 0x700 or 0x3800, only when frames were skipped (gap 2 or
  // more).
  const FlagCase cases[] = {
      {"nothing", 0, 1, false, false, 0},
      {"accelerometer x, z", 0x5, 1, false, false, 0x5 | 0x100 | 0x400},
      {"gyroscope x, y, z", 0x38, 1, false, false, 0x38 | 0x3800},
      {"magnetometer x, y", 0xC0, 1, false, false, 0xC0 | 0xC000},
      {"magnetometer z leaves no trace", 0x100, 1, false, false, 0},
      {"bits 9-15 are dropped", 0xFE00, 1, false, false, 0},
      {"gap 3, gyroscope changed", 0, 3, false, true, 0x3800},
      {"gap 2, accelerometer changed", 0, 2, true, false, 0x700},
      {"consecutive, both changed", 0, 1, true, true, 0},
      {"repeated, both changed", 0, 0, true, true, 0},
      {"gap 2, nothing changed", 0, 2, false, false, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotDifferentiator differentiator(16, 0, false);
    OvGloveSnapshot first = glove(50);
    // Both counters start at 7; the second record sends 8 for a changed counter and 7 otherwise.
    first.fingers[11].accClippingCounter = 7;
    first.fingers[11].gyrClippingCounter = 7;
    feed(differentiator, first);
    OvGloveSnapshot second = glove(50 + c.gap);
    second.fingers[11] =
        fingerRecord({0, 0, 0}, 0, {}, {}, c.recordFlags, c.accChanged ? 8 : 7, c.gyrChanged ? 8 : 7);
    const GloveResult result = feed(differentiator, second);
    EXPECT_EQ(result.data.fingers[11].flags, c.expected);
    EXPECT_EQ(result.data.fingers[10].flags, 0);
  }
}

TEST(SnapshotDifferentiatorGlove, FingerVelocityCountersWrap) {
  // Differences of the 32-bit velocity counters wrap into [-2^31, 2^31) before the 2^-16 scale.
  const int64_t k2p31 = int64_t{1} << 31;
  SnapshotDifferentiator differentiator(16, 0, false);
  OvGloveSnapshot first = glove(1);
  first.fingers[2].integratedVelocity[1] = static_cast<int32_t>(k2p31 - 10);
  first.fingers[2].integratedVelocity[2] = INT32_MIN;
  feed(differentiator, first);
  OvGloveSnapshot second = glove(2);
  // (-2^31 + 5) - (2^31 - 10) is -2^32 + 15, which wraps to 15 counts, so 15 * 2^-16.
  second.fingers[2].integratedVelocity[1] = static_cast<int32_t>(-k2p31 + 5);
  second.fingers[2].integratedVelocity[2] = 0;  // exactly +H: becomes -H
  const GloveResult result = feed(differentiator, second);
  EXPECT_EQ(result.data.fingers[2].dv.storage[0], 0.0);
  EXPECT_EQ(result.data.fingers[2].dv.storage[1], 15 * 0x1p-16);
  EXPECT_EQ(result.data.fingers[2].dv.storage[2], -32768.0);
}

// ---- A simulated glove whose fingers come and go ---------------------------------------

sensorsim::Quat positiveScalar(const sensorsim::Quat& q) {
  // q and -q are the same turn; the differentiator's dq keeps w non-negative, so the reference
  // does too.
  return q.w < 0 ? sensorsim::Quat{-q.w, -q.x, -q.y, -q.z} : q;
}

TEST(SnapshotDifferentiatorGlove, SimulatedGloveWithFingersThatComeAndGo) {
  const std::uint64_t seed = std::random_device{}();
  std::cout << "finger masks, seed " << seed << std::endl;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);

  // Each finger turns at its own rate with its own force; finger 5's counters
  // start near the wrap.
  std::vector<sensorsim::SensorSimulation> fingers;
  for (int j = 0; j < kFingers; ++j) {
    sensorsim::Motion m;
    m.rate = {0.3 * (j + 1), -0.2 * j, 1.5 - 0.25 * j};
    m.force = {9.81 * std::sin(j), 2.0 - j, 9.81 * std::cos(j)};
    const double h = std::sqrt(0.5);
    // Even fingers start at 90 degrees about y, odd ones at {0.6, 0, 0, -0.8}, a unit quaternion
    // since 0.36 + 0.64 = 1.
    m.start = j % 2 == 0 ? std::array<double, 4>{h, 0, h, 0} : std::array<double, 4>{0.6, 0, 0, -0.8};
    // 32767.99 sits just below 32768, which is 2^31 counts at 2^-16 each, the limit of the 32-bit
    // velocity counters.
    m.velocity = {j == 5 ? 32767.99 : 0.0, j == 5 ? -32767.99 : 1.0, 0.0};
    fingers.emplace_back(m);
  }

  const double rate = 100.0;
  SnapshotDifferentiator differentiator(16, 0, false);
  std::array<sensorsim::Quat, kFingers> lastSeen;  // orientation the differentiator holds
  // Identity until a finger's first reading; fingers without a reading in frame 0 are expected to
  // turn from there.
  lastSeen.fill({1, 0, 0, 0});
  uint16_t previousMask = 0;
  uint32_t previousFrame = 0;
  const double dqTolerance = 4 * 0x1p-23;  // a few quantisation steps of both orientations
  int comparedDv = 0;
  for (uint32_t frame = 0; frame < 400; ++frame) {
    // Frame 0 always goes through, so the first snapshot fed is frame 0; later frames drop with
    // chance 1/4, leaving gaps in the range.
    if (frame > 0 && random() % 4 == 0) continue;  // frames lost on the way
    uint16_t mask = 0;
    // Each finger has a reading with chance 2/3.
    for (int j = 0; j < kFingers; ++j)
      if (random() % 3 != 0) mask |= 1 << j;
    const sensorsim::Real t = frame / sensorsim::Real(rate);

    OvGloveSnapshot g{};
    g.frameNumber = frame;
    g.validFingers = mask;
    for (int j = 0; j < kFingers; ++j) {
      if (mask & (1 << j)) {
        // 31 bytes, the sum of the record's fields: three 3-byte orientation counts, three 4-byte
        // velocity counts, three 2-byte field counts, 2 flag bytes and two 1-byte counters.
        uint8_t bytes[31];
        fingers[j].fingerRecord(t, bytes);
        std::memcpy(&g.fingers[j], bytes, sizeof bytes);
      }  // a finger without a reading sends zeros
    }
    const GloveResult result = feed(differentiator, g);

    if (frame == 0) {
      EXPECT_EQ(result.items, 0);
    } else {
      SCOPED_TRACE(testing::Message() << "frame " << frame);
      ASSERT_TRUE(result.hasData);
      // The range runs from the last frame actually fed, not from frame - 1.
      EXPECT_EQ(result.range.first, static_cast<int32_t>(previousFrame));
      EXPECT_EQ(result.range.last, static_cast<int32_t>(frame));
      for (int j = 0; j < kFingers; ++j) {
        SCOPED_TRACE(testing::Message() << "finger " << j);
        const Quaternion dq = dqOf(result.data.fingers[j]);
        const bool valid = (mask & (1 << j)) != 0;
        // Without a reading the held orientation stays, so the expected dq is the identity.
        const sensorsim::Quat now = valid ? fingers[j].at(t).orientation : lastSeen[j];
        const sensorsim::Quat expected =
            positiveScalar(sensorsim::product(sensorsim::conjugate(lastSeen[j]), now));
        EXPECT_NEAR(dq.w, double(expected.w), dqTolerance);
        EXPECT_NEAR(dq.x, double(expected.x), dqTolerance);
        EXPECT_NEAR(dq.y, double(expected.y), dqTolerance);
        EXPECT_NEAR(dq.z, double(expected.z), dqTolerance);

        // previousMask belongs to the last frame fed, so both ends of the interval must carry
        // readings.
        if (valid && (previousMask & (1 << j))) {
          // Both records hold readings: dv is the force integrated over the
          // interval in the earlier sensor frame.
          const sensorsim::Real before = previousFrame / sensorsim::Real(rate);
          const sensorsim::Pose p0 = fingers[j].at(before), p1 = fingers[j].at(t);
          const std::array<sensorsim::Real, 3> exact =
              sensorsim::rotate(sensorsim::conjugate(p0.orientation),
                                {p1.velocity[0] - p0.velocity[0], p1.velocity[1] - p0.velocity[1],
                                 p1.velocity[2] - p0.velocity[2]});
          const double length = std::hypot(double(exact[0]), double(exact[1]), double(exact[2]));
          // Two velocity quanta of 2^-16, plus a relative 16 * 2^-24 of the step's length.
          const double tolerance = 2 * 0x1p-16 + 16 * 0x1p-24 * length;
          for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(result.data.fingers[j].dv.storage[k], double(exact[k]), tolerance) << "axis " << k;
          ++comparedDv;
        }
      }
    }
    // Updated after the checks and only for fingers with a reading, matching the orientation the
    // differentiator keeps.
    for (int j = 0; j < kFingers; ++j)
      if (mask & (1 << j)) lastSeen[j] = fingers[j].at(t).orientation;
    previousMask = mask;
    previousFrame = frame;
  }
  // About 399 * 3/4 frames fed, times 12 fingers, times 4/9 with both readings, give roughly 1600
  // comparisons; the floor of 500 shows that the dv branch ran.
  EXPECT_GT(comparedDv, 500);
}

}  // namespace
