/* Data packets: one sample of one device as a set of typed items. */
#ifndef OVTYPES_OVDATAPACKET_H
#define OVTYPES_OVDATAPACKET_H

#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"

OV_EXTERN_C_BEGIN

typedef struct OvDeviceId {
  uint64_t legacyId;
  char productCode[24];
  uint64_t reserved;
} OvDeviceId;

/* Body snapshot: integrated orientation and velocity counters of a sensor.
   Integers little-endian. */
typedef struct OvSnapshot {
  OvDeviceId deviceId;
  uint32_t frameNumber;
  uint32_t padding;
  int64_t reserved;
  int32_t orientation[4];        /* encoding 0: three components of 2^-31; 1: four of 2^-30 */
  int64_t integratedVelocity[3]; /* one count is 2^-16 */
  int32_t magneticField[3];      /* one count is 2^-12 */
  int32_t pressure;
  uint16_t status;
  uint8_t accClippingCounter;
  uint8_t gyrClippingCounter;
  int32_t encoding;
} OvSnapshot;

OV_STATIC_ASSERT(sizeof(OvDeviceId) == 40, "OvDeviceId layout");
OV_STATIC_ASSERT(sizeof(OvSnapshot) == 120, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, frameNumber) == 40, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, reserved) == 48, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, orientation) == 56, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, integratedVelocity) == 72, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, magneticField) == 96, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, pressure) == 108, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, status) == 112, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, accClippingCounter) == 114, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, gyrClippingCounter) == 115, "OvSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvSnapshot, encoding) == 116, "OvSnapshot layout");

#pragma pack(push, 1)
/* One finger of a glove snapshot, packed. */
typedef struct OvFingerSnapshot {
  uint8_t orientation[3][3];     /* three signed 24-bit components, big-endian, one count 2^-23 */
  int32_t integratedVelocity[3]; /* little-endian, one count 2^-16 */
  int16_t magneticField[3];      /* little-endian, one count 2^-12 */
  uint16_t flags;
  uint8_t accClippingCounter;
  uint8_t gyrClippingCounter;
} OvFingerSnapshot;

typedef struct OvGloveSnapshot {
  uint32_t frameNumber;
  uint16_t validFingers; /* bit j: finger j carries a reading */
  uint8_t reserved;
  OvFingerSnapshot fingers[12];
} OvGloveSnapshot;
#pragma pack(pop)

