// Data packets of the types library: every item set, read back, replaced, cleared and copied.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ovtypes/ovdatapacket.h"
#include "tests/ovtypes/ovtypestesting.h"

namespace {

// Owns one packet: it constructs the packet on creation and destructs it at scope exit. Copying is
// deleted so that two wrappers never destruct the same store.
class Packet {
 public:
  Packet() { OvDataPacket_construct(&p_); }
  ~Packet() { OvDataPacket_destruct(&p_); }
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  OvDataPacket* get() { return &p_; }
  OvDataPacket* operator->() { return &p_; }

 private:
  OvDataPacket p_{};
};

// Fills every byte with (seed * 31 + k * 7 + 1) mod 256. For seed 1, byte 0 is 32 and byte 1 is
// 39. A different seed changes every byte, so a stale or swapped value shows up.
void fillBytes(void* record, size_t size, int seed) {
  auto* bytes = static_cast<uint8_t*>(record);
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(seed * 31 + k * 7 + 1);
}

// Padding bytes are filled as well, so the later memcmp matches only if every byte of the record
// round-trips.
template <typename T>
T patterned(int seed) {
  T record;
  fillBytes(&record, sizeof record, seed);
  return record;
}

// Sums of multiples of 0.25 are exact in binary, so doubles can be compared with EXPECT_EQ. For
// example, valueOf(1, 0) = 1.25 - 3.0 = -1.75.
double valueOf(int seed, int k) { return seed * 1.25 + k * 0.5 - 3.0; }

// Writes through vector.data, which after construction points at the record's own inline storage.
void setVector3(OvVector3* v, int seed, int salt) {
  for (int k = 0; k < 3; ++k) v->vector.data[k] = valueOf(seed + salt, k);
}

// Values and pointers of a vector read out of a packet into a record's inline vector.
void expectVector3(const OvVector3* v, int seed, int salt) {
  // A getter must leave the vector pointing at the record's own storage, not into the packet or
  // another record.
  ASSERT_EQ(v->vector.data, v->storage);
  ASSERT_EQ(v->vector.size, 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v->storage[k], valueOf(seed + salt, k));
}

// Each finger gets its own seed offset j, and its two vectors use salts j and 20 + j. This way,
// misplaced fingers or swapped vectors fail the check.
void fillGloveData(OvGloveData* g, int seed) {
  for (int j = 0; j < 12; ++j) {
    OvFingerData* f = &g->fingers[j];
    for (int k = 0; k < 4; ++k) f->dq[k] = valueOf(seed + j, k + 7);
    setVector3(&f->dv, seed, j);
    setVector3(&f->magneticField, seed, 20 + j);
    f->flags = static_cast<uint16_t>(seed * 100 + j);
  }
  g->frameNumber = static_cast<uint32_t>(seed * 1000);
  g->validFingers = static_cast<uint16_t>(0x0FFF - seed);
}

void expectGloveData(const OvGloveData* g, int seed) {
  for (int j = 0; j < 12; ++j) {
    const OvFingerData* f = &g->fingers[j];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f->dq[k], valueOf(seed + j, k + 7));
    expectVector3(&f->dv, seed, j);
    expectVector3(&f->magneticField, seed, 20 + j);
    EXPECT_EQ(f->flags, seed * 100 + j);
  }
  EXPECT_EQ(g->frameNumber, static_cast<uint32_t>(seed * 1000));
  EXPECT_EQ(g->validFingers, 0x0FFF - seed);
}

// Only the values reach the packet. The local record is discarded when the function returns.
void setSdi(OvDataPacket* p, int seed) {
  Zeroed<OvSdiData> sdi;
  OvSdiData_construct(sdi.get());
  for (int k = 0; k < 4; ++k) sdi->dq[k] = valueOf(seed, k + 3);
  setVector3(&sdi->dv, seed, 0);
  OvDataPacket_setSdiData(p, sdi.get());
}

void expectSdi(const OvDataPacket* p, int seed) {
  Zeroed<OvSdiData> sdi;
  OvSdiData_construct(sdi.get());
  // Getters return the buffer they were given, and expectSdi then checks the values written into
  // it.
  EXPECT_EQ(OvDataPacket_sdiData(p, sdi.get()), sdi.get());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sdi->dq[k], valueOf(seed, k + 3));
  expectVector3(&sdi->dv, seed, 0);
}

