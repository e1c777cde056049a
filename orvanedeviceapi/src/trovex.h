/* The packet processor of trovex64 as its host drives it: one processor per
   sensor stream turns raw body-sensor records into snapshot items and packets
   of snapshots into increments, acceleration and rate of turn. */
#ifndef TROVEX_TROVEX_H
#define TROVEX_TROVEX_H

#include <stdint.h>

#include "orvanedeviceapi/src/trovexexport.h"
#include "ovtypes/ovarray.h"
#include "ovtypes/ovdatapacket.h"

#ifdef __cplusplus
struct Trovex;
extern "C" {
#else
typedef struct Trovex Trovex;
#endif

/* A new processor. wrapBits: the integrated-velocity counters wrap at
   2^(wrapBits + 16), 16 for 32-bit counters; rate: samples per second. Null
   when wrapBits is above 47 or rate lies outside (0, 10000] Hz (or is so low
   that a sample period does not fit 32 bits of 1/10000 s). The second argument
   changes nothing. */
TROVEX_API struct Trovex* Trovex_construct(uint8_t wrapBits, uint8_t second, double rate);
/* Frees a processor; null does nothing. */
TROVEX_API void Trovex_destruct(struct Trovex* processor);
/* Stores the raw record (25 bytes, 31 with the magnetic field; bytes a shorter
   record lacks read as 0) as the packet's Kelvra snapshot item, numbered by the
   frames elapsed on the packet's fine sample time. 1; 0 for a null argument. */
TROVEX_API int Trovex_processBuffer(struct Trovex* processor, const OvByteArray* record,
                                    OvDataPacket* packet);
/* Differentiates the packet's snapshot and adds calibrated acceleration and
   rate of turn. 1; 0 for a null argument. The OvException of a conversion that
   fails (a zero or non-finite interval) passes to the caller. */
TROVEX_API int Trovex_processPacket(struct Trovex* processor, OvDataPacket* packet);

#ifdef __cplusplus
}
#endif

#endif
