/* Data packets: a fixed store of item slots with a presence mask, allocated once per packet. */
#include "ovtypes/ovdatapacket.h"

#include <stdlib.h>
#include <string.h>

/* Bits of the presence mask. */
enum {
  /* Each item owns one bit of Store::present, so the fifteen items fit in a uint32_t and the item
     count is a population count of the mask. itemOfIdentifier maps the public identifiers onto
     these bits. */
  ITEM_KELVRA_SNAPSHOT = 1u << 0,
  ITEM_FULL_SNAPSHOT = 1u << 1,
  ITEM_GLOVE_SNAPSHOT_LEFT = 1u << 2,
  ITEM_GLOVE_SNAPSHOT_RIGHT = 1u << 3,
  ITEM_GLOVE_DATA_LEFT = 1u << 4,
  ITEM_GLOVE_DATA_RIGHT = 1u << 5,
  ITEM_SDI_DATA = 1u << 6,
  ITEM_FRAME_RANGE = 1u << 7,
  ITEM_STORED_DEVICE_ID = 1u << 8,
  ITEM_CALIBRATED_ACCELERATION = 1u << 9,
  ITEM_CALIBRATED_GYROSCOPE_DATA = 1u << 10,
  ITEM_CALIBRATED_MAGNETIC_FIELD = 1u << 11,
  ITEM_PRESSURE = 1u << 12,
  ITEM_STATUS = 1u << 13,
  ITEM_SAMPLE_TIME_FINE = 1u << 14
};

/* Items with vectors are kept as plain values: a stored record never points
   anywhere, so copying the store by bytes is safe. */
typedef struct StoredFinger {
  /* dq is copied as four doubles. dv and magneticField are flattened from the caller's OvVector3
     into three plain doubles each, zero-padded when the source vector is shorter. */
  double dq[4];
  double dv[3];
  double magneticField[3];
  uint16_t flags;
} StoredFinger;

/* Mirrors OvGloveData but holds StoredFinger records, so a whole glove can be assigned by value in
   copyItems. */
typedef struct StoredGloveData {
  StoredFinger fingers[12];
  uint32_t frameNumber;
  uint16_t validFingers;
} StoredGloveData;

/* Uses the same flattening as StoredFinger for the body-sensor increments: dv is held as three
   doubles rather than a vector record. */
typedef struct StoredSdiData {
  double dq[4];
  double dv[3];
} StoredSdiData;

/* Allocated by calloc, so a new store has present 0 and reads as empty. A slot's contents count
   only while its bit in present is set. Clearing a bit leaves the old bytes in place, and every
   getter checks the bit through has() before reading. */
struct OvDataPacketPrivate {
  uint32_t present;
  /* Meaningful only while ITEM_KELVRA_SNAPSHOT is set; the setter stores it as 0 or 1. */
  int kelvraRetransmission;
  OvSnapshot kelvraSnapshot;
  OvSnapshot fullSnapshot;
  OvGloveSnapshot gloveSnapshot[2]; /* left, right */
  StoredGloveData gloveData[2];
  StoredSdiData sdiData;
  OvRange frameRange;
  OvDeviceId storedDeviceId;
  double calibratedAcceleration[3];
  double calibratedGyroscopeData[3];
  double calibratedMagneticField[3];
  OvPressure pressure;
  uint32_t status;
  uint32_t sampleTimeFine;
};

typedef struct OvDataPacketPrivate Store;

/* Gives 0 for a null packet or for a packet whose store failed to allocate, so every getter can
   call it before touching p->d. */
static int has(const OvDataPacket* p, uint32_t item) { return p && p->d && (p->d->present & item) != 0; }

/* The store to write into, null when the packet has none. */
static Store* writable(OvDataPacket* p, uint32_t item) {
  /* Marks the item present before the caller fills the slot. For that reason every pointer setter
     returns on a null argument before calling here, which keeps a null argument from flagging a
     slot that still holds stale bytes. */
  if (!p || !p->d) return NULL;
  p->d->present |= item;
  return p->d;
}

/* Slot of a hand: 0 left, 1 right, -1 for any other value. */
static int handSlot(int32_t hand) {
  /* Example: OV_HAND_RIGHT (2) gives slot 1, which indexes gloveSnapshot[1] and kGloveDataItems[1]
     (ITEM_GLOVE_DATA_RIGHT, bit 5). Hand 0 or 3 gives -1, and every glove function then does
     nothing. */
  if (hand == OV_HAND_LEFT) return 0;
  if (hand == OV_HAND_RIGHT) return 1;
  return -1;
}

