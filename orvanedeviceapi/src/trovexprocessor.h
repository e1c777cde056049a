// The processor behind the C interface of trovex.h: its virtual slots are, in
// order, the deleting destructor, processBuffer and processPacket.
#pragma once

#include <cstdint>

#include "orvanedeviceapi/src/trovex.h"
#include "ovtypes/ovarray.h"
#include "ovtypes/ovdatapacket.h"

class SnapshotDifferentiator;

struct Trovex {
  // Throws OvException for a rate outside (0, 10000] Hz, or one whose sample
  // period does not fit 32 bits of ticks, and for wrapBits above 47.
  Trovex(uint8_t wrapBits, uint8_t second, double rate);
  virtual ~Trovex();
  Trovex(const Trovex&) = delete;
  Trovex& operator=(const Trovex&) = delete;

  // The record becomes the packet's Kelvra snapshot item. Always true.
  virtual bool processBuffer(const OvByteArray& record, OvDataPacket& packet);
  // Differentiates, then converts increments into acceleration and rate of
  // turn when the packet has neither. Always true.
  virtual bool processPacket(OvDataPacket& packet);

  SnapshotDifferentiator* differentiator;
  double rate;                  // Hz
  uint32_t lastSampleTimeFine;  // ticks of 1/10000 s of the previous record; 0: none
  uint32_t frameCounter;        // frame number of the latest record, modulo 2^32
  uint32_t period;              // sample period: 10000 / rate ticks, truncated
};
