// Tests of the Trovex processor through its C interface: construction
// failures, the raw record decoder (short records included), the frame
// counter, the conversion into acceleration and rate of turn, and a whole
// stream of a simulated sensor end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "orvanedeviceapi/src/sditorates.h"
#include "orvanedeviceapi/src/trovex.h"
#include "orvanedeviceapi/src/trovexprocessor.h"
#include "tests/trovex/orientationtesting.h"
#include "tests/trovex/snapshottesting.h"
#include "tools/sensorsimulation.h"

namespace {

using snaptest::Packet;

// A processor owned by the test.
struct Processor {
  // Null when construction fails; the destructor then hands null to Trovex_destruct, which accepts
  // it as the null test shows.
  Trovex* p;
  // The middle constructor argument is 0 throughout these tests.
  Processor(uint8_t wrapBits, double rate) : p(Trovex_construct(wrapBits, 0, rate)) {}
  ~Processor() { Trovex_destruct(p); }
  // Copying is deleted so that each processor is destructed only once.
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
};

// A record the host hands over: a byte array of the types library over bytes
// that the host keeps.
OvByteArray recordOver(const uint8_t* data, std::size_t size) {
  // The byte array's data pointer is non-const, hence the const_cast on the host's bytes.
  return OvByteArray{const_cast<uint8_t*>(data), size, size, 0, &g_ovByteArrayDescriptor};
}

// The Kelvra snapshot that processBuffer stores for bytes at fine time.
OvSnapshot decode(Trovex* processor, const uint8_t* bytes, std::size_t size, uint32_t fine = 1000) {
  Packet packet;
  // The fine sample time drives the frame counter; on a fresh processor the first record becomes
  // frame 0.
  OvDataPacket_setSampleTimeFine(packet.get(), fine);
  const OvByteArray record = recordOver(bytes, size);
  // processBuffer returns 1 once it has stored a snapshot, and 0 when it refuses its arguments.
  EXPECT_EQ(Trovex_processBuffer(processor, &record, packet.get()), 1);
  EXPECT_TRUE(OvDataPacket_containsKelvraSnapshot(packet.get()));
  // A decoded record always replaces any snapshot with the retransmission mark, as a later test
  // shows.
  EXPECT_FALSE(OvDataPacket_isKelvraSnapshotARetransmission(packet.get()));
  OvSnapshot snapshot;
  std::memset(&snapshot, 0xA5, sizeof snapshot);  // every byte must be written
  return *OvDataPacket_kelvraSnapshot(packet.get(), &snapshot);
}

// ---- Construction -------------------------------------------------------------------

TEST(Trovex, ConstructionFailsForRatesOutsideTheRangeAndWideWraps) {
  // Rates must lie in (0, 10000] Hz, and the sample period is 10000 ticks per second divided by
  // the rate: 100 Hz gives 100 ticks, 0.01 Hz 10^6 and 1e-6 Hz 10^10, which exceeds 2^32. -0.0 and
  // NaN fail like 0; wrapBits above 47 fail as in the differentiator.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    uint8_t wrapBits;
    double rate;
    bool made;
  } cases[] = {
      // clang-format off
      {16, 100, true},
      {16, 10000, true},
      {16, 0.01, true},
      {0, 60, true},
      {47, 100, true},
      {16, 0, false},
      {16, -0.0, false},
      {16, -100, false},
      {16, nan, false},
      {16, inf, false},
      {16, 10000.000001, false},
      {16, 1e-6, false},  // a sample period of 10^10 ticks does not fit 32 bits
      {48, 100, false},
      {255, 100, false},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wrapBits " << int(c.wrapBits) << ", rate " << c.rate);
    Processor processor(c.wrapBits, c.rate);
    EXPECT_EQ(processor.p != nullptr, c.made);
    if (processor.p != nullptr) {
      // A processor that was made keeps the exact rate and starts with frame counter 0 and a last
      // fine time of 0.
      EXPECT_EQ(processor.p->rate, c.rate);
      EXPECT_EQ(processor.p->frameCounter, 0u);
      EXPECT_EQ(processor.p->lastSampleTimeFine, 0u);
      EXPECT_NE(processor.p->differentiator, nullptr);
    }
  }
  // The C constructor returns null where the C++ constructor throws these messages.
  orienttest::expectOvException([] { Trovex processor(16, 0, 0.0); },
                                "Trovex::Trovex rate outside (0, 10000] Hz");
  orienttest::expectOvException([] { Trovex processor(16, 0, 1e-6); },
                                "Trovex::Trovex sample period above 2^32 ticks");
}