static void readValues(double out[3], const OvVector* v) {
  /* Takes the first three elements when the vector has at least three; any further elements are
     ignored. */
  if (v && v->data && v->size >= 3) {
    memcpy(out, v->data, 3 * sizeof(double)); /* the usual vector, without the loop */
    return;
  }
  /* Shorter or missing vectors are zero-filled first, then the elements that exist are copied
     over. A vector of size 2 holding 1 and 2 yields 1, 2, 0, and a null or dataless vector yields
     0, 0, 0. */
  out[0] = out[1] = out[2] = 0.0;
  if (!v || !v->data) return;
  for (size_t i = 0; i < v->size; ++i) out[i] = v->data[i];
}

/* Writes three values into a vector of a caller's record with inline storage:
   owned storage is reused or resized; anything else (released, a view, or a
   byte copy pointing into another record) is pointed back at the record's own
   storage, so the result never aliases the packet or a source. */
static void writeVector3(OvVector3* v, const double values[3]) {
  /* If the assignment fails and leaves data null, control falls through to the rebuild over inline
     storage, so the caller still receives the three values. */
  if (v->vector.data && (v->vector.flags & OV_FLAG_OWNS_DATA)) {
    OvVector_assign(&v->vector, 3, values);
    if (v->vector.data) return;
  }
  OvVector3_construct(v);
  memcpy(v->storage, values, sizeof v->storage);
}

/* Vectors go in through readValues, so the store keeps only numbers and never the caller's vector
   pointers. */
static void storeFinger(StoredFinger* out, const OvFingerData* in) {
  memcpy(out->dq, in->dq, sizeof out->dq);
  readValues(out->dv, &in->dv.vector);
  readValues(out->magneticField, &in->magneticField.vector);
  out->flags = in->flags;
}

/* This is the reverse of storeFinger. Both vectors are written through writeVector3, so each
   receives the three stored values whatever state the buffer's vectors were in. */
static void loadFinger(OvFingerData* out, const StoredFinger* in) {
  memcpy(out->dq, in->dq, sizeof out->dq);
  writeVector3(&out->dv, in->dv);
  writeVector3(&out->magneticField, in->magneticField);
  out->flags = in->flags;
}

void OvDataPacket_construct(OvDataPacket* p) {
  if (!p) return;
  /* Zeroing the whole record first makes deviceId, toa and packetId zero. It also leaves d null if
     calloc fails, which every function treats as a packet with no store. */
  memset(p, 0, sizeof *p);
  p->d = (Store*)calloc(1, sizeof(Store));
}

void OvDataPacket_destruct(OvDataPacket* p) {
  if (!p) return;
  /* free accepts null, and resetting d makes a second destruct, or a destruct after a failed
     construct, do nothing. */
  free(p->d);
  p->d = NULL;
}

static void copyItems(Store* dst, const Store* src) {
  /* The mask is copied whole, then only slots with a set bit are copied. Slots of absent items in
     dst keep whatever they held, and has() hides them. */
  uint32_t present = src->present;
  dst->present = present;
  /* The retransmission flag is copied even when the Kelvra bit is clear. It is only read through
     isKelvraSnapshotARetransmission, which checks the bit first. */
  dst->kelvraRetransmission = src->kelvraRetransmission;
  if (present == 0) return; /* the host's reset of a packet before each sample */
  if (present & ITEM_KELVRA_SNAPSHOT) dst->kelvraSnapshot = src->kelvraSnapshot;
  if (present & ITEM_FULL_SNAPSHOT) dst->fullSnapshot = src->fullSnapshot;
  if (present & ITEM_GLOVE_SNAPSHOT_LEFT) dst->gloveSnapshot[0] = src->gloveSnapshot[0];
  if (present & ITEM_GLOVE_SNAPSHOT_RIGHT) dst->gloveSnapshot[1] = src->gloveSnapshot[1];
  if (present & ITEM_GLOVE_DATA_LEFT) dst->gloveData[0] = src->gloveData[0];
  if (present & ITEM_GLOVE_DATA_RIGHT) dst->gloveData[1] = src->gloveData[1];
  if (present & ITEM_SDI_DATA) dst->sdiData = src->sdiData;
  if (present & ITEM_FRAME_RANGE) dst->frameRange = src->frameRange;
  if (present & ITEM_STORED_DEVICE_ID) dst->storedDeviceId = src->storedDeviceId;
  if (present & ITEM_CALIBRATED_ACCELERATION)
    memcpy(dst->calibratedAcceleration, src->calibratedAcceleration, sizeof dst->calibratedAcceleration);
  if (present & ITEM_CALIBRATED_GYROSCOPE_DATA)
    memcpy(dst->calibratedGyroscopeData, src->calibratedGyroscopeData, sizeof dst->calibratedGyroscopeData);
  if (present & ITEM_CALIBRATED_MAGNETIC_FIELD)
    memcpy(dst->calibratedMagneticField, src->calibratedMagneticField, sizeof dst->calibratedMagneticField);
  if (present & ITEM_PRESSURE) dst->pressure = src->pressure;
  if (present & ITEM_STATUS) dst->status = src->status;
  if (present & ITEM_SAMPLE_TIME_FINE) dst->sampleTimeFine = src->sampleTimeFine;
}