void setGloveData(OvDataPacket* p, int seed, int32_t hand) {
  Zeroed<OvGloveData> data;
  OvGloveData_construct(data.get());
  fillGloveData(data.get(), seed);
  OvDataPacket_setGloveData(p, data.get(), hand);
}

void expectGloveDataItem(const OvDataPacket* p, int seed, int32_t hand) {
  Zeroed<OvGloveData> data;
  OvGloveData_construct(data.get());
  EXPECT_EQ(OvDataPacket_gloveData(p, data.get(), hand), data.get());
  expectGloveData(data.get(), seed);
}

using VectorSetter = void (*)(OvDataPacket*, const OvVector*);
using VectorGetter = const OvVector* (*)(const OvDataPacket*, OvVector*);

// Salt 40 keeps these three values apart from the SDI and glove vectors built from the same seeds.
void setVectorItem(VectorSetter set, OvDataPacket* p, int seed) {
  Zeroed<OvVector3> v;
  OvVector3_construct(v.get());
  setVector3(v.get(), seed, 40);
  set(p, &v->vector);
}

void expectVectorItem(VectorGetter get, const OvDataPacket* p, int seed) {
  Zeroed<OvVector3> v;
  OvVector3_construct(v.get());
  EXPECT_EQ(get(p, &v->vector), &v->vector);
  expectVector3(v.get(), seed, 40);
}

template <typename T>
void expectBytes(const T& actual, int seed) {
  const T expected = patterned<T>(seed);
  EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(T)), 0);
}

// One item of the packet: how to write it from a seed and check it against one.
struct Item {
  const char* name;
  // The identifier that OvDataPacket_clear takes to remove this item.
  int32_t identifier;
  std::function<void(OvDataPacket*, int)> set;
  // Returns nonzero while the item is present.
  std::function<int(const OvDataPacket*)> contains;
  std::function<void(const OvDataPacket*, int)> expect;
};

