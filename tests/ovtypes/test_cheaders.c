/* Compiles every header of the types library as C and makes a few calls: the headers are pure C. */
#include <stdio.h>
#include <string.h>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovdatapacket.h"
#include "ovtypes/ovfile.h"
#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"
#include "ovtypes/ovtypes64.h"
#include "ovtypes/ovtypesconfig.h"

/* Counts failed checks; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* A failure is printed and counted, not fatal, so one run reports every broken call. */
static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  OvString s;
  /* Records are zeroed before construct, as C callers do. */
  memset(&s, 0, sizeof s);
  OvArray_construct(&s, &g_ovStringDescriptor, 0, NULL);
  check(OvString_empty(&s) != 0, "new string is empty");
  check(OvString_assignCharArray(&s, "quillet") == 0 && OvString_push_back(&s, '!') == 0, "string calls");
  check(strcmp(OvString_c_str(&s), "quillet!") == 0, "string text");
  OvArray_destruct(&s);
  OvArray_destruct(&s);

  OvMatrix m;
  memset(&m, 0, sizeof m);
  OvMatrix_construct(&m, 2, 3, 0, NULL, 0);
  OvMatrix_setZero(&m);
  /* A 2 by 3 matrix has stride 3, so offset(1, 2) = 1·3 + 2 = 5, the last element. */
  check(m.stride == 3 && OvMatrix_offset(&m, 1, 2) == 5 && m.data[5] == 0.0, "matrix calls");
  OvMatrix_destruct(&m);

  OvVector3 v;
  OvVector3_construct(&v);
  v.storage[0] = 3.0;
  v.storage[1] = 4.0;
  /* The lengths 3 and 4 give exactly 5. */
  check(OvVector_cartesianLength(&v.vector) == 5.0, "vector length");

  OvDataPacket p;
  memset(&p, 0, sizeof p);
  OvDataPacket_construct(&p);
  OvDataPacket_setCalibratedAcceleration(&p, &v.vector);
  /* The range counts both ends: 7 − 3 + 1 = 5 frames. */
  OvRange range = {3, 7};
  OvDataPacket_setFrameRange(&p, &range);
  OvRange back = {0, -1};
  check(OvRange_count(OvDataPacket_frameRange(&p, &back)) == 5, "frame range");
  /* Two items were set: the calibrated acceleration and the frame range. */
  check(OvDataPacket_itemCount(&p) == 2, "item count");
  OvDataPacket_clear(&p, OV_DID_CALIBRATED_ACCELERATION);
  check(OvDataPacket_containsCalibratedAcceleration(&p) == 0, "cleared item");
  OvDataPacket_destruct(&p);

  OvTimeStamp stamp = {0};
  OvString text;
  memset(&text, 0, sizeof text);
  /* A zero time stamp is formatted into text, which starts zeroed and is released after the
     comparison. */
  OvTimeStamp_toString(&stamp, &text);
  check(strcmp(OvString_c_str(&text), "1970-01-01 00:00:00.000") == 0, "time stamp text");
  OvArray_destruct(&text);

  OvFile f;
  memset(&f, 0, sizeof f);
  check(OvFile_isOpen(&f) != 0, "closed file");
  OvFile_destruct(&f);

  return failures == 0 ? 0 : 1;
}
