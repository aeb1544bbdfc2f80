// Proleptic Gregorian arithmetic with floor division, so that times before 1970 convert like
// those after, and no input, however extreme, overflows.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/plat_sys.h"
#include "sdk/ov/ov_time.h"

namespace {

// Division in C++ rounds toward zero, so a negative remainder lowers the quotient by one; b must
// be positive. floor_div(-1, 86400) gives -1, which puts the last second before 1970 on day -1 at
// second 86399.
i64 floor_div(i64 a, i64 b) {
  i64 q = a / b;
  return a % b < 0 ? q - 1 : q;
}

// Year, month (1..12) and day of a day count from 1970-01-01.
void civil_from_days(i64 z, i64 *y, i64 *m, i64 *d) {
  // Counts days from 0000-03-01 instead: with years starting in March, the leap day comes last and
  // shifts no month.
  z += 719468;
  const i64 era = floor_div(z, 146097);
  const i64 doe = z - era * 146097;
  // The divisions take the leap days out, so that 365 divides evenly. The last day of an era, doe
  // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February of the next civil year,
  // which the last line adds.
  const i64 mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

}  // namespace

CalendarTime time_utc_calendar(i64 t, i32 *day_of_week, i32 *day_of_year) {
  // Clamping comes first: it keeps the year within int16_t and the arithmetic below far from
  // overflow.
  if (t < TIME_UTC_MIN) t = TIME_UTC_MIN;
  if (t > TIME_UTC_MAX) t = TIME_UTC_MAX;
  i64 days = floor_div(t, 86400), secs = t - days * 86400;
  i64 y, m, d;
  civil_from_days(days, &y, &m, &d);
  CalendarTime cal = {};
  cal.year = (int16_t)y;
  cal.month = (int8_t)m;
  cal.day = (int8_t)d;
  cal.hour = (int8_t)(secs / 3600);
  cal.minute = (int8_t)(secs / 60 % 60);
  cal.second = (int8_t)(secs % 60);
  // Day 0 was a Thursday, hence the 4. Day -5 gives -5 + 7 + 4 = 6, a Saturday.
  if (day_of_week) *day_of_week = (i32)(days - floor_div(days + 4, 7) * 7 + 4);
  if (day_of_year) *day_of_year = (i32)(days - time_days_from_civil(y, 1, 1));
  return cal;
}

i64 time_posix_from_utc(const CalendarTime &cal) {
  // A 0-based month makes the carry a plain division: month 0 becomes December of the year before,
  // month 13 January of the next.
  i64 m0 = (i64)cal.month - 1;
  i64 y = (i64)cal.year + floor_div(m0, 12);
  i64 m = m0 - floor_div(m0, 12) * 12 + 1;
  return time_days_from_civil(y, m, cal.day) * 86400 + (i64)cal.hour * 3600 + (i64)cal.minute * 60 + cal.second;
}

void time_zone_name(i64 offset, char out[8]) {
  memset(out, 0, 8);
  if (offset == 0) {
    memcpy(out, "UTC", 3);
    return;
  }
  char sign = offset < 0 ? '-' : '+';
  i64 a = offset < 0 ? -offset : offset;
  // The remainder by 100 holds the hours to two digits, so the text never outgrows the field.
  // 19800 gives "+0530".
  int hours = (int)(a / 3600 % 100), minutes = (int)(a % 3600 / 60);
  char buf[16];
  if (a % 3600) snprintf(buf, sizeof buf, "%c%02d%02d", sign, hours, minutes);
  else snprintf(buf, sizeof buf, "%c%02d", sign, hours);
  memcpy(out, buf, 7);
}

bool time_local_calendar(i64 t, CalendarTime *out, CalendarInfo *info) {
  struct tm tm;
  if (!plat_localtime(t, &tm)) return false;
  i64 year = (i64)tm.tm_year + 1900;
  // Reading the local fields as if they were UTC makes the difference from t the zone's offset,
  // daylight saving included: t = 0 shown as 01:00 gives 3600.
  i64 as_utc = time_days_from_civil(year, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 +
               tm.tm_sec;
  i64 offset = as_utc - t;
  CalendarTime cal = {};
  cal.year = (int16_t)year;
  cal.month = (int8_t)(tm.tm_mon + 1);
  cal.day = (int8_t)tm.tm_mday;
  cal.hour = (int8_t)tm.tm_hour;
  cal.minute = (int8_t)tm.tm_min;
  cal.second = (int8_t)tm.tm_sec;
  *out = cal;
  if (info) {
    memset(info, 0, sizeof *info);
    info->day_of_week = tm.tm_wday;
    info->day_of_year = tm.tm_yday;
    time_zone_name(offset, info->name);
    // A negative tm_isdst means unknown and is stored as no daylight saving.
    info->dst = tm.tm_isdst > 0;
    info->utc_offset = (i32)offset;
  }
  return true;
}