// Each entry shifts the seed by its own amount, so items of the same type differ: the two
// snapshots, or left and right hand. A getter that returned the wrong item would fail its byte
// check.
std::vector<Item> allItems() {
  return {
      {"Kelvra snapshot", OV_DID_KELVRA_SNAPSHOT,
       [](OvDataPacket* p, int s) {
         OvSnapshot v = patterned<OvSnapshot>(s);
         // The last argument is the retransmission mark. Zero leaves it unset.
         OvDataPacket_setKelvraSnapshot(p, &v, 0);
       },
       OvDataPacket_containsKelvraSnapshot,
       [](const OvDataPacket* p, int s) {
         OvSnapshot v{};
         EXPECT_EQ(OvDataPacket_kelvraSnapshot(p, &v), &v);
         expectBytes(v, s);
       }},
      {"full snapshot", OV_DID_FULL_SNAPSHOT,
       [](OvDataPacket* p, int s) {
         OvSnapshot v = patterned<OvSnapshot>(s + 1);
         OvDataPacket_setFullSnapshot(p, &v);
       },
       OvDataPacket_containsFullSnapshot,
       [](const OvDataPacket* p, int s) {
         OvSnapshot v{};
         EXPECT_EQ(OvDataPacket_fullSnapshot(p, &v), &v);
         expectBytes(v, s + 1);
       }},
      {"left glove snapshot", OV_DID_GLOVE_SNAPSHOT_LEFT,
       [](OvDataPacket* p, int s) {
         OvGloveSnapshot v = patterned<OvGloveSnapshot>(s + 2);
         OvDataPacket_setGloveSnapshot(p, &v, OV_HAND_LEFT);
       },
       [](const OvDataPacket* p) { return OvDataPacket_containsGloveSnapshot(p, OV_HAND_LEFT); },
       [](const OvDataPacket* p, int s) {
         OvGloveSnapshot v{};
         EXPECT_EQ(OvDataPacket_gloveSnapshot(p, &v, OV_HAND_LEFT), &v);
         expectBytes(v, s + 2);
       }},
      {"right glove snapshot", OV_DID_GLOVE_SNAPSHOT_RIGHT,
       [](OvDataPacket* p, int s) {
         OvGloveSnapshot v = patterned<OvGloveSnapshot>(s + 3);
         OvDataPacket_setGloveSnapshot(p, &v, OV_HAND_RIGHT);
       },
       [](const OvDataPacket* p) { return OvDataPacket_containsGloveSnapshot(p, OV_HAND_RIGHT); },
       [](const OvDataPacket* p, int s) {
         OvGloveSnapshot v{};
         EXPECT_EQ(OvDataPacket_gloveSnapshot(p, &v, OV_HAND_RIGHT), &v);
         expectBytes(v, s + 3);
       }},
      {"left glove data", OV_DID_GLOVE_DATA_LEFT,
       [](OvDataPacket* p, int s) { setGloveData(p, s + 4, OV_HAND_LEFT); },
       [](const OvDataPacket* p) { return OvDataPacket_containsGloveData(p, OV_HAND_LEFT); },
       [](const OvDataPacket* p, int s) { expectGloveDataItem(p, s + 4, OV_HAND_LEFT); }},
      {"right glove data", OV_DID_GLOVE_DATA_RIGHT,
       [](OvDataPacket* p, int s) { setGloveData(p, s + 5, OV_HAND_RIGHT); },
       [](const OvDataPacket* p) { return OvDataPacket_containsGloveData(p, OV_HAND_RIGHT); },
       [](const OvDataPacket* p, int s) { expectGloveDataItem(p, s + 5, OV_HAND_RIGHT); }},
      {"SDI data", OV_DID_SDI_DATA, setSdi, OvDataPacket_containsSdiData, expectSdi},
      {"frame range", OV_DID_FRAME_RANGE,
       [](OvDataPacket* p, int s) {
         OvRange r{s, -s * 3};
         OvDataPacket_setFrameRange(p, &r);
       },
       OvDataPacket_containsFrameRange,
       [](const OvDataPacket* p, int s) {
         // Starting from {0, -1} differs from every value written, so the getter must actually
         // overwrite both fields.
         OvRange r{0, -1};
         EXPECT_EQ(OvDataPacket_frameRange(p, &r), &r);
         EXPECT_EQ(r.first, s);
         EXPECT_EQ(r.last, -s * 3);
       }},
      {"stored device id", OV_DID_STORED_DEVICE_ID,
       [](OvDataPacket* p, int s) {
         OvDeviceId v = patterned<OvDeviceId>(s + 6);
         OvDataPacket_setStoredDeviceId(p, &v);
       },
       OvDataPacket_containsStoredDeviceId,
       [](const OvDataPacket* p, int s) {
         OvDeviceId v{};
         EXPECT_EQ(OvDataPacket_storedDeviceId(p, &v), &v);
         expectBytes(v, s + 6);
       }},
      {"calibrated acceleration", OV_DID_CALIBRATED_ACCELERATION,
       [](OvDataPacket* p, int s) { setVectorItem(OvDataPacket_setCalibratedAcceleration, p, s + 7); },
       OvDataPacket_containsCalibratedAcceleration,
       [](const OvDataPacket* p, int s) { expectVectorItem(OvDataPacket_calibratedAcceleration, p, s + 7); }},
      {"calibrated gyroscope data", OV_DID_CALIBRATED_GYROSCOPE_DATA,
       [](OvDataPacket* p, int s) { setVectorItem(OvDataPacket_setCalibratedGyroscopeData, p, s + 8); },
       OvDataPacket_containsCalibratedGyroscopeData,
       [](const OvDataPacket* p, int s) {
         expectVectorItem(OvDataPacket_calibratedGyroscopeData, p, s + 8);
       }},
      {"calibrated magnetic field", OV_DID_CALIBRATED_MAGNETIC_FIELD,
       [](OvDataPacket* p, int s) { setVectorItem(OvDataPacket_setCalibratedMagneticField, p, s + 9); },
       OvDataPacket_containsCalibratedMagneticField,
       [](const OvDataPacket* p, int s) {
         expectVectorItem(OvDataPacket_calibratedMagneticField, p, s + 9);
       }},
      {"pressure", OV_DID_PRESSURE,
       [](OvDataPacket* p, int s) {
         OvPressure v{s * 10.5, static_cast<uint8_t>(s)};
         OvDataPacket_setPressure(p, &v);
       },
       OvDataPacket_containsPressure,
       [](const OvDataPacket* p, int s) {
         // The sentinels -1.0 and 255 differ from what was written, so a getter that skipped the
         // write would fail.
         OvPressure v{-1.0, 255};
         EXPECT_EQ(OvDataPacket_pressure(p, &v), &v);
         EXPECT_EQ(v.pressure, s * 10.5);
         EXPECT_EQ(v.pressureAge, static_cast<uint8_t>(s));
       }},
      {"status", OV_DID_STATUS,
       [](OvDataPacket* p, int s) { OvDataPacket_setStatus(p, 0x80000000u | static_cast<uint32_t>(s)); },
       OvDataPacket_containsStatus,
       [](const OvDataPacket* p, int s) {
         EXPECT_EQ(OvDataPacket_status(p), 0x80000000u | static_cast<uint32_t>(s));
       }},
      {"fine sample time", OV_DID_SAMPLE_TIME_FINE,
       [](OvDataPacket* p, int s) {
         OvDataPacket_setSampleTimeFine(p, 0xFFFF0000u + static_cast<uint32_t>(s));
       },
       OvDataPacket_containsSampleTimeFine,
       [](const OvDataPacket* p, int s) {
         EXPECT_EQ(OvDataPacket_sampleTimeFine(p), 0xFFFF0000u + static_cast<uint32_t>(s));
       }},
  };
}