void OvDataPacket_copy(OvDataPacket* dst, const OvDataPacket* src) {
  /* A self-copy returns before any write, and null pointers leave dst untouched. */
  if (!dst || !src || dst == src) return;
  /* The header fields are copied even when dst has no store, so they match src whether or not the
     items can follow. */
  dst->deviceId = src->deviceId;
  dst->toa = src->toa;
  dst->packetId = src->packetId;
  /* A packet without a store reads as empty, and holds nothing. */
  if (!dst->d) return;
  if (src->d) {
    copyItems(dst->d, src->d);
  } else {
    /* A source without a store makes dst empty rather than leaving its old items visible. */
    dst->d->present = 0;
    dst->d->kelvraRetransmission = 0;
  }
}

/* Identifiers not listed map to 0, which makes OvDataPacket_clear a no-op for them. */
static uint32_t itemOfIdentifier(int32_t identifier) {
  switch (identifier) {
    case OV_DID_SAMPLE_TIME_FINE:
      return ITEM_SAMPLE_TIME_FINE;
    case OV_DID_FRAME_RANGE:
      return ITEM_FRAME_RANGE;
    case OV_DID_PRESSURE:
      return ITEM_PRESSURE;
    case OV_DID_CALIBRATED_ACCELERATION:
      return ITEM_CALIBRATED_ACCELERATION;
    case OV_DID_CALIBRATED_GYROSCOPE_DATA:
      return ITEM_CALIBRATED_GYROSCOPE_DATA;
    case OV_DID_SDI_DATA:
      return ITEM_SDI_DATA;
    case OV_DID_CALIBRATED_MAGNETIC_FIELD:
      return ITEM_CALIBRATED_MAGNETIC_FIELD;
    case OV_DID_KELVRA_SNAPSHOT:
      return ITEM_KELVRA_SNAPSHOT;
    case OV_DID_FULL_SNAPSHOT:
      return ITEM_FULL_SNAPSHOT;
    case OV_DID_GLOVE_SNAPSHOT_LEFT:
      return ITEM_GLOVE_SNAPSHOT_LEFT;
    case OV_DID_GLOVE_SNAPSHOT_RIGHT:
      return ITEM_GLOVE_SNAPSHOT_RIGHT;
    case OV_DID_GLOVE_DATA_LEFT:
      return ITEM_GLOVE_DATA_LEFT;
    case OV_DID_GLOVE_DATA_RIGHT:
      return ITEM_GLOVE_DATA_RIGHT;
    case OV_DID_STATUS:
      return ITEM_STATUS;
    case OV_DID_STORED_DEVICE_ID:
      return ITEM_STORED_DEVICE_ID;
    default:
      return 0;
  }
}

void OvDataPacket_clear(OvDataPacket* p, int32_t identifier) {
  if (!p || !p->d) return;
  uint32_t item = itemOfIdentifier(identifier);
  /* Example: OV_DID_STATUS gives ITEM_STATUS, bit 13, and only that bit drops. An unknown
     identifier gives 0, so ~0 keeps every bit. */
  p->d->present &= ~item;
  /* Keeps the flag from outliving its snapshot. */
  if (item == ITEM_KELVRA_SNAPSHOT) p->d->kelvraRetransmission = 0;
}

int OvDataPacket_itemCount(const OvDataPacket* p) {
  if (!p || !p->d) return 0;
  /* __builtin_popcount is a GCC/Clang builtin. Example: present with bits 0 and 13 set (Kelvra
     snapshot and status) gives 2. */
  return __builtin_popcount(p->d->present);
}

