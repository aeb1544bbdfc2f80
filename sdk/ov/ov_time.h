// Calendar arithmetic of the time service: the console's calendar records and the conversions
// between them and seconds since 1970, in UTC and in the host's local zone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_types.h"

// CalendarTime (guest, 8 bytes): month and day from 1. The fields are signed: a record the game
// builds may hold any value, which the conversion to seconds takes as it stands.
struct CalendarTime {
  int16_t year;
  int8_t month, day, hour, minute, second;
  u8 pad;
};
static_assert(sizeof(CalendarTime) == 8);

// CalendarAdditionalInfo (guest, 24 bytes).
struct CalendarInfo {
  i32 day_of_week;  // 0 Sunday
  i32 day_of_year;  // 0-based
  char name[8];     // zone name: "UTC", "+0530", "-08"
  u8 dst;
  u8 pad[3];
  i32 utc_offset;   // seconds east of UTC
};
static_assert(sizeof(CalendarInfo) == 24);

// Days from 1970-01-01 to the given proleptic Gregorian date; month 1..12, any day (a day
// outside the month counts on from its first).
constexpr i64 time_days_from_civil(i64 y, i64 m, i64 d) {
  y -= m <= 2;
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  const i64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The first and last second a CalendarTime can name (years -32768 and 32767). UTC conversions
// of times outside give these ends.
constexpr i64 TIME_UTC_MIN = time_days_from_civil(-32768, 1, 1) * 86400;
constexpr i64 TIME_UTC_MAX = time_days_from_civil(32767, 12, 31) * 86400 + 86399;

// The UTC calendar time of t (clamped into TIME_UTC_MIN .. TIME_UTC_MAX); weekday and day of the
// year when asked for.
CalendarTime time_utc_calendar(i64 t, i32 *day_of_week = nullptr, i32 *day_of_year = nullptr);
// Seconds since 1970 of a UTC calendar time: the month is first brought into 1..12 carrying
// whole years; day, hour, minute and second count as they stand. Defined for every record.
i64 time_posix_from_utc(const CalendarTime &cal);
// The zone name of an offset in seconds east of UTC: "UTC", "+05", "-0930" ...
void time_zone_name(i64 offset, char out[8]);
// The host's local calendar time of t with its information record (info may be NULL); false
// outside the host's range (before 1970, after the year 3000) or when the host cannot convert.
bool time_local_calendar(i64 t, CalendarTime *out, CalendarInfo *info);
