// The packet processor of one sensor stream: the raw record decoder, the frame
// counter on the fine sample time, the conversion of increments into
// acceleration and rate of turn, and the exported C interface.
#include "orvanedeviceapi/src/trovex.h"

#include <cmath>
#include <cstring>

#include "orvanedeviceapi/src/bytereader.h"
#include "orvanedeviceapi/src/quaternion.h"
#include "orvanedeviceapi/src/sditorates.h"
#include "orvanedeviceapi/src/snapshotdifferentiator.h"
#include "orvanedeviceapi/src/trovexprocessor.h"
#include "shared/ovexception.h"

namespace {

constexpr double kTicksPerSecond = 10000.0;  // the fine sample time counts 1/10000 s
constexpr std::size_t kShortRecordSize = 25;
constexpr std::size_t kLongRecordSize = 31;  // the decoder reads no byte beyond

// A positive, finite rate of at most 10000 Hz whose truncated sample period
// fits the 32-bit tick count that the frame counter divides by.
void checkRate(double rate) {
  if (!(rate > 0.0 && rate <= kTicksPerSecond))
    throwOvException("Trovex::Trovex ", "rate outside (0, 10000] Hz");
  if (kTicksPerSecond / rate >= 4294967296.0)
    throwOvException("Trovex::Trovex ", "sample period above 2^32 ticks");
}

}  // namespace

Trovex::Trovex(uint8_t wrapBits, uint8_t second, double rate)
    : differentiator(nullptr), rate(rate), lastSampleTimeFine(0), frameCounter(0), period(0) {
  checkRate(rate);  // before anything is allocated
  period = static_cast<uint32_t>(kTicksPerSecond / rate);
  differentiator = new SnapshotDifferentiator(wrapBits, second, false);
}

Trovex::~Trovex() { delete differentiator; }

bool Trovex::processBuffer(const OvByteArray& record, OvDataPacket& packet) {
  OvSnapshot snapshot{};  // zero device id, padding, reserved field and pressure; Kelvra encoding

  // The readers run over a copy of the bytes that the decoder reads, in which
  // what lies past the record's end reads as 0; their windows have fixed sizes,
  // so every read compiles to a plain load.
  const std::size_t recordSize = record.data != nullptr ? record.size : 0;
  const std::size_t copied = recordSize < kLongRecordSize ? recordSize : kLongRecordSize;
  uint8_t bytes[kLongRecordSize] = {};
  if (copied >= kShortRecordSize) {
    // Two copies of a fixed size, overlapping, cover the first `copied` bytes without a call.
    std::memcpy(bytes, record.data, kShortRecordSize);
    std::memcpy(bytes + copied - kShortRecordSize, record.data + copied - kShortRecordSize, kShortRecordSize);
  } else if (copied != 0) {
    std::memcpy(bytes, record.data, copied);
  }

  ByteReader reader(bytes, 9);
  for (int k = 0; k < 3; ++k) reader.readInt24(snapshot.orientation[k]);

  reader.reset(bytes + 9, 12);
  for (int k = 0; k < 3; ++k) {
    int32_t counter;
    reader.readInt32(counter);
    snapshot.integratedVelocity[k] = counter;
  }

  std::size_t statusOffset = 21;
  if (recordSize > kShortRecordSize) {
    reader.reset(bytes + 21, 6);
    for (int k = 0; k < 3; ++k) {
      int16_t field;
      reader.readInt16(field);
      snapshot.magneticField[k] = field;
    }
    statusOffset = 27;
  }
  reader.reset(bytes + statusOffset, 4);
  reader.readUInt16(snapshot.status);
  reader.readUInt8(snapshot.accClippingCounter);
  reader.readUInt8(snapshot.gyrClippingCounter);

  const uint32_t fine = OvDataPacket_sampleTimeFine(&packet);
  if (lastSampleTimeFine != 0) {
    const uint32_t elapsed = fine - lastSampleTimeFine;  // modulo 2^32: the tick count wraps
    // One period, the usual case, is exactly the rounded quotient 1.
    const double periods = elapsed == period
                               ? 1.0
                               : std::floor(static_cast<double>(elapsed) / static_cast<double>(period) + 0.5);
    frameCounter += static_cast<uint32_t>(periods);
  }
  lastSampleTimeFine = fine;

  snapshot.frameNumber = frameCounter;
  OvDataPacket_setKelvraSnapshot(&packet, &snapshot, 0);
  reader.detach();
  return true;
}

bool Trovex::processPacket(OvDataPacket& packet) {
  differentiator->processPacket(packet);
  if (!OvDataPacket_containsSdiData(&packet) || OvDataPacket_containsCalibratedAcceleration(&packet) ||
      OvDataPacket_containsCalibratedGyroscopeData(&packet)) {
    return true;
  }

  // The periods the range spans: its count minus one, wrapping as frame numbers do.
  int32_t frames = 1;
  if (OvDataPacket_containsFrameRange(&packet)) {
    OvRange buffer{0, -1};
    frames = static_cast<int32_t>(
        static_cast<uint32_t>(OvRange_count(OvDataPacket_frameRange(&packet, &buffer))) - 1u);
  }

  OvSdiData buffer;
  const OvSdiData* sdi = OvDataPacket_sdiData(&packet, &buffer);
  const orvane::Quaternion dq{sdi->dq[0], sdi->dq[1], sdi->dq[2], sdi->dq[3]};

  const double interval = static_cast<double>(frames) / rate;  // s
  OvVector3 acc, gyr;
  orvane::sdiToRates(acc.vector, gyr.vector, dq, sdi->dv.vector, interval);
  OvDataPacket_setCalibratedAcceleration(&packet, &acc.vector);
  OvDataPacket_setCalibratedGyroscopeData(&packet, &gyr.vector);
  return true;
}

extern "C" {

TROVEX_API Trovex* Trovex_construct(uint8_t wrapBits, uint8_t second, double rate) {
  try {
    return new Trovex(wrapBits, second, rate);
  } catch (const OvException&) {
    return nullptr;  // the new-expression has already released the memory
  }
}

TROVEX_API void Trovex_destruct(Trovex* processor) { delete processor; }

TROVEX_API int Trovex_processBuffer(Trovex* processor, const OvByteArray* record, OvDataPacket* packet) {
  if (processor == nullptr || record == nullptr || packet == nullptr) return 0;
  return processor->processBuffer(*record, *packet) ? 1 : 0;
}

TROVEX_API int Trovex_processPacket(Trovex* processor, OvDataPacket* packet) {
  if (processor == nullptr || packet == nullptr) return 0;
  return processor->processPacket(*packet) ? 1 : 0;
}

}  // extern "C"