/* Body snapshots. */

int OvDataPacket_containsKelvraSnapshot(const OvDataPacket* p) { return has(p, ITEM_KELVRA_SNAPSHOT); }

const OvSnapshot* OvDataPacket_kelvraSnapshot(const OvDataPacket* p, OvSnapshot* buffer) {
  /* A missing item leaves the buffer as the caller gave it and still returns it, so callers need
     the matching contains function to tell the two cases apart. */
  if (buffer && has(p, ITEM_KELVRA_SNAPSHOT)) *buffer = p->d->kelvraSnapshot;
  return buffer;
}

void OvDataPacket_setKelvraSnapshot(OvDataPacket* p, const OvSnapshot* snapshot, int retransmission) {
  if (!snapshot) return;
  Store* s = writable(p, ITEM_KELVRA_SNAPSHOT);
  if (!s) return;
  s->kelvraSnapshot = *snapshot;
  /* Normalised to 0 or 1: a retransmission argument of 5 is stored as 1. */
  s->kelvraRetransmission = retransmission != 0;
}

int OvDataPacket_isKelvraSnapshotARetransmission(const OvDataPacket* p) {
  return has(p, ITEM_KELVRA_SNAPSHOT) && p->d->kelvraRetransmission;
}

int OvDataPacket_containsFullSnapshot(const OvDataPacket* p) { return has(p, ITEM_FULL_SNAPSHOT); }

const OvSnapshot* OvDataPacket_fullSnapshot(const OvDataPacket* p, OvSnapshot* buffer) {
  if (buffer && has(p, ITEM_FULL_SNAPSHOT)) *buffer = p->d->fullSnapshot;
  return buffer;
}

void OvDataPacket_setFullSnapshot(OvDataPacket* p, const OvSnapshot* snapshot) {
  if (!snapshot) return;
  Store* s = writable(p, ITEM_FULL_SNAPSHOT);
  if (s) s->fullSnapshot = *snapshot;
}

/* Glove items. */

static const uint32_t kGloveSnapshotItems[2] = {ITEM_GLOVE_SNAPSHOT_LEFT, ITEM_GLOVE_SNAPSHOT_RIGHT};
static const uint32_t kGloveDataItems[2] = {ITEM_GLOVE_DATA_LEFT, ITEM_GLOVE_DATA_RIGHT};

int OvDataPacket_containsGloveSnapshot(const OvDataPacket* p, int32_t hand) {
  int slot = handSlot(hand);
  return slot >= 0 && has(p, kGloveSnapshotItems[slot]);
}

const OvGloveSnapshot* OvDataPacket_gloveSnapshot(const OvDataPacket* p, OvGloveSnapshot* buffer,
                                                  int32_t hand) {
  int slot = handSlot(hand);
  /* slot is tested before indexing kGloveSnapshotItems, so an invalid hand never reads outside the
     two-entry table. */
  if (buffer && slot >= 0 && has(p, kGloveSnapshotItems[slot])) *buffer = p->d->gloveSnapshot[slot];
  return buffer;
}

void OvDataPacket_setGloveSnapshot(OvDataPacket* p, const OvGloveSnapshot* snapshot, int32_t hand) {
  int slot = handSlot(hand);
  if (!snapshot || slot < 0) return;
  Store* s = writable(p, kGloveSnapshotItems[slot]);
  if (s) s->gloveSnapshot[slot] = *snapshot;
}

int OvDataPacket_containsGloveData(const OvDataPacket* p, int32_t hand) {
  int slot = handSlot(hand);
  return slot >= 0 && has(p, kGloveDataItems[slot]);
}

const OvGloveData* OvDataPacket_gloveData(const OvDataPacket* p, OvGloveData* buffer, int32_t hand) {
  int slot = handSlot(hand);
  if (!buffer || slot < 0 || !has(p, kGloveDataItems[slot])) return buffer;
  const StoredGloveData* in = &p->d->gloveData[slot];
  /* Each of the 12 fingers is rebuilt from plain stored values through loadFinger. The buffer's
     fingers therefore end up with vectors over their own storage or their own owned data, never
     pointing into the store. */
  for (int j = 0; j < 12; ++j) loadFinger(&buffer->fingers[j], &in->fingers[j]);
  buffer->frameNumber = in->frameNumber;
  buffer->validFingers = in->validFingers;
  return buffer;
}

