/* Millisecond time stamps, their conversion to local time and text, and frame ranges. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE
#include "ovtypes/ovtime.h"

#include <pthread.h>
#include <stdio.h>
#include <time.h>

const int64_t OvTime_milliSecPerDay = 86400000;
const int64_t OvTime_secPerDay = 86400;
const int64_t OvTime_timeStampMax = INT64_MAX;

static pthread_once_t s_timeZoneOnce = PTHREAD_ONCE_INIT;

static void readTimeZone(void) { tzset(); }

void OvTime_initializeTime(void) { pthread_once(&s_timeZoneOnce, readTimeZone); }

/* Division rounding towards minus infinity, so that times before 1970 split correctly. */
static int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void OvTimeStamp_now(OvTimeStamp* out) {
  if (!out) return;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    out->msTime = 0;
    return;
  }
  out->msTime = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void OvTimeStamp_utcToLocalTime(const OvTimeStamp* utc, OvTimeStamp* local) {
  if (!utc || !local) return;
  int64_t ms = utc->msTime;
  time_t seconds = (time_t)floorDiv(ms, 1000);
  struct tm parts;
  int64_t offsetMs = 0;
  /* The zone's offset at that instant, daylight saving included; none when the
     instant lies outside what the C library can convert. */
  if (localtime_r(&seconds, &parts)) offsetMs = (int64_t)parts.tm_gmtoff * 1000;
  if ((offsetMs > 0 && ms > INT64_MAX - offsetMs) || (offsetMs < 0 && ms < INT64_MIN - offsetMs))
    offsetMs = 0;
  local->msTime = ms + offsetMs;
}

/* Proleptic Gregorian date of a day count from 1970-01-01 (era arithmetic of 400-year cycles). */
static void civilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  int64_t era = floorDiv(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = (int)(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = (int)(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void OvTimeStamp_toString(const OvTimeStamp* stamp, OvString* out) {
  if (!stamp || !out) return;
  int64_t days = floorDiv(stamp->msTime, OvTime_milliSecPerDay);
  /* From the remainder, not from days * msPerDay: that product leaves the
     64-bit range for stamps near the minimum. */
  int64_t msOfDay = stamp->msTime % OvTime_milliSecPerDay;
  if (msOfDay < 0) msOfDay += OvTime_milliSecPerDay;
  int64_t year;
  int month, day;
  civilFromDays(days, &year, &month, &day);
  int hour = (int)(msOfDay / 3600000);
  int minute = (int)(msOfDay / 60000 % 60);
  int second = (int)(msOfDay / 1000 % 60);
  int millisecond = (int)(msOfDay % 1000);
  char text[64];
  snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%03d", (long long)year, month, day, hour,
           minute, second, millisecond);
  OvString_assignCharArray(out, text);
}

int32_t OvRange_count(const OvRange* range) {
  if (!range) return 0;
  /* Frame numbers are 32-bit counters: the count wraps as they do. */
  return (int32_t)((uint32_t)range->last - (uint32_t)range->first + 1u);
}