TEST(Trovex, NullArgumentsAreRefused) {
  // Destructing null is accepted and has no visible effect.
  Trovex_destruct(nullptr);
  Processor processor(16, 100);
  Packet packet;
  const uint8_t bytes[25] = {};
  const OvByteArray record = recordOver(bytes, sizeof bytes);
  EXPECT_EQ(Trovex_processBuffer(nullptr, &record, packet.get()), 0);
  EXPECT_EQ(Trovex_processBuffer(processor.p, nullptr, packet.get()), 0);
  EXPECT_EQ(Trovex_processBuffer(processor.p, &record, nullptr), 0);
  EXPECT_EQ(Trovex_processPacket(nullptr, packet.get()), 0);
  EXPECT_EQ(Trovex_processPacket(processor.p, nullptr), 0);
  // None of the refused calls touched the packet.
  EXPECT_EQ(packet.items(), 0);
}

// ---- The record decoder -----------------------------------------------------------

TEST(Trovex, DecodesTheShortRecord) {
  Processor processor(16, 100);
  // clang-format off
  const uint8_t bytes[25] = {
      0x00, 0x00, 0x80,  0x01, 0x00, 0x00,  0xFF, 0xFF, 0xFF,                 // orientation
      0xFF, 0xFF, 0xFF, 0xFF,  0x00, 0x00, 0x00, 0x80,  0x10, 0x20, 0x30, 0x40,  // velocity
      0x34, 0x1A,  0xC8,  0x07};                                              // status, clipping counters
  // clang-format on
  const OvSnapshot s = decode(processor.p, bytes, sizeof bytes);
  OvSnapshot expected{};
  expected.orientation[0] = INT32_MIN;
  expected.orientation[1] = 256;
  expected.orientation[2] = -256;
  // FF FF FF FF is -1, 00 00 00 80 is INT32_MIN and 10 20 30 40 is 0x40302010.
  expected.integratedVelocity[0] = -1;
  expected.integratedVelocity[1] = INT32_MIN;
  expected.integratedVelocity[2] = 0x40302010;
  // The bytes 34 1A read as 0x1A34.
  expected.status = 0x1A34;
  expected.accClippingCounter = 0xC8;
  expected.gyrClippingCounter = 0x07;
  // Zero device id, padding, reserved field, magnetic field and pressure; encoding 0.
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
}

TEST(Trovex, DecodesTheRecordWithMagneticField) {
  Processor processor(16, 100);
  for (std::size_t size : {31u, 40u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size, 0x5A);  // bytes after the 31st are never read
    // The first 21 bytes, orientation and velocity, are zero, so only the tail makes the snapshot
    // differ from zero.
    for (int i = 0; i < 21; ++i) bytes[i] = 0;
    // Magnetic field x, y, z; status; clipping counters.
    const uint8_t tail[] = {0xFF, 0xFF, 0x00, 0x10, 0x00, 0x80, 0x00, 0x02, 0x03, 0x04};
    // Bytes 21-26 are three 16-bit field counts: FF FF is -1, 00 10 is 4096 and 00 80 is -32768;
    // bytes 27-28 give status 0x0200, bit 9, which the differentiator reads as a field being
    // present; bytes 29 and 30 are the clipping counters.
    std::memcpy(bytes.data() + 21, tail, sizeof tail);
    const OvSnapshot s = decode(processor.p, bytes.data(), bytes.size());
    OvSnapshot expected{};
    expected.orientation[3] = 0;
    expected.magneticField[0] = -1;
    expected.magneticField[1] = 4096;
    expected.magneticField[2] = -32768;
    expected.status = 0x0200;  // from bytes 27-28
    expected.accClippingCounter = 3;
    expected.gyrClippingCounter = 4;
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
  }
}