// The record must be 64 bytes long, with packetId in its last eight bytes at offset 56.
TEST(OvDataPacketTest, IdentifierLiesAtByte56) {
  Packet p;
  p->packetId = INT64_C(0x0123456789ABCDEF);
  int64_t atByte56;
  std::memcpy(&atByte56, reinterpret_cast<const char*>(p.get()) + 56, sizeof atByte56);
  EXPECT_EQ(atByte56, INT64_C(0x0123456789ABCDEF));
  EXPECT_EQ(sizeof(OvDataPacket), 64u);
}

TEST(OvDataPacketTest, NewPacketIsEmpty) {
  Packet p;
  // Construct allocates the store d even for an empty packet.
  EXPECT_NE(p->d, nullptr);
  EXPECT_EQ(OvDataPacket_itemCount(p.get()), 0);
  EXPECT_EQ(p->packetId, 0);
  for (const Item& item : allItems()) EXPECT_EQ(item.contains(p.get()), 0) << item.name;
  // An absent status or fine sample time reads as zero.
  EXPECT_EQ(OvDataPacket_status(p.get()), 0u);
  EXPECT_EQ(OvDataPacket_sampleTimeFine(p.get()), 0u);
  EXPECT_EQ(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);
  // Getters leave the buffer as given.
  OvRange range{0, -1};
  EXPECT_EQ(OvDataPacket_frameRange(p.get(), &range), &range);
  EXPECT_EQ(range.first, 0);
  EXPECT_EQ(range.last, -1);
  EXPECT_EQ(OvRange_count(&range), 0);
}

// The test runs in three passes. It sets every item, and the count grows by one each time. It then
// reads each item and overwrites it, and the count stays the same, so replacing adds nothing.
// Finally it clears the items one by one and checks that the remaining ones still hold their
// replaced values.
TEST(OvDataPacketTest, ItemsAreSetReadReplacedAndCleared) {
  const std::vector<Item> items = allItems();
  Packet p;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].set(p.get(), static_cast<int>(i) + 1);
    EXPECT_NE(items[i].contains(p.get()), 0) << items[i].name;
    EXPECT_EQ(OvDataPacket_itemCount(p.get()), static_cast<int>(i) + 1);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    items[i].expect(p.get(), static_cast<int>(i) + 1);
    items[i].set(p.get(), static_cast<int>(i) + 50);
    items[i].expect(p.get(), static_cast<int>(i) + 50);
    EXPECT_EQ(OvDataPacket_itemCount(p.get()), static_cast<int>(items.size()));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    OvDataPacket_clear(p.get(), items[i].identifier);
    EXPECT_EQ(items[i].contains(p.get()), 0);
    // A second clear of the same item does nothing, and the count drops by exactly one per item.
    OvDataPacket_clear(p.get(), items[i].identifier);
    EXPECT_EQ(OvDataPacket_itemCount(p.get()), static_cast<int>(items.size() - i - 1));
    for (size_t j = i + 1; j < items.size(); ++j) items[j].expect(p.get(), static_cast<int>(j) + 50);
  }
  // After every item is cleared, status reads zero again rather than keeping its last value.
  EXPECT_EQ(OvDataPacket_status(p.get()), 0u);
}

