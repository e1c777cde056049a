/* Proves that the plug-in's exported header compiles as C. */
#include "orvanedeviceapi/src/trovexinfo.h"

typedef void (*SetLogPath)(const OvString*);
typedef void (*SetLogger)(Journaller*);

int trovexInfoHeaderIsC(void) {
  SetLogPath setLogPath = 0;
  SetLogger setLogger = 0;
  return (int)sizeof(OvVersion) + (setLogPath == 0) + (setLogger == 0);
}