// A record shorter than its layout reads as if zero-padded to it, and is
// stored all the same. The bytes live on the heap at their exact size, so a
// read past the end shows under AddressSanitizer.
TEST(Trovex, ShortRecordsReadNothingPastTheirEnd) {
  std::vector<uint8_t> full(31);
  // 0x81 + 7i gives 31 distinct non-zero bytes, so any byte read from the wrong place or left out
  // changes the result.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(0x81 + 7 * i);
  // Sizes up to 25 use the short layout and 26 to 30 the field layout; each is compared with the
  // same bytes zero-padded to 25 or to 31.
  for (std::size_t size : {0u, 1u, 5u, 9u, 10u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u}) {
    SCOPED_TRACE(size);
    // Separate fresh processors make both records first records at frame 0.
    Processor processor(16, 100);
    auto exact = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::memcpy(exact.get(), full.data(), size);
    // The empty record is passed with a null pointer.
    const OvSnapshot got = decode(processor.p, size == 0 ? nullptr : exact.get(), size);

    std::vector<uint8_t> padded(size <= 25 ? 25 : 31, 0);
    std::memcpy(padded.data(), full.data(), size);
    Processor reference(16, 100);
    const OvSnapshot expected = decode(reference.p, padded.data(), padded.size());
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
  }
  // A null data pointer reads as an empty record, whatever the size says.
  Processor processor(16, 100);
  const OvSnapshot empty = decode(processor.p, nullptr, 31);
  const OvSnapshot zero{};
  EXPECT_EQ(std::memcmp(&empty, &zero, sizeof empty), 0);
}

TEST(Trovex, RecordReplacesAKelvraSnapshotMarkedAsRetransmission) {
  Processor processor(16, 100);
  Packet packet;
  OvSnapshot old = snaptest::kelvraSnapshot(77);
  // Retransmission flag 1 on an older snapshot at frame 77.
  OvDataPacket_setKelvraSnapshot(packet.get(), &old, 1);
  const uint8_t bytes[25] = {};
  const OvByteArray record = recordOver(bytes, sizeof bytes);
  Trovex_processBuffer(processor.p, &record, packet.get());
  EXPECT_FALSE(OvDataPacket_isKelvraSnapshotARetransmission(packet.get()));
  // The record's snapshot replaced it: frame 0 and no retransmission mark.
  EXPECT_EQ(OvDataPacket_kelvraSnapshot(packet.get(), &old)->frameNumber, 0u);
}

// ---- The frame counter ---------------------------------------------------------------

struct FrameCase {
  const char* name;
  double rate;
  // Fine sample times of successive records and the frame numbers expected for them.
  std::vector<uint32_t> fine, frames;
};

