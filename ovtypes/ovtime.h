/* Time stamps in milliseconds, ranges and versions. */
#ifndef OVTYPES_OVTIME_H
#define OVTYPES_OVTIME_H

#include "ovtypes/ovarray.h"

OV_EXTERN_C_BEGIN

/* Milliseconds since 1970-01-01 00:00:00 (UTC unless converted). */
typedef struct OvTimeStamp {
  int64_t msTime;
} OvTimeStamp;

/* A closed range of frame numbers. */
typedef struct OvRange {
  int32_t first;
  int32_t last;
} OvRange;

typedef struct OvVersion {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t build;
  int32_t reposVersion;
  OvString extra;
} OvVersion;

OV_STATIC_ASSERT(sizeof(OvTimeStamp) == 8, "OvTimeStamp layout");
OV_STATIC_ASSERT(sizeof(OvRange) == 8, "OvRange layout");
OV_STATIC_ASSERT(offsetof(OvVersion, extra) == 24, "OvVersion layout");

OVTYPES_API extern const int64_t OvTime_milliSecPerDay;
OVTYPES_API extern const int64_t OvTime_secPerDay;
OVTYPES_API extern const int64_t OvTime_timeStampMax;

/* Reads the local time zone; call once before the local-time calls. */
OVTYPES_API void OvTime_initializeTime(void);
OVTYPES_API void OvTimeStamp_now(OvTimeStamp* out);
OVTYPES_API void OvTimeStamp_utcToLocalTime(const OvTimeStamp* utc, OvTimeStamp* local);
/* "YYYY-MM-DD hh:mm:ss.mmm" of the stamp read as it stands (no zone conversion). */
OVTYPES_API void OvTimeStamp_toString(const OvTimeStamp* stamp, OvString* out);

OVTYPES_API int32_t OvRange_count(const OvRange* range);

OV_EXTERN_C_END

#endif
