/*
 * Checks the time overrides from two sides: some helpers are called directly, the rest go through
 * call(), which takes a symbol and raw argument words. The pure conversions run in tables, each
 * instant turned into calendar fields and then back into seconds. Tests that change TZ or the seed
 * run in a child process, since environment and cached settings belong to the whole process; the
 * child reports through its exit code. Snapshots are built as raw bytes at fixed offsets, so those
 * tests pin the memory layout as well as the arithmetic.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_time.h"
#include "sdk/ov/ov_time_int.h"
#include "tests/sdk/ov/apps/apps_call.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// The calendar comes back packed in the 64-bit result, so it is copied out bytewise; this needs
// CalendarTime to be no larger than 8 bytes.
CalendarTime utc(i64 t) {
  u64 packed = call(ov_sym::time_ToCalendarTimeInUtc, {A(&t)});
  CalendarTime cal;
  memcpy(&cal, &packed, sizeof cal);
  return cal;
}

i64 posix(CalendarTime cal) { return (i64)call(ov_sym::time_ToPosixTimeFromUtc, {A(&cal)}); }

// The year is printed without padding, which is why year 1 appears as "1-01-01" in the tables.
std::string text(const CalendarTime &c) {
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// wday counts from Sunday as 0 and yday from 0: 2000-02-29 is a Tuesday, 2, and 31 + 28 = 59 days
// into its year.
struct UtcCase {
  i64 t;
  const char *cal;
  i32 wday, yday;
};

// Negative times must round down to the day before: -1 is second 86399 of day -1, a Wednesday, not
// a time on day 0. The last two rows are the first and last second that a 16-bit year can hold.
const UtcCase kUtc[] = {
    {0, "1970-01-01 00:00:00", 4, 0},
    {86399, "1970-01-01 23:59:59", 4, 0},
    {-1, "1969-12-31 23:59:59", 3, 364},
    {951782400, "2000-02-29 00:00:00", 2, 59},
    {1700000000, "2023-11-14 22:13:20", 2, 317},
    {4102444800, "2100-01-01 00:00:00", 5, 0},
    {-31536000, "1969-01-01 00:00:00", 3, 0},
    {-62135596800, "1-01-01 00:00:00", 1, 0},
    {253402300799, "9999-12-31 23:59:59", 5, 364},
    {-62167219200, "0-01-01 00:00:00", 6, 0},
    {TIME_UTC_MAX, "32767-12-31 23:59:59", 0, 364},
    {TIME_UTC_MIN, "-32768-01-01 00:00:00", 4, 0},
};

// Every row goes through the direct helper and the override, so the two cannot drift apart, and
// posix() must then give back the exact second.
TEST(TimeUtc, CalendarFieldsWeekdayAndDayOfYearAndBack) {
  for (const UtcCase &c : kUtc) {
    i32 wday = -1, yday = -1;
    CalendarTime cal = time_utc_calendar(c.t, &wday, &yday);
    EXPECT_EQ(text(cal), c.cal) << c.t;
    EXPECT_EQ(wday, c.wday) << c.t;
    EXPECT_EQ(yday, c.yday) << c.t;
    EXPECT_EQ(text(utc(c.t)), c.cal) << c.t;
    EXPECT_EQ(posix(cal), c.t) << c.t;
  }
}

// Out-of-range times are clamped rather than wrapped; LLONG_MIN and LLONG_MAX also show that the
// range test itself does not overflow.
TEST(TimeUtc, TimesBeyondTheCalendarAnswerItsEnds) {
  for (i64 t : {TIME_UTC_MAX + 1, (i64)LLONG_MAX, (i64)1 << 62})
    EXPECT_EQ(text(utc(t)), "32767-12-31 23:59:59") << t;
  for (i64 t : {TIME_UTC_MIN - 1, (i64)LLONG_MIN, -((i64)1 << 62)})
    EXPECT_EQ(text(utc(t)), "-32768-01-01 00:00:00") << t;
  EXPECT_EQ(call(ov_sym::time_ToCalendarTimeInUtc, {0}), call(ov_sym::time_ToCalendarTimeInUtc, {A(std::vector<i64>{0}.data())}))
      << "a null time reads as 0";
}

struct PosixCase {
  CalendarTime cal;
  i64 t;
};

// Months carry into the year by floor division. In the row of -128s the zero-based month is -129,
// which is -11 years and 3 months: April of -32768 - 11 = -32779. The other fields are added
// linearly, and 3661 is one hour, one minute and one second together.
const PosixCase kPosix[] = {
    {{2023, 13, 1, 0, 0, 0, 0}, 1704067200},     // month 13 carries into 2024-01-01
    {{2024, 0, 1, 0, 0, 0, 0}, 1701388800},      // month 0 is December of the year before
    {{2024, -11, 1, 0, 0, 0, 0}, 1672531200},    // 2023-01-01
    {{2024, 3, 0, 0, 0, 0, 0}, 1709164800},      // day 0 of March: 2024-02-29
    {{2024, 1, 1, -1, 0, 0, 0}, 1704063600},     // an hour before midnight
    {{1970, 1, 1, 0, 0, -1, 0}, -1},
    {{1970, 1, 1, 127, 127, 127, 0}, 127 * 3600 + 127 * 60 + 127},
    {{-32768, -128, -128, -128, -128, -128, 0}, time_days_from_civil(-32779, 4, -128) * 86400 - 128 * 3661},
    {{32767, 127, 127, 127, 127, 127, 0}, time_days_from_civil(32777, 7, 127) * 86400 + 127 * 3661},
};

TEST(TimeUtc, ToSecondsNormalisesTheMonthAndTakesTheRestAsItStands) {
  for (const PosixCase &c : kPosix) EXPECT_EQ(posix(c.cal), c.t) << text(c.cal);
}

// The minutes appear only when they are not 0, and the sign applies to the whole offset: -34200 is
// -(9 h 30 min), so "-0930", where rounding down would have given hour -10.
TEST(TimeZoneName, HoursAloneOrHoursAndMinutes) {
  struct Case {
    i64 offset;
    const char *name;
  } cases[] = {{0, "UTC"},         {19800, "+0530"}, {-28800, "-08"}, {3600, "+01"},
               {-34200, "-0930"}, {20700, "+0545"}, {50400, "+14"}, {-43200, "-12"}};
  for (const Case &c : cases) {
    char name[8];
    // The filler has no zero byte, so the comparison also proves that the name is terminated.
    memset(name, 0x55, sizeof name);
    time_zone_name(c.offset, name);
    EXPECT_STREQ(name, c.name) << c.offset;
  }
}

// The local conversion in a child whose zone is tz.
struct LocalCase {
  // POSIX zone strings count westward as positive, the opposite of offset: XST-5:30 lies 19800
  // seconds east of UTC and PST8 28800 seconds west.
  const char *tz;
  i32 offset;
  const char *name;
  u8 dst;
};

TEST(TimeLocal, ZoneNameOffsetAndRoundTrip) {
  // The daylight rule of the last zone runs from the second Sunday of March to the first Sunday of
  // November. The instant used for it, 1690000000, is in July, so the standard -12600 seconds
  // become -9000.
  const LocalCase cases[] = {
      {"XST-5:30", 19800, "+0530", 0},
      {"PST8", -28800, "-08", 0},
      {"UTC0", 0, "UTC", 0},
      {"NST3:30NDT,M3.2.0,M11.1.0", -9000, "-0230", 1},  // 1700000000 is in November: daylight time
  };
  for (const LocalCase &k : cases) {
    ChildResult r = run_in_child([&] {
      // TZ has to be in place before the next call, which is where the changed zone is picked up.
      setenv("TZ", k.tz, 1);
      (void)plat_tz_west();  // the zone settings read again
      EXPECT_EQ(call(ov_sym::time_Initialize), 0u);
      // A time in summer for the daylight-saving zone.
      i64 t = k.dst ? 1690000000 : 1700000000;
      CalendarTime cal;
      CalendarInfo info;
      memset(&info, 0x55, sizeof info);
      EXPECT_EQ(call(ov_sym::time_ToCalendarTime, {A(&cal), A(&info), A(&t)}), 0u);
      EXPECT_STREQ(info.name, k.name);
      EXPECT_EQ(info.utc_offset, k.offset);
      EXPECT_EQ(info.dst, k.dst);
      // posix() reads the local fields as if they were UTC, so its result is ahead of t by exactly
      // the zone offset.
      EXPECT_EQ(posix(cal) - t, info.utc_offset);
      i64 local_days = (t + info.utc_offset) / 86400;
      // Day 0 was a Thursday, hence the 4. For XST-5:30 the local day is 19676, and 19680 % 7 = 3,
      // a Wednesday, while it is still Tuesday in UTC.
      EXPECT_EQ(info.day_of_week, (local_days + 4) % 7);
      EXPECT_EQ(call(ov_sym::time_ToCalendarTime, {A(&cal), 0, A(&t)}), 0u) << "the information is optional";
      // A failed expectation in the child is unknown to the parent's test, so it is handed over as
      // the exit code.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.exit_code, 0) << k.tz << "\n" << r.output;
  }
}

TEST(TimeLocal, RefusedOutsideTheHostRangeAndForNullArguments) {
  CalendarTime cal;
  CalendarInfo info;
  // -1 is the last second before the epoch and 32535216000 is 3001-01-01 in UTC. The UTC
  // conversion accepts both; the local one answers 0x74.
  for (i64 t : {(i64)-1, (i64)32535216000, (i64)LLONG_MIN, (i64)LLONG_MAX})
    EXPECT_EQ(call(ov_sym::time_ToCalendarTime, {A(&cal), A(&info), A(&t)}), 0x74u) << t;
  i64 t = 1700000000;
  EXPECT_EQ(call(ov_sym::time_ToCalendarTime, {0, A(&info), A(&t)}), 0x74u);
  EXPECT_EQ(call(ov_sym::time_ToCalendarTime, {A(&cal), A(&info), 0}), 0x74u);
}

TEST(TimeClock, InitializeFinalizeAndTheHostClock) {
  // The initialized flag outlives a test, so it is cleared before the first check.
  time_test_reset();
  EXPECT_EQ(call(ov_sym::time_IsInitialized), 0u);
  EXPECT_EQ(call(ov_sym::time_Initialize), 0u);
  EXPECT_EQ(call(ov_sym::time_IsInitialized), 1u);
  i64 user = 0, network = 0;
  EXPECT_EQ(call(ov_sym::time_UserClock_GetCurrentTime, {A(&user)}), 0u);
  EXPECT_EQ(call(ov_sym::time_NetworkClock_GetCurrentTime, {A(&network)}), 0u);
  i64 host = (i64)(plat_unix_time_ns() / 1000000000);
  // The clocks are read one after the other in whole seconds, so a second may tick over in
  // between.
  EXPECT_LE(llabs(user - host), 2);
  EXPECT_LE(llabs(network - host), 2);
  EXPECT_EQ(call(ov_sym::time_UserClock_GetCurrentTime, {0}), 0x74u);
  EXPECT_EQ(call(ov_sym::time_StandardNetworkSystemClock_IsAccuracySufficient), 1u);
  EXPECT_EQ(call(ov_sym::time_LoadTimeZoneRule, {0, 0}), 0u);
  EXPECT_EQ(call(ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_GetResult, {0x1234}), 0u);
  EXPECT_EQ(call(ov_sym::time_Finalize), 0u);
  EXPECT_EQ(call(ov_sym::time_IsInitialized), 0u);
}

TEST(TimeClock, TheSeededClockStandsStill) {
  ChildResult r = run_in_child([] {
    setenv("KZV_SEED", "1234", 1);
    // The reset must follow setenv, or the old seed state would stay in use.
    seed_test_reset();  // the seed is read anew
    u64 fixed = 0;
    EXPECT_EQ(seed_time(&fixed), 1);
    i64 t = 0;
    EXPECT_EQ(call(ov_sym::time_NetworkClock_GetCurrentTime, {A(&t)}), 0u);
    // No tolerance here: the seeded clock must return the fixed time itself, not the host's.
    EXPECT_EQ(t, (i64)fixed);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ClockSnapshot: user context at 0 (offset, then its steady point's value and 16-byte source at
// 16), steady point at 144 (value, source at 152).
struct Snap {
  u8 b[208];
  // Copies bytewise, so any offset up to 200 works whatever its alignment.
  void set64(size_t off, i64 v) { memcpy(b + off, &v, 8); }
};

TEST(TimeSnapshot, ConstructorClearsExactly208Bytes) {
  // The 8 bytes past the snapshot are a guard that shows a constructor writing too far.
  std::vector<u8> s(216, 0xAA);
  call(ov_sym::time_ClockSnapshot_C1, {A(s.data())});
  for (size_t i = 0; i < 208; ++i) ASSERT_EQ(s[i], 0) << i;
  for (size_t i = 208; i < 216; ++i) EXPECT_EQ(s[i], 0xAA) << i;
}

// Both results run from the first snapshot to the second, in nanoseconds: steady points 100 and
// 105 give 5 seconds, user offsets 10 and 13 give 3, and swapping the arguments flips the sign.
TEST(TimeSnapshot, SpanAndUserDifference) {
  Snap a = {}, b = {};
  a.set64(0, 10);
  b.set64(0, 13);
  a.set64(144, 100);
  b.set64(144, 105);
  i64 span = 0;
  EXPECT_EQ(call(ov_sym::time_CalculateSpanBetween, {A(&span), A(&a), A(&b)}), 0u);
  EXPECT_EQ(span, 5000000000);
  EXPECT_EQ((i64)call(ov_sym::time_UserDifference, {A(&a), A(&b)}), 3000000000);
  EXPECT_EQ((i64)call(ov_sym::time_UserDifference, {A(&b), A(&a)}), -3000000000);
  EXPECT_EQ(call(ov_sym::time_CalculateSpanBetween, {0, A(&a), A(&b)}), 0x74u);
  EXPECT_EQ(call(ov_sym::time_CalculateSpanBetween, {A(&span), 0, A(&b)}), 0x74u);
  Snap other = b;
  // Values from different sources cannot be compared, so one changed bit is enough for the span to
  // be refused.
  other.b[160] ^= 1;  // the steady clock's source
  EXPECT_EQ(call(ov_sym::time_CalculateSpanBetween, {A(&span), A(&a), A(&other)}), 0x18074u);
  EXPECT_EQ(call(ov_sym::time_UserDifference, {A(&a), A(&other)}), 3000000000u) << "the user clock's source is the same";
  other = b;
  other.b[20] ^= 1;  // the user clock's source
  // The difference is itself the return value, with no room for an error code, so a source
  // mismatch reads as 0.
  EXPECT_EQ(call(ov_sym::time_UserDifference, {A(&a), A(&other)}), 0u);
}

// Both steps can overflow: the subtraction of seconds and the scaling to nanoseconds. 9223372036
// seconds still fit in an i64 once scaled; one second more does not and gives LLONG_MAX.
TEST(TimeSnapshot, HostileValuesSaturateInsteadOfOverflowing) {
  struct Case {
    i64 from, to, ns;
  } cases[] = {
      {LLONG_MIN, LLONG_MAX, LLONG_MAX}, {LLONG_MAX, LLONG_MIN, LLONG_MIN},
      {0, 9223372036, 9223372036000000000}, {0, 9223372037, LLONG_MAX}, {0, -9223372037, LLONG_MIN},
  };
  for (const Case &c : cases) {
    Snap a = {}, b = {};
    a.set64(144, c.from);
    b.set64(144, c.to);
    a.set64(0, c.from);
    b.set64(0, c.to);
    i64 span = 0;
    EXPECT_EQ(call(ov_sym::time_CalculateSpanBetween, {A(&span), A(&a), A(&b)}), 0u);
    EXPECT_EQ(span, c.ns) << c.from << " -> " << c.to;
    EXPECT_EQ((i64)call(ov_sym::time_UserDifference, {A(&a), A(&b)}), c.ns) << c.from << " -> " << c.to;
  }
}

// The name field is 36 bytes, padded with zeros to its end, and nothing after it may be touched.
// The longest zone here has 32 characters; an empty TZ gives "UTC".
TEST(TimeLocation, ANamedZoneWithinThirtySixBytes) {
  ChildResult r = run_in_child([] {
    for (const char *tz : {"Europe/Berlin", "", "America/Argentina/ComodRivadavia"}) {
      setenv("TZ", tz, 1);
      std::vector<u8> out(64, 0x55);
      call(ov_sym::time_GetDeviceLocationName, {A(out.data())});
      const char *name = reinterpret_cast<const char *>(out.data());
      size_t n = strnlen(name, 36);
      EXPECT_GT(n, 0u) << tz;
      EXPECT_LT(n, 36u) << tz;
      for (size_t i = n; i < 36; ++i) EXPECT_EQ(out[i], 0) << tz << " " << i;
      for (size_t i = 36; i < 64; ++i) EXPECT_EQ(out[i], 0x55) << tz << " " << i;
      EXPECT_STREQ(name, *tz ? tz : "UTC");
    }
    call(ov_sym::time_GetDeviceLocationName, {0});
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Three names and a null call leave a single log line, that of the first zone.
  EXPECT_EQ(r.output, "[host] time: device location Europe/Berlin\n");
}

// The last case reaches for an SDK function that this test program does not contain, so the failed
// lookup ends it.
const FatalCase kTimeFatals[] = {
    {"NullCalendar", [] { call(ov_sym::time_ToPosixTimeFromUtc, {0}); },
     "FATAL: vz::time::ToPosixTimeFromUtc: null calendar time"},
    {"NullSnapshot", [] { call(ov_sym::time_UserDifference, {0, 0}); },
     "FATAL: vz::time::CalculateStandardUserSystemClockDifferenceByUser: null snapshot"},
    {"TaskWithoutTheSdk",
     [] { call(ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_StartTask, {0x1000}); },
     "FATAL: time: SDK function _ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask14GetFinishEventEv not found"},
};

class TimeFatal : public FatalCases {};
TEST_P(TimeFatal, EndsTheProgram) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Time, TimeFatal, ::testing::ValuesIn(kTimeFatals), fatal_case_name);

}  // namespace
