// The time service's calendar conversions over any 64-bit time and any calendar record the game
// may build: no undefined behaviour, fields in their ranges, and the UTC round trip exact
// wherever the calendar can name the time (its ends elsewhere).
#include <cstdlib>
#include <cstring>

#include "sdk/ov/ov_time.h"

namespace {

void check_calendar(i64 t) {
  i32 wday = -1, yday = -1;
  CalendarTime cal = time_utc_calendar(t, &wday, &yday);
  if (cal.month < 1 || cal.month > 12 || cal.day < 1 || cal.day > 31 || cal.hour < 0 || cal.hour > 23 ||
      cal.minute < 0 || cal.minute > 59 || cal.second < 0 || cal.second > 59 || wday < 0 || wday > 6 || yday < 0 ||
      yday > 365)
    abort();
  i64 clamped = t < TIME_UTC_MIN ? TIME_UTC_MIN : t > TIME_UTC_MAX ? TIME_UTC_MAX : t;
  if (time_posix_from_utc(cal) != clamped) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  i64 t = 0;
  memcpy(&t, data, n < 8 ? n : 8);
  check_calendar(t);
  CalendarTime cal = {};
  if (n > 8) memcpy(&cal, data + 8, n - 8 < sizeof cal ? n - 8 : sizeof cal);
  // Any record converts, and its seconds convert back to a normalised record naming them.
  check_calendar(time_posix_from_utc(cal));
  CalendarTime local;
  CalendarInfo info;
  if (time_local_calendar(t, &local, &info) && time_posix_from_utc(local) - t != info.utc_offset) abort();
  return 0;
}