void OvDataPacket_setGloveData(OvDataPacket* p, const OvGloveData* data, int32_t hand) {
  int slot = handSlot(hand);
  if (!data || slot < 0) return;
  Store* s = writable(p, kGloveDataItems[slot]);
  if (!s) return;
  StoredGloveData* out = &s->gloveData[slot];
  /* Each finger is flattened by storeFinger, so the caller's record can be released right after
     this call. */
  for (int j = 0; j < 12; ++j) storeFinger(&out->fingers[j], &data->fingers[j]);
  out->frameNumber = data->frameNumber;
  out->validFingers = data->validFingers;
}

/* Strapdown-integration increments. */

int OvDataPacket_containsSdiData(const OvDataPacket* p) { return has(p, ITEM_SDI_DATA); }

const OvSdiData* OvDataPacket_sdiData(const OvDataPacket* p, OvSdiData* buffer) {
  if (!buffer || !has(p, ITEM_SDI_DATA)) return buffer;
  memcpy(buffer->dq, p->d->sdiData.dq, sizeof buffer->dq);
  /* dv goes through writeVector3 like the finger vectors, so an unconstructed or aliased buffer
     vector is repointed at the buffer's own storage. */
  writeVector3(&buffer->dv, p->d->sdiData.dv);
  return buffer;
}

void OvDataPacket_setSdiData(OvDataPacket* p, const OvSdiData* data) {
  if (!data) return;
  Store* s = writable(p, ITEM_SDI_DATA);
  if (!s) return;
  memcpy(s->sdiData.dq, data->dq, sizeof s->sdiData.dq);
  /* dv is flattened through readValues, so a short or empty source vector is stored zero-padded to
     three values. */
  readValues(s->sdiData.dv, &data->dv.vector);
}

/* Frame range and stored device id. */

int OvDataPacket_containsFrameRange(const OvDataPacket* p) { return has(p, ITEM_FRAME_RANGE); }

const OvRange* OvDataPacket_frameRange(const OvDataPacket* p, OvRange* buffer) {
  if (buffer && has(p, ITEM_FRAME_RANGE)) *buffer = p->d->frameRange;
  return buffer;
}

void OvDataPacket_setFrameRange(OvDataPacket* p, const OvRange* range) {
  if (!range) return;
  Store* s = writable(p, ITEM_FRAME_RANGE);
  if (s) s->frameRange = *range;
}

int OvDataPacket_containsStoredDeviceId(const OvDataPacket* p) { return has(p, ITEM_STORED_DEVICE_ID); }

const OvDeviceId* OvDataPacket_storedDeviceId(const OvDataPacket* p, OvDeviceId* buffer) {
  if (buffer && has(p, ITEM_STORED_DEVICE_ID)) *buffer = p->d->storedDeviceId;
  return buffer;
}

void OvDataPacket_setStoredDeviceId(OvDataPacket* p, const OvDeviceId* id) {
  if (!id) return;
  Store* s = writable(p, ITEM_STORED_DEVICE_ID);
  if (s) s->storedDeviceId = *id;
}

/* Vector items of three doubles. */

static const OvVector* readVectorItem(const OvDataPacket* p, uint32_t item, const double* values,
                                      OvVector* buffer) {
  /* values is null when p or its store is missing. has() is false in that case, so OvVector_assign
     never receives the null pointer. */
  if (buffer && has(p, item)) OvVector_assign(buffer, 3, values);
  return buffer;
}

static void writeVectorItem(OvDataPacket* p, uint32_t item, size_t offset, const OvVector* v) {
  if (!v) return;
  Store* s = writable(p, item);
  /* offset is an offsetof into Store of one of the three-double fields, so one helper serves all
     three vector items. The cast goes through char* so that the offset counts bytes. */
  if (s) readValues((double*)((char*)s + offset), v);
}

int OvDataPacket_containsCalibratedAcceleration(const OvDataPacket* p) {
  return has(p, ITEM_CALIBRATED_ACCELERATION);
}

const OvVector* OvDataPacket_calibratedAcceleration(const OvDataPacket* p, OvVector* buffer) {
  /* The field's address is taken only when the store exists; otherwise null is passed and
     readVectorItem's has() check keeps it unused. */
  return readVectorItem(p, ITEM_CALIBRATED_ACCELERATION, p && p->d ? p->d->calibratedAcceleration : NULL,
                        buffer);
}