OV_STATIC_ASSERT(sizeof(OvFingerSnapshot) == 31, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvFingerSnapshot, integratedVelocity) == 9, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvFingerSnapshot, magneticField) == 21, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvFingerSnapshot, flags) == 27, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvFingerSnapshot, accClippingCounter) == 29, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvFingerSnapshot, gyrClippingCounter) == 30, "OvFingerSnapshot layout");
OV_STATIC_ASSERT(sizeof(OvGloveSnapshot) == 379, "OvGloveSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvGloveSnapshot, validFingers) == 4, "OvGloveSnapshot layout");
OV_STATIC_ASSERT(offsetof(OvGloveSnapshot, fingers) == 7, "OvGloveSnapshot layout");

/* Strapdown-integration increments of one finger. A record in use has its two
   vectors over their own storage: make it with OvFingerData_construct. */
typedef struct OvFingerData {
  double dq[4]; /* orientation increment w, x, y, z */
  OvVector3 dv; /* velocity increment */
  OvVector3 magneticField;
  uint16_t flags;
  uint8_t padding[6];
#ifdef __cplusplus
  OvFingerData();
  OvFingerData(const OvFingerData& other);
  OvFingerData& operator=(const OvFingerData& other);
#endif
} OvFingerData;

typedef struct OvGloveData {
  OvFingerData fingers[12];
  uint32_t frameNumber;
  uint16_t validFingers;
} OvGloveData;

/* Strapdown-integration increments of a body sensor. */
typedef struct OvSdiData {
  double dq[4]; /* orientation increment w, x, y, z */
  OvVector3 dv; /* velocity increment */
#ifdef __cplusplus
  OvSdiData();
  OvSdiData(const OvSdiData& other);
  OvSdiData& operator=(const OvSdiData& other);
#endif
} OvSdiData;

typedef struct OvPressure {
  double pressure;
  uint8_t pressureAge;
} OvPressure;

OV_STATIC_ASSERT(sizeof(OvFingerData) == 136, "OvFingerData layout");
OV_STATIC_ASSERT(offsetof(OvFingerData, dv) == 32, "OvFingerData layout");
OV_STATIC_ASSERT(offsetof(OvFingerData, magneticField) == 80, "OvFingerData layout");
OV_STATIC_ASSERT(offsetof(OvFingerData, flags) == 128, "OvFingerData layout");
OV_STATIC_ASSERT(offsetof(OvGloveData, frameNumber) == 1632, "OvGloveData layout");
OV_STATIC_ASSERT(offsetof(OvGloveData, validFingers) == 1636, "OvGloveData layout");
OV_STATIC_ASSERT(offsetof(OvSdiData, dv) == 32, "OvSdiData layout");
OV_STATIC_ASSERT(sizeof(OvPressure) == 16, "OvPressure layout");

/* Item identifiers, as given to OvDataPacket_clear. */
typedef enum OvDataIdentifier {
  OV_DID_SAMPLE_TIME_FINE = 0x1060,
  OV_DID_FRAME_RANGE = 0x1070,
  OV_DID_PRESSURE = 0x3010,
  OV_DID_CALIBRATED_ACCELERATION = 0x4020,
  OV_DID_CALIBRATED_GYROSCOPE_DATA = 0x8020,
  OV_DID_SDI_DATA = 0x8040,
  OV_DID_CALIBRATED_MAGNETIC_FIELD = 0xC020,
  OV_DID_KELVRA_SNAPSHOT = 0xC810,
  OV_DID_FULL_SNAPSHOT = 0xC820,
  OV_DID_GLOVE_SNAPSHOT_LEFT = 0xC831,
  OV_DID_GLOVE_SNAPSHOT_RIGHT = 0xC832,
  OV_DID_GLOVE_DATA_LEFT = 0xC841,
  OV_DID_GLOVE_DATA_RIGHT = 0xC842,
  OV_DID_STATUS = 0xE020,
  OV_DID_STORED_DEVICE_ID = 0xE080
} OvDataIdentifier;

/* Hands of the glove items. */
#define OV_HAND_LEFT 1
#define OV_HAND_RIGHT 2

struct OvDataPacketPrivate;

typedef struct OvDataPacket {
  struct OvDataPacketPrivate* d;
  OvDeviceId deviceId;
  OvTimeStamp toa; /* time of arrival */
  int64_t packetId;
} OvDataPacket;

OV_STATIC_ASSERT(offsetof(OvDataPacket, packetId) == 56, "OvDataPacket layout");

/* p must be zeroed or destructed; the packet starts empty. On allocation
   failure p has no item store: it reads as empty and ignores every setter. */
OVTYPES_API void OvDataPacket_construct(OvDataPacket* p);
/* dst (constructed) becomes a copy of src: items, device id, time of arrival and identifier. */
OVTYPES_API void OvDataPacket_copy(OvDataPacket* dst, const OvDataPacket* src);
/* Harmless on a released record. */
OVTYPES_API void OvDataPacket_destruct(OvDataPacket* p);
/* Removes the item with that identifier; nothing when absent. */
OVTYPES_API void OvDataPacket_clear(OvDataPacket* p, int32_t identifier);
/* Number of items present. */
OVTYPES_API int OvDataPacket_itemCount(const OvDataPacket* p);

/* Per item: contains (non-zero when present); a getter that copies the item
   into buffer and returns buffer (left as given when the item is absent); a
   setter that adds the item or replaces the one present. Buffers of records
   with vectors must have been constructed. */
OVTYPES_API int OvDataPacket_containsKelvraSnapshot(const OvDataPacket* p);
OVTYPES_API const OvSnapshot* OvDataPacket_kelvraSnapshot(const OvDataPacket* p, OvSnapshot* buffer);
OVTYPES_API void OvDataPacket_setKelvraSnapshot(OvDataPacket* p, const OvSnapshot* snapshot,
                                                int retransmission);
OVTYPES_API int OvDataPacket_isKelvraSnapshotARetransmission(const OvDataPacket* p);

OVTYPES_API int OvDataPacket_containsFullSnapshot(const OvDataPacket* p);
OVTYPES_API const OvSnapshot* OvDataPacket_fullSnapshot(const OvDataPacket* p, OvSnapshot* buffer);
OVTYPES_API void OvDataPacket_setFullSnapshot(OvDataPacket* p, const OvSnapshot* snapshot);

/* hand: OV_HAND_LEFT or OV_HAND_RIGHT; other hands are never present. */
OVTYPES_API int OvDataPacket_containsGloveSnapshot(const OvDataPacket* p, int32_t hand);
OVTYPES_API const OvGloveSnapshot* OvDataPacket_gloveSnapshot(const OvDataPacket* p, OvGloveSnapshot* buffer,
                                                              int32_t hand);
OVTYPES_API void OvDataPacket_setGloveSnapshot(OvDataPacket* p, const OvGloveSnapshot* snapshot,
                                               int32_t hand);

OVTYPES_API int OvDataPacket_containsGloveData(const OvDataPacket* p, int32_t hand);
OVTYPES_API const OvGloveData* OvDataPacket_gloveData(const OvDataPacket* p, OvGloveData* buffer,
                                                      int32_t hand);
OVTYPES_API void OvDataPacket_setGloveData(OvDataPacket* p, const OvGloveData* data, int32_t hand);

OVTYPES_API int OvDataPacket_containsSdiData(const OvDataPacket* p);
OVTYPES_API const OvSdiData* OvDataPacket_sdiData(const OvDataPacket* p, OvSdiData* buffer);
OVTYPES_API void OvDataPacket_setSdiData(OvDataPacket* p, const OvSdiData* data);

OVTYPES_API int OvDataPacket_containsFrameRange(const OvDataPacket* p);
OVTYPES_API const OvRange* OvDataPacket_frameRange(const OvDataPacket* p, OvRange* buffer);
OVTYPES_API void OvDataPacket_setFrameRange(OvDataPacket* p, const OvRange* range);

OVTYPES_API int OvDataPacket_containsStoredDeviceId(const OvDataPacket* p);
OVTYPES_API const OvDeviceId* OvDataPacket_storedDeviceId(const OvDataPacket* p, OvDeviceId* buffer);
OVTYPES_API void OvDataPacket_setStoredDeviceId(OvDataPacket* p, const OvDeviceId* id);

/* The vector items hold three doubles; their getters assign the buffer with OvVector_assign. */
OVTYPES_API int OvDataPacket_containsCalibratedAcceleration(const OvDataPacket* p);
OVTYPES_API const OvVector* OvDataPacket_calibratedAcceleration(const OvDataPacket* p, OvVector* buffer);
OVTYPES_API void OvDataPacket_setCalibratedAcceleration(OvDataPacket* p, const OvVector* v);

OVTYPES_API int OvDataPacket_containsCalibratedGyroscopeData(const OvDataPacket* p);
OVTYPES_API const OvVector* OvDataPacket_calibratedGyroscopeData(const OvDataPacket* p, OvVector* buffer);
OVTYPES_API void OvDataPacket_setCalibratedGyroscopeData(OvDataPacket* p, const OvVector* v);

OVTYPES_API int OvDataPacket_containsCalibratedMagneticField(const OvDataPacket* p);
OVTYPES_API const OvVector* OvDataPacket_calibratedMagneticField(const OvDataPacket* p, OvVector* buffer);
OVTYPES_API void OvDataPacket_setCalibratedMagneticField(OvDataPacket* p, const OvVector* v);

OVTYPES_API int OvDataPacket_containsPressure(const OvDataPacket* p);
OVTYPES_API const OvPressure* OvDataPacket_pressure(const OvDataPacket* p, OvPressure* buffer);
OVTYPES_API void OvDataPacket_setPressure(OvDataPacket* p, const OvPressure* pressure);

/* Status word; 0 when absent. */
OVTYPES_API int OvDataPacket_containsStatus(const OvDataPacket* p);
OVTYPES_API uint32_t OvDataPacket_status(const OvDataPacket* p);
OVTYPES_API void OvDataPacket_setStatus(OvDataPacket* p, uint32_t status);

/* Ticks of 1/10000 s; 0 when absent. */
OVTYPES_API int OvDataPacket_containsSampleTimeFine(const OvDataPacket* p);
OVTYPES_API uint32_t OvDataPacket_sampleTimeFine(const OvDataPacket* p);
OVTYPES_API void OvDataPacket_setSampleTimeFine(OvDataPacket* p, uint32_t ticks);

/* Records with inline vectors: point the vectors at their own storage, values zero. */
OVTYPES_API void OvFingerData_construct(OvFingerData* f);
OVTYPES_API void OvSdiData_construct(OvSdiData* s);
OVTYPES_API void OvGloveData_construct(OvGloveData* g);

OV_EXTERN_C_END

#ifdef __cplusplus
inline OvFingerData::OvFingerData() { OvFingerData_construct(this); }
inline OvFingerData::OvFingerData(const OvFingerData& other) : OvFingerData() { *this = other; }
inline OvFingerData& OvFingerData::operator=(const OvFingerData& other) {
  for (int k = 0; k < 4; ++k) dq[k] = other.dq[k];
  dv = other.dv;
  magneticField = other.magneticField;
  flags = other.flags;
  return *this;
}
// What OvSdiData_construct does, without a call: dq zero, dv over its own storage.
inline OvSdiData::OvSdiData() : dq{0.0, 0.0, 0.0, 0.0} {}
inline OvSdiData::OvSdiData(const OvSdiData& other) : OvSdiData() { *this = other; }
inline OvSdiData& OvSdiData::operator=(const OvSdiData& other) {
  for (int k = 0; k < 4; ++k) dq[k] = other.dq[k];
  dv = other.dv;
  return *this;
}
#endif

#endif