TEST(OvDataPacketTest, UnknownIdentifiersClearNothing) {
  Packet p;
  for (const Item& item : allItems()) item.set(p.get(), 9);
  const int count = OvDataPacket_itemCount(p.get());
  // None of these values matches an item identifier. This includes OV_DID_STATUS with bit 16
  // added, which shows that clear compares the whole identifier, not masked low bits.
  for (int32_t identifier : {0, 0xC830, 0xC833, 0xC840, 0xC843, -1, 0x10000 | OV_DID_STATUS})
    OvDataPacket_clear(p.get(), identifier);
  EXPECT_EQ(OvDataPacket_itemCount(p.get()), count);
}

// Any nonzero mark sets the retransmission flag. Setting or clearing the full snapshot, or copying
// the packet, keeps it.
TEST(OvDataPacketTest, KelvraSnapshotKeepsItsRetransmissionMark) {
  Packet p;
  OvSnapshot snapshot = patterned<OvSnapshot>(1);
  OvDataPacket_setKelvraSnapshot(p.get(), &snapshot, 1);
  EXPECT_NE(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);
  OvDataPacket_setFullSnapshot(p.get(), &snapshot);
  OvDataPacket_clear(p.get(), OV_DID_FULL_SNAPSHOT);
  EXPECT_NE(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);

  Packet copy;
  OvDataPacket_copy(copy.get(), p.get());
  EXPECT_NE(OvDataPacket_isKelvraSnapshotARetransmission(copy.get()), 0);

  // Setting the snapshot again with mark 0 resets the flag, and so does clearing the snapshot.
  OvDataPacket_setKelvraSnapshot(p.get(), &snapshot, 0);
  EXPECT_EQ(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);
  OvDataPacket_setKelvraSnapshot(p.get(), &snapshot, 7);
  OvDataPacket_clear(p.get(), OV_DID_KELVRA_SNAPSHOT);
  EXPECT_EQ(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);
  OvDataPacket_setKelvraSnapshot(p.get(), &snapshot, 0);
  EXPECT_EQ(OvDataPacket_isKelvraSnapshotARetransmission(p.get()), 0);
}

// Only OV_HAND_LEFT and OV_HAND_RIGHT select a slot. Every other hand value, including 2 with
// extra high bits, is ignored by the setters, reported absent, and leaves the getter's buffer
// untouched. The packet ends with just the left snapshot.
TEST(OvDataPacketTest, GloveItemsExistForTwoHandsOnly) {
  Packet p;
  OvGloveSnapshot snapshot = patterned<OvGloveSnapshot>(3);
  OvDataPacket_setGloveSnapshot(p.get(), &snapshot, OV_HAND_LEFT);
  EXPECT_NE(OvDataPacket_containsGloveSnapshot(p.get(), OV_HAND_LEFT), 0);
  EXPECT_EQ(OvDataPacket_containsGloveSnapshot(p.get(), OV_HAND_RIGHT), 0);
  for (int32_t hand : {0, 3, -1, 2 | 0x100}) {
    OvDataPacket_setGloveSnapshot(p.get(), &snapshot, hand);
    setGloveData(p.get(), 1, hand);
    EXPECT_EQ(OvDataPacket_containsGloveSnapshot(p.get(), hand), 0) << hand;
    EXPECT_EQ(OvDataPacket_containsGloveData(p.get(), hand), 0) << hand;
    OvGloveSnapshot buffer{};
    OvDataPacket_gloveSnapshot(p.get(), &buffer, hand);
    EXPECT_EQ(buffer.frameNumber, 0u);
  }
  EXPECT_EQ(OvDataPacket_itemCount(p.get()), 1);
}