void OvDataPacket_setCalibratedAcceleration(OvDataPacket* p, const OvVector* v) {
  writeVectorItem(p, ITEM_CALIBRATED_ACCELERATION, offsetof(Store, calibratedAcceleration), v);
}

int OvDataPacket_containsCalibratedGyroscopeData(const OvDataPacket* p) {
  return has(p, ITEM_CALIBRATED_GYROSCOPE_DATA);
}

const OvVector* OvDataPacket_calibratedGyroscopeData(const OvDataPacket* p, OvVector* buffer) {
  return readVectorItem(p, ITEM_CALIBRATED_GYROSCOPE_DATA, p && p->d ? p->d->calibratedGyroscopeData : NULL,
                        buffer);
}

void OvDataPacket_setCalibratedGyroscopeData(OvDataPacket* p, const OvVector* v) {
  writeVectorItem(p, ITEM_CALIBRATED_GYROSCOPE_DATA, offsetof(Store, calibratedGyroscopeData), v);
}

int OvDataPacket_containsCalibratedMagneticField(const OvDataPacket* p) {
  return has(p, ITEM_CALIBRATED_MAGNETIC_FIELD);
}

const OvVector* OvDataPacket_calibratedMagneticField(const OvDataPacket* p, OvVector* buffer) {
  return readVectorItem(p, ITEM_CALIBRATED_MAGNETIC_FIELD, p && p->d ? p->d->calibratedMagneticField : NULL,
                        buffer);
}

void OvDataPacket_setCalibratedMagneticField(OvDataPacket* p, const OvVector* v) {
  writeVectorItem(p, ITEM_CALIBRATED_MAGNETIC_FIELD, offsetof(Store, calibratedMagneticField), v);
}

/* Pressure, status and fine sample time. */

int OvDataPacket_containsPressure(const OvDataPacket* p) { return has(p, ITEM_PRESSURE); }

const OvPressure* OvDataPacket_pressure(const OvDataPacket* p, OvPressure* buffer) {
  if (buffer && has(p, ITEM_PRESSURE)) *buffer = p->d->pressure;
  return buffer;
}

void OvDataPacket_setPressure(OvDataPacket* p, const OvPressure* pressure) {
  if (!pressure) return;
  Store* s = writable(p, ITEM_PRESSURE);
  if (s) s->pressure = *pressure;
}

int OvDataPacket_containsStatus(const OvDataPacket* p) { return has(p, ITEM_STATUS); }

/* 0 is also a valid stored status, so callers use OvDataPacket_containsStatus to tell an absent
   item from a stored zero. */
uint32_t OvDataPacket_status(const OvDataPacket* p) { return has(p, ITEM_STATUS) ? p->d->status : 0; }

void OvDataPacket_setStatus(OvDataPacket* p, uint32_t status) {
  /* There is no pointer argument to check here, so the item is marked present whenever the store
     exists. */
  Store* s = writable(p, ITEM_STATUS);
  if (s) s->status = status;
}

int OvDataPacket_containsSampleTimeFine(const OvDataPacket* p) { return has(p, ITEM_SAMPLE_TIME_FINE); }

uint32_t OvDataPacket_sampleTimeFine(const OvDataPacket* p) {
  /* Like status, a stored 0 and an absent item read the same here. */
  return has(p, ITEM_SAMPLE_TIME_FINE) ? p->d->sampleTimeFine : 0;
}

void OvDataPacket_setSampleTimeFine(OvDataPacket* p, uint32_t ticks) {
  Store* s = writable(p, ITEM_SAMPLE_TIME_FINE);
  if (s) s->sampleTimeFine = ticks;
}

/* Records with inline vectors. */

void OvFingerData_construct(OvFingerData* f) {
  if (!f) return;
  /* The memset zeroes dq and flags; the vectors are then constructed over their inline storage. */
  memset(f, 0, sizeof *f);
  OvVector3_construct(&f->dv);
  OvVector3_construct(&f->magneticField);
}

void OvSdiData_construct(OvSdiData* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  OvVector3_construct(&s->dv);
}

void OvGloveData_construct(OvGloveData* g) {
  if (!g) return;
  memset(g, 0, sizeof *g);
  /* Each finger is constructed after the memset so its vectors are set up over their own storage
     rather than left as the zeros the memset wrote. */
  for (int j = 0; j < 12; ++j) OvFingerData_construct(&g->fingers[j]);
}
