// Time stamps, their text and local time, and frame ranges of the types library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "ovtypes/ovtime.h"
#include "tests/ovtypes/ovtypestesting.h"

namespace {

std::string textOf(int64_t ms) {
  OvTimeStamp stamp{ms};
  TestString out;
  OvTimeStamp_toString(&stamp, out.get());
  return out.text();
}

// The C library's own calendar as the reference.
std::string referenceText(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char text[64];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  snprintf(text + n, sizeof text - n, ".%03d", millis);
  return text;
}

TEST(OvTimeTest, ConstantsInMilliseconds) {
  EXPECT_EQ(OvTime_milliSecPerDay, 86400000);
  EXPECT_EQ(OvTime_secPerDay, 86400);
  EXPECT_GT(OvTime_timeStampMax, int64_t{253402300799999});
}

TEST(OvTimeTest, ToStringOfKnownStamps) {
  struct StampCase {
    int64_t ms;
    const char* text;
  };
  const StampCase cases[] = {
      {0, "1970-01-01 00:00:00.000"},
      {1686614400123, "2023-06-13 00:00:00.123"},
      {951782399999, "2000-02-28 23:59:59.999"},
      {951782400000, "2000-02-29 00:00:00.000"},
      {-1, "1969-12-31 23:59:59.999"},
      {4102444800000 - 1, "2099-12-31 23:59:59.999"},
      {253402300799999, "9999-12-31 23:59:59.999"},
      {1234567890007, "2009-02-13 23:31:30.007"},
      // The ends of the range: no intermediate leaves 64 bits.
      {INT64_MIN, "-292275055-05-16 16:47:04.192"},
      {INT64_MAX, "292278994-08-17 07:12:55.807"},
  };
  for (const StampCase& c : cases) EXPECT_EQ(textOf(c.ms), c.text) << c.ms;
}

TEST(OvTimeTest, ToStringAgreesWithTheCLibrary) {
  std::random_device device;
  const unsigned seed = device();
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> stamps(-2208988800000, 253402300799999);  // 1900 to 9999
  for (int i = 0; i < 2000; ++i) {
    int64_t ms = stamps(random);
    ASSERT_EQ(textOf(ms), referenceText(ms)) << "stamp " << ms << ", seed " << seed;
  }
}

TEST(OvTimeTest, NowIsTheWallClockInMilliseconds) {
  // The bounds come from the same clock as the stamp: time() reads a coarser
  // one, which may still show the last second when the stamp is past it.
  const auto wallMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  OvTimeStamp stamp{0};
  const int64_t before = wallMs();
  OvTimeStamp_now(&stamp);
  const int64_t after = wallMs();
  EXPECT_GE(stamp.msTime, before);
  EXPECT_LE(stamp.msTime, after);
}

TEST(OvTimeTest, UtcToLocalTimeAddsTheZoneOffset) {
  const char* saved = getenv("TZ");
  const std::string previous = saved ? saved : "";
  struct ZoneCase {
    const char* zone;
    int64_t offsetMs;
  };
  // POSIX zones count hours west of Greenwich: "XST-3" lies three hours east.
  const ZoneCase cases[] = {
      {"UTC0", 0}, {"XST-3", 3 * 3600000}, {"YST5", -5 * 3600000}, {"ZST-5:30", 19800000}};
  OvTime_initializeTime();
  for (const ZoneCase& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    OvTimeStamp utc{1686614400123}, local{0};
    OvTimeStamp_utcToLocalTime(&utc, &local);
    EXPECT_EQ(local.msTime - utc.msTime, c.offsetMs) << c.zone;
  }
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(OvRangeTest, CountIncludesBothEnds) {
  struct RangeCase {
    int32_t first, last, count;
  };
  const RangeCase cases[] = {
      {0, -1, 0},
      {5, 5, 1},
      {3, 7, 5},
      {5, 3, -1},
      {-1, 0, 2},  // frame numbers wrapping from 2^32 - 1 to 0
      {INT32_MAX, INT32_MIN, 2},
  };
  for (const RangeCase& c : cases) {
    OvRange range{c.first, c.last};
    EXPECT_EQ(OvRange_count(&range), c.count) << c.first << ".." << c.last;
  }
}

}  // namespace