// The setter copies values. Rewriting the source with seed 2 afterwards leaves the stored seed-1
// values in place.
TEST(OvDataPacketTest, VectorsNeverPointIntoThePacketOrTheSource) {
  Packet p;
  Zeroed<OvSdiData> source;
  OvSdiData_construct(source.get());
  for (int k = 0; k < 4; ++k) source->dq[k] = valueOf(1, k + 3);
  setVector3(&source->dv, 1, 0);
  OvDataPacket_setSdiData(p.get(), source.get());
  setVector3(&source->dv, 2, 0);
  expectSdi(p.get(), 1);

  // A buffer copied by bytes from another record points into that record: the
  // getter gives it back its own storage and leaves the other record alone.
  Zeroed<OvSdiData> other, buffer;
  OvSdiData_construct(other.get());
  std::memcpy(static_cast<void*>(buffer.get()), other.get(), sizeof(OvSdiData));
  ASSERT_EQ(buffer->dv.vector.data, other->dv.storage);
  OvDataPacket_sdiData(p.get(), buffer.get());
  expectVector3(&buffer->dv, 1, 0);
  EXPECT_EQ(other->dv.storage[0], 0.0);

  // A released buffer gets its inline storage back too.
  Zeroed<OvSdiData> released;
  OvDataPacket_sdiData(p.get(), released.get());
  expectVector3(&released->dv, 1, 0);

  setGloveData(p.get(), 4, OV_HAND_RIGHT);
  Zeroed<OvGloveData> gloveOther, gloveBuffer;
  OvGloveData_construct(gloveOther.get());
  std::memcpy(static_cast<void*>(gloveBuffer.get()), gloveOther.get(), sizeof(OvGloveData));
  OvDataPacket_gloveData(p.get(), gloveBuffer.get(), OV_HAND_RIGHT);
  expectGloveData(gloveBuffer.get(), 4);
  EXPECT_EQ(gloveOther->fingers[11].magneticField.storage[2], 0.0);
}

TEST(OvDataPacketTest, VectorItemsHoldThreeValues) {
  Packet p;
  const double two[] = {1.5, -2.5};
  Zeroed<OvVector> shortVector;
  OvVector_construct(shortVector.get(), 2, two);
  OvDataPacket_setCalibratedAcceleration(p.get(), shortVector.get());
  Zeroed<OvVector> empty;
  OvDataPacket_setCalibratedMagneticField(p.get(), empty.get());
  EXPECT_NE(OvDataPacket_containsCalibratedMagneticField(p.get()), 0);
  const double four[] = {4.0, 5.0, 6.0, 7.0};
  Zeroed<OvVector> longVector;
  OvVector_construct(longVector.get(), 4, four);
  OvDataPacket_setCalibratedGyroscopeData(p.get(), longVector.get());

  // A plain vector buffer is assigned: owned storage of three values.
  Zeroed<OvVector> out;
  // A plain OvVector buffer receives an owned buffer of exactly three values. The stored item is
  // the given vector fitted to three values: the two-value vector gains a 0.0, the empty one reads
  // as zeros while counting as present, and the four-value one keeps only its first three.
  EXPECT_EQ(OvDataPacket_calibratedAcceleration(p.get(), out.get()), out.get());
  ASSERT_EQ(out->size, 3u);
  EXPECT_EQ(out->flags, OV_FLAG_OWNS_DATA);
  EXPECT_EQ(out->data[0], 1.5);
  EXPECT_EQ(out->data[1], -2.5);
  EXPECT_EQ(out->data[2], 0.0);
  // The same buffer is reused across getters. Each call overwrites its values with the item read.
  OvDataPacket_calibratedMagneticField(p.get(), out.get());
  EXPECT_EQ(out->data[0], 0.0);
  OvDataPacket_calibratedGyroscopeData(p.get(), out.get());
  ASSERT_EQ(out->size, 3u);
  EXPECT_EQ(out->data[0], 4.0);
  EXPECT_EQ(out->data[1], 5.0);
  EXPECT_EQ(out->data[2], 6.0);
  OvVector_destruct(out.get());
  OvVector_destruct(shortVector.get());
  OvVector_destruct(longVector.get());
}

