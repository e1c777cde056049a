/* Proves that the processor's C interface compiles as C. */
#include "orvanedeviceapi/src/trovex.h"

typedef Trovex* (*Construct)(uint8_t, uint8_t, double);
typedef int (*ProcessBuffer)(Trovex*, const OvByteArray*, OvDataPacket*);

int trovexHeaderIsC(void) {
  Construct construct = Trovex_construct;
  ProcessBuffer processBuffer = Trovex_processBuffer;
  return (construct != 0) + (processBuffer != 0);
}