TEST(Trovex, FrameCounterFollowsTheFineSampleTime) {
  // Each record adds round(delta / period) to the previous frame, delta = fine - last fine in
  // 32-bit modular arithmetic, halves rounded up: 250 ticks are 2.5 periods, 3 frames; 240 ticks
  // are 2.4, 2. A last fine time of 0 counts as none, so the next record keeps the frame: from 900
  // to 0 is 2^32 - 900 ticks, 42949664 frames, but from 0 to 300 adds nothing. At 60 Hz the period
  // truncates to 166 ticks, so 167 ticks make one frame.
  const FrameCase cases[] = {
      {"100 Hz", 100, {5000, 5100, 5301}, {0, 1, 3}},
      {"first record is frame 0", 100, {123456, 123556}, {0, 1}},
      {"2.5 periods round up, 2.4 down", 100, {1000, 1250, 1490}, {0, 3, 5}},
      {"repeated time", 100, {1000, 1000, 1049}, {0, 0, 0}},
      {"tick count wraps", 100, {0xFFFFFFC0u, 36, 136}, {0, 1, 2}},
      {"time 0 does not advance the next", 100, {0, 100, 200}, {0, 0, 1}},
      {"time 0 later", 100, {900, 0, 300, 400}, {0, 42949664, 42949664, 42949665}},
      {"60 Hz: period truncated to 166 ticks", 60, {1000, 1166, 1333, 1833}, {0, 1, 2, 5}},
      {"10000 Hz: one tick", 10000, {10, 5, 10}, {0, 0xFFFFFFFBu, 0}},
      {"backwards in time", 100, {1000, 900}, {0, 42949672}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Processor processor(16, c.rate);
    const uint8_t bytes[25] = {};
    // Going back 100 ticks is 2^32 - 100 ticks forward, 42949671.96 periods, hence frame 42949672.
    for (std::size_t i = 0; i < c.fine.size(); ++i) {
      EXPECT_EQ(decode(processor.p, bytes, sizeof bytes, c.fine[i]).frameNumber, c.frames[i])
          << "record " << i;
    }
  }
}

// ---- Conversion -----------------------------------------------------------------------

struct SdiPacket {
  Packet packet;
  // Builds a packet holding only the SDI increments, dq in w, x, y, z order.
  SdiPacket(const orvane::Quaternion& dq, const std::array<double, 3>& dv) {
    OvSdiData sdi;
    sdi.dq[0] = dq.w;
    sdi.dq[1] = dq.x;
    sdi.dq[2] = dq.y;
    sdi.dq[3] = dq.z;
    for (int k = 0; k < 3; ++k) sdi.dv.storage[k] = dv[k];
    OvDataPacket_setSdiData(packet.get(), &sdi);
  }
};

// Half angle 0.005, so a turn of 0.01 rad about z.
const orvane::Quaternion kTurnAboutZ{std::cos(0.005), 0, 0, std::sin(0.005)};

// The rates sdiToRates gives for the packet's increments over T.
std::array<std::array<double, 3>, 2> reference(const orvane::Quaternion& dq, const std::array<double, 3>& dv,
                                               double T) {
  const orienttest::Vec3 v(dv[0], dv[1], dv[2]);
  orienttest::Vec3 acc, gyr;
  // The processor's results must equal this call bit for bit.
  orvane::sdiToRates(acc, gyr, dq, v, T);
  return {{{acc[0], acc[1], acc[2]}, {gyr[0], gyr[1], gyr[2]}}};
}

TEST(Trovex, ConvertsOverTheFramesTheRangeSpans) {
  const std::array<double, 3> dv{0.02, -0.01, 0.1};
  const struct {
    const char* name;
    bool hasRange;
    OvRange range;
    double T;
  } cases[] = {
      {"no range: one period", false, {0, 0}, 0.01}, {"consecutive frames", true, {10, 11}, 0.01},
      {"four frames", true, {10, 14}, 0.04},         {"across 2^31", true, {INT32_MAX, INT32_MIN + 1}, 0.02},
      {"across 2^32", true, {-1, 0}, 0.01},          {"backwards", true, {14, 10}, -0.04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Processor processor(16, 100);
    SdiPacket in(kTurnAboutZ, dv);
    if (c.hasRange) OvDataPacket_setFrameRange(in.packet.get(), &c.range);
    EXPECT_EQ(Trovex_processPacket(processor.p, in.packet.get()), 1);
    const auto expected = reference(kTurnAboutZ, dv, c.T);
    EXPECT_EQ(snaptest::vectorItem(*in.packet, OvDataPacket_calibratedAcceleration), expected[0]);
    EXPECT_EQ(snaptest::vectorItem(*in.packet, OvDataPacket_calibratedGyroscopeData), expected[1]);
  }
  // The named case: 0.01 rad about z in 0.01 s with 0.1 m/s along the axis.
  Processor processor(16, 100);
  SdiPacket in(kTurnAboutZ, {0, 0, 0.1});
  Trovex_processPacket(processor.p, in.packet.get());
  const auto gyr = snaptest::vectorItem(*in.packet, OvDataPacket_calibratedGyroscopeData);
  const auto acc = snaptest::vectorItem(*in.packet, OvDataPacket_calibratedAcceleration);
  // 0.01 rad in 0.01 s is 1 rad/s about z; 0.1 m/s in 0.01 s is 10 m/s^2 along z, the turn's own
  // axis.
  EXPECT_NEAR(gyr[2], 1.0, 1e-12);
  EXPECT_NEAR(acc[2], 10.0, 1e-9);
}

TEST(Trovex, PacketsWithResultsOrWithoutIncrementsAreLeftAsTheyAre) {
  Processor processor(16, 100);
  const OvVector3 given;  // zeros
  {
    SdiPacket in(kTurnAboutZ, {0, 0, 0.1});
    OvVector3 acc;
    acc.storage[0] = 42;
    OvDataPacket_setCalibratedAcceleration(in.packet.get(), &acc.vector);
    // An acceleration already present blocks the conversion: it keeps its 42, and no rate of turn
    // is added.
    Trovex_processPacket(processor.p, in.packet.get());
    EXPECT_EQ(snaptest::vectorItem(*in.packet, OvDataPacket_calibratedAcceleration)[0], 42);
    EXPECT_FALSE(OvDataPacket_containsCalibratedGyroscopeData(in.packet.get()));
  }
  {
    SdiPacket in(kTurnAboutZ, {0, 0, 0.1});
    // A rate of turn already present blocks it in the same way.
    OvDataPacket_setCalibratedGyroscopeData(in.packet.get(), &given.vector);
    Trovex_processPacket(processor.p, in.packet.get());
    EXPECT_FALSE(OvDataPacket_containsCalibratedAcceleration(in.packet.get()));
  }
  {
    Packet empty;
    OvDataPacket_setStatus(empty.get(), 5);
    // Without increments the packet keeps its single status item.
    Trovex_processPacket(processor.p, empty.get());
    EXPECT_EQ(empty.items(), 1);
  }
}

TEST(Trovex, ConversionFailurePassesToTheHostWithTheDifferentiatorsResults) {
  Processor processor(16, 100);
  // A NaN scalar makes the conversion throw, and the exception reaches the caller through the C
  // interface.
  SdiPacket in({std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {0, 0, 0.1});
  const OvRange range{3, 4};
  OvDataPacket_setFrameRange(in.packet.get(), &range);
  orienttest::expectOvException([&] { Trovex_processPacket(processor.p, in.packet.get()); },
                                "orvane::Quaternion::toHelical non-finite input");
  // The increments and the range remain, with no partial result.
  EXPECT_EQ(in.packet.items(), 2);
  EXPECT_FALSE(OvDataPacket_containsCalibratedAcceleration(in.packet.get()));

  // A repeated frame spans no time: the results are not finite.
  SdiPacket repeated({1, 0, 0, 0}, {0.1, 0, 0});
  const OvRange same{7, 7};
  OvDataPacket_setFrameRange(repeated.packet.get(), &same);
  // A range of 7 to 7 gives T = 0, which yields a non-finite acceleration and no exception.
  Trovex_processPacket(processor.p, repeated.packet.get());
  EXPECT_FALSE(std::isfinite(snaptest::vectorItem(*repeated.packet, OvDataPacket_calibratedAcceleration)[0]));
}

// ---- ALERT through the processor ----------------------------------------------------

TEST(Trovex, FrameCounterBackAtZeroIsAlerted) {
  snaptest::OwnJournal journal;
  Processor processor(16, 10000);  // one tick per period
  const uint8_t bytes[25] = {};
  const OvByteArray record = recordOver(bytes, sizeof bytes);
  for (uint32_t fine : {10u, 5u, 10u}) {  // frames 0, 2^32 - 5, 0
    Packet packet;
    OvDataPacket_setSampleTimeFine(packet.get(), fine);
    Trovex_processBuffer(processor.p, &record, packet.get());
    // The ALERT comes from the differentiator when the third record's frame 0 follows an earlier
    // frame; the first frame 0 is a first snapshot and is not alerted.
    Trovex_processPacket(processor.p, packet.get());
  }
  EXPECT_EQ(journal.alerts(),
            (std::vector<std::string>{"SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last"}));
}

// ---- A simulated sensor end to end ------------------------------------------------------

TEST(Trovex, SimulatedSensorStreamEndToEnd) {
  const double rate = 100.0;
  // 10000 ticks per second over 100 Hz.
  const uint32_t period = 100;  // ticks
  sensorsim::Motion motion;
  motion.rate = {0.8, -0.5, 1.9};
  motion.force = {1.2, -9.81, 3.5};
  motion.start = {0.5, 0.5, -0.5, 0.5};
  // Counters 0.5 m/s from the wrap of their 32-bit registers.
  motion.velocity = {32767.5, -32767.5, 32767.5};
  const sensorsim::SensorSimulation sensor(motion);
  const double forceNorm = std::hypot(motion.force[0], motion.force[1], motion.force[2]);

  Processor processor(16, rate);
  ASSERT_NE(processor.p, nullptr);
  // 0 - 15000 + 37 wraps to 2^32 - 14963; adding n · 100 passes 2^32 between samples 149 and 150,
  // and the 37 keeps every sample time off 0, which would stop the next frame from advancing.
  const uint32_t fineStart = 0u - 150 * period + 37;  // the tick count wraps after 150 samples, never at 0
  int samples = 0, skipped = 0, wraps = 0, withField = 0;
  uint32_t previousFrame = 0;
  std::array<int32_t, 3> previousCounters{};
  double worstGyr = 0, worstAcc = 0;
  for (uint32_t n = 0; n < 700; ++n) {
    if (n % 7 == 3 || (n >= 200 && n < 205)) {  // lost on the way: gaps of 2 and 6 frames
      ++skipped;
      continue;
    }
    const sensorsim::Real t = n / sensorsim::Real(rate);
    uint8_t bytes[31];
    // Every third sample asks for the longer record; the size returned decides the layout, and
    // only 31-byte records must yield a field.
    const std::size_t size = sensor.bodyRecord(t, n % 3 == 0, bytes);
    std::array<int32_t, 3> counters;
    // The velocity counts sit at byte 9, after the three 3-byte orientation counts.
    std::memcpy(counters.data(), bytes + 9, sizeof counters);
    if (samples > 0)
      for (int k = 0; k < 3; ++k)
        if (std::llabs(int64_t{counters[k]} - previousCounters[k]) > (int64_t{1} << 31)) ++wraps;
    previousCounters = counters;

    Packet packet;
    OvDataPacket_setSampleTimeFine(packet.get(), fineStart + n * period);
    const OvByteArray record = recordOver(bytes, size);
    ASSERT_EQ(Trovex_processBuffer(processor.p, &record, packet.get()), 1);
    ASSERT_EQ(Trovex_processPacket(processor.p, packet.get()), 1);
    SCOPED_TRACE(testing::Message() << "sample " << n);

    // The first record primes the differentiator: the packet ends empty with packet id 0, the
    // frame of a first record, and processPacket finds nothing to convert.
    if (samples++ == 0) {
      EXPECT_EQ(packet.items(), 0);
      EXPECT_EQ((*packet).packetId, 0);
      // Frame numbers track n, as the fine time advances one period per n, lost samples included.
      previousFrame = n;
      continue;
    }
    const OvRange range = snaptest::frameRange(*packet);
    // The range spans any lost samples, so T below grows with the gap.
    EXPECT_EQ(range.first, static_cast<int32_t>(previousFrame));
    EXPECT_EQ(range.last, static_cast<int32_t>(n));
    EXPECT_EQ(OvDataPacket_status(packet.get()), 0u);
    EXPECT_FALSE(OvDataPacket_containsKelvraSnapshot(packet.get()));

    // What the quantisation allows: orientation counts of 2^-23 put a few
    // steps into dq, so 8 steps into the rotation angle; velocity counts of
    // 2^-16 put two steps into each axis of dv, and dv's direction carries the
    // orientation's error; acc is dv / T up to the small turn of the interval.
    const double T = (n - previousFrame) / rate;
    const auto dv = snaptest::sdiDv(*packet);
    const double dvNorm = std::hypot(dv[0], dv[1], dv[2]);
    // Eight steps of 2^-23 in the rotation angle, spread over T.
    const double gyrTolerance = 8 * 0x1p-23 / T;
    const double accTolerance =
        std::sqrt(3.0) * 1.01 * (2 * 0x1p-16 + 16 * 0x1p-24 * dvNorm) / T + 4 * 0x1p-23 * forceNorm;
    const auto acc = snaptest::vectorItem(*packet, OvDataPacket_calibratedAcceleration);
    const auto gyr = snaptest::vectorItem(*packet, OvDataPacket_calibratedGyroscopeData);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(gyr[k], motion.rate[k], gyrTolerance) << "gyr " << k;
      EXPECT_NEAR(acc[k], motion.force[k], accTolerance) << "acc " << k;
      worstGyr = std::max(worstGyr, std::fabs(gyr[k] - motion.rate[k]) / gyrTolerance);
      worstAcc = std::max(worstAcc, std::fabs(acc[k] - motion.force[k]) / accTolerance);
    }

    // Each 31-byte record, and only such a record, becomes a field item.
    ASSERT_EQ(OvDataPacket_containsCalibratedMagneticField(packet.get()) != 0, size == 31);
    if (size == 31) {
      ++withField;
      const auto field = snaptest::vectorItem(*packet, OvDataPacket_calibratedMagneticField);
      // The motion's field turned by the conjugate of the simulated orientation at t; 2^-13 is
      // half of the 2^-12 count step.
      const auto seen = sensorsim::rotate(sensorsim::conjugate(sensor.at(t).orientation),
                                          {motion.field[0], motion.field[1], motion.field[2]});
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(field[k], double(seen[k]), 0x1p-13) << "field " << k;
    }
    previousFrame = n;
  }
  // Ratios of the worst error to its tolerance; 1 would mean an error right at the tolerance.
  std::cout << "worst error over tolerance: gyr " << worstGyr << ", acc " << worstAcc << std::endl;
  EXPECT_GT(wraps, 3);  // the counters did wrap
  EXPECT_GT(skipped, 100);
  EXPECT_GT(withField, 100);
}

}  // namespace