// Copy reuses the target's existing store rather than allocating a new one. It copies the header
// fields: packetId, toa and deviceId.
TEST(OvDataPacketTest, CopyReusesTheStoreAndSharesNothing) {
  const std::vector<Item> items = allItems();
  Packet source, target;
  for (size_t i = 0; i < items.size(); ++i) items[i].set(source.get(), static_cast<int>(i) + 1);
  source->deviceId = patterned<OvDeviceId>(77);
  source->toa.msTime = 1686614400123;
  source->packetId = 42;
  OvSnapshot stale = patterned<OvSnapshot>(99);
  OvDataPacket_setFullSnapshot(target.get(), &stale);
  // The target's old full snapshot has no counterpart in the source, so the copy must remove it.
  OvDataPacket_clear(source.get(), OV_DID_FULL_SNAPSHOT);
  auto* store = target->d;

  OvDataPacket_copy(target.get(), source.get());
  EXPECT_EQ(target->d, store);
  EXPECT_NE(target->d, source->d);
  EXPECT_EQ(target->packetId, 42);
  EXPECT_EQ(target->toa.msTime, 1686614400123);
  expectBytes(target->deviceId, 77);
  EXPECT_EQ(OvDataPacket_itemCount(target.get()), OvDataPacket_itemCount(source.get()));
  EXPECT_EQ(OvDataPacket_containsFullSnapshot(target.get()), 0);

  // Changing the source afterwards leaves the copy as it was.
  for (size_t i = 0; i < items.size(); ++i) items[i].set(source.get(), static_cast<int>(i) + 60);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    if (items[i].identifier == OV_DID_FULL_SNAPSHOT) continue;
    items[i].expect(target.get(), static_cast<int>(i) + 1);
  }
  // A packet copied onto itself keeps its contents.
  OvDataPacket_copy(target.get(), target.get());
  EXPECT_EQ(target->packetId, 42);
}

// The differentiator's idiom: an empty packet copied over the host's one empties it.
TEST(OvDataPacketTest, CopyOfAnEmptyPacketEmptiesTheTarget) {
  // The empty source resets packetId and toa to zero as well as removing every item. Afterwards,
  // the host's store still accepts new values.
  Packet host;
  for (const Item& item : allItems()) item.set(host.get(), 5);
  host->packetId = 17;
  host->toa.msTime = 1000;
  {
    Packet empty;
    OvDataPacket_copy(host.get(), empty.get());
  }
  EXPECT_EQ(OvDataPacket_itemCount(host.get()), 0);
  EXPECT_EQ(host->packetId, 0);
  EXPECT_EQ(host->toa.msTime, 0);
  host->packetId = 1234;
  EXPECT_EQ(host->packetId, 1234);
  for (const Item& item : allItems()) EXPECT_EQ(item.contains(host.get()), 0) << item.name;
}

// A packet whose store could not be allocated reads as empty and ignores setters.
TEST(OvDataPacketTest, PacketWithoutStoreIsEmpty) {
  // Value-initialization leaves d null, as if construction had failed to allocate. Every setter,
  // query and clear must cope with it.
  OvDataPacket storeless{};
  for (const Item& item : allItems()) {
    item.set(&storeless, 3);
    EXPECT_EQ(item.contains(&storeless), 0) << item.name;
    OvDataPacket_clear(&storeless, item.identifier);
  }
  EXPECT_EQ(OvDataPacket_itemCount(&storeless), 0);
  EXPECT_EQ(OvDataPacket_status(&storeless), 0u);
  Zeroed<OvSdiData> sdi;
  OvSdiData_construct(sdi.get());
  sdi->dq[0] = 8.0;
  // The getter leaves the buffer untouched, so dq[0] keeps 8.0.
  OvDataPacket_sdiData(&storeless, sdi.get());
  EXPECT_EQ(sdi->dq[0], 8.0);

  Packet full;
  for (const Item& item : allItems()) item.set(full.get(), 3);
  full->packetId = 9;
  // The header fields are copied even into a packet without a store, but there is nowhere to put
  // the items. Copying the other way empties the full packet's items.
  OvDataPacket_copy(&storeless, full.get());
  EXPECT_EQ(storeless.packetId, 9);
  EXPECT_EQ(OvDataPacket_itemCount(&storeless), 0);
  OvDataPacket_copy(full.get(), &storeless);
  EXPECT_EQ(OvDataPacket_itemCount(full.get()), 0);
  OvDataPacket_destruct(&storeless);
}

// Destruct frees the store and nulls d. A second destruct then finds nothing to free, and queries
// after it read as empty.
TEST(OvDataPacketTest, DestructTwiceIsHarmless) {
  OvDataPacket p{};
  OvDataPacket_construct(&p);
  OvDataPacket_setStatus(&p, 1);
  OvDataPacket_destruct(&p);
  EXPECT_EQ(p.d, nullptr);
  OvDataPacket_destruct(&p);
  EXPECT_EQ(OvDataPacket_containsStatus(&p), 0);
}

}  // namespace
