// --probe-services: the local account and player names, the clocks and calendar conversions, the
// shared-font load state.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/base/host.h"
#include "core/base/player.h"
#include "probes/ov_probe_int.h"
#include "sdk/ov/ov_account.h"

namespace ovp {

namespace {

// ClockSnapshot (208 bytes): the user clock's offset at 0 and its source id at 16, the steady
// clock's seconds at 144 and its source id at 152.
constexpr u64 SNAP_SIZE = 208, SNAP_USER_OFFSET = 0, SNAP_STEADY_VALUE = 144, SNAP_STEADY_SOURCE = 152;

// Exactly 8 bytes, so a whole record fits the single register value that ToCalendarTimeInUtc
// returns.
struct Calendar {
  int16_t year;
  int8_t month, day, hour, minute, second, pad;
};
static_assert(sizeof(Calendar) == 8, "the SDK's 8-byte calendar record");

// The zone name may fill all 8 bytes without a terminator, so it must not be printed directly.
// utc_offset is in seconds.
struct CalendarInfo {
  i32 day_of_week, day_of_year;
  char name[8];
  u8 dst, pad[3];
  i32 utc_offset;
};
static_assert(sizeof(CalendarInfo) == 24, "the SDK's 24-byte calendar information");

// Reinterprets the returned register bytes as the record; the year sits in the low 16 bits.
Calendar unpack(u64 v) {
  Calendar c;
  memcpy(&c, &v, 8);
  return c;
}

// Days from 1970-01-01 to a Gregorian date, worked out apart from the services so it can check
// them. Years are counted from March, which puts the leap day last. For 2000-02-29, y becomes
// 1999, era 4, yoe 399, doy 365 and doe 146096, giving 4 * 146097 + 146096 - 719468 = 11016.
i64 days_from_civil(i64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (i64)doe - 719468;
}

void cases_account_user() {
  u8 *handle = galloc(64);
  u64 *uid = galloc<u64>(16);
  call("account.Initialize");
  // Only the low byte of a bool result counts, hence the mask.
  check((call("account.TryOpenPreselectedUser", {ga(handle)}) & 0xff) == 1, "TryOpenPreselectedUser");
  u64 r = call("account.GetUserId", {ga(uid), ga(handle)});
  check((u32)r == 0 && (uid[0] | uid[1]), "GetUserId");
  u64 host[2];
  account_uid(host);
  check(uid[0] == host[0] && uid[1] == host[1], "GetUserId differs from account_uid");
  g_uid[0] = uid[0];
  g_uid[1] = uid[1];
  u8 *exists = galloc(8);
  // Preset to the opposite of the expected answer, here and before the second query, so a call
  // that writes nothing fails.
  exists[0] = 0;
  r = call("account.GetUserExistence", {ga(exists), ga(uid)});
  check((u32)r == 0 && exists[0] == 1, "GetUserExistence");
  u64 *other = galloc<u64>(16);
  other[0] = 5;
  other[1] = 6;
  exists[0] = 1;
  r = call("account.GetUserExistence", {ga(exists), ga(other)});
  check((u32)r == 0 && exists[0] == 0, "GetUserExistence (other)");

  char out[PLAYER_NAME_CAP];
  // Expects outer spaces and the control byte to go and the rest to be cut to ten characters. The
  // literal is split because the hex escape would otherwise swallow the letters c to f.
  player_name_clean("  Ab\x01" "cdefghijklm  ", out);
  check(strcmp(out, "Abcdefghij") == 0, "player_name_clean: '%s'", out);
  // Twelve characters of 3 bytes each: the limit counts characters, so ten remain, which is 30
  // bytes.
  player_name_clean("ペルコブラニクペルコブラ", out);
  check(strlen(out) == 30, "player_name_clean on 3-byte characters: %zu bytes", strlen(out));
  player_name_clean(" \x80\xff ", out);
  check(out[0] == 0, "player_name_clean of nothing usable: '%s'", out);

  char *nick = galloc<char>(64);
  r = call("account.GetNickname", {ga(nick), ga(handle)});
  char want[PLAYER_NAME_CAP];
  player_name(rt_config()->profile, want);
  check((u32)r == 0 && strcmp(nick, want) == 0, "GetNickname: %s, not %s", nick, want);
  call("account.CloseUser", {ga(handle)});
  // Closing must make the handle unusable, so here an error is the passing result.
  check((u32)call("account.GetUserId", {ga(uid), ga(handle)}) != 0, "GetUserId on a closed handle");
}

void cases_time_clocks() {
  u64 r = call("time.Initialize");
  check((u32)r == 0 && (call("time.IsInitialized") & 0xff) == 1, "time initialize");
  i64 *user = galloc<i64>(8), *net = galloc<i64>(8);
  u64 ru = call("time.UserClock.GetCurrentTime", {ga(user)});
  u64 rn = call("time.NetworkClock.GetCurrentTime", {ga(net)});
  i64 host = (i64)::time(nullptr);
  // Allows 2 s either way, as the host clock is read after both service calls.
  auto near = [&](i64 t) { return t - host <= 2 && host - t <= 2; };
  check((u32)ru == 0 && (u32)rn == 0 && near(*user) && near(*net), "system clocks %lld/%lld vs %lld",
        (long long)*user, (long long)*net, (long long)host);

  // Covers the epoch, the last second of its day, a leap day, times before 1970 and the ends of
  // the years 1 to 9999.
  const i64 kTimes[] = {0, 86399, 951782400, 1700000000, 4102444800, -31536000, -62135596800, 253402300799};
  i64 *t = galloc<i64>(8);
  Calendar *cal = galloc<Calendar>(8);
  int bad = 0;
  for (i64 v : kTimes) {
    *t = v;
    u64 packed = call("time.ToCalendarTimeInUtc", {ga(t)});
    // The record is copied into guest memory because the reverse call takes its address.
    memcpy(cal, &packed, 8);
    bad += (i64)call("time.ToPosixTimeFromUtc", {ga(cal)}) != v;
  }
  const int n = (int)(sizeof kTimes / sizeof kTimes[0]);
  check(bad == 0, "%d of %d UTC round trips failed", bad, n);
  *t = 951782400;
  Calendar leap = unpack(call("time.ToCalendarTimeInUtc", {ga(t)}));
  check(leap.year == 2000 && leap.month == 2 && leap.day == 29 && leap.hour == 0 && leap.minute == 0 &&
            leap.second == 0,
        "951782400 is %d-%d-%d", leap.year, leap.month, leap.day);
  *cal = {2023, 13, 1, 0, 0, 0, 0};
  // Month 13 of 2023 must roll over into January 2024.
  check((i64)call("time.ToPosixTimeFromUtc", {ga(cal)}) == 1704067200, "ToPosixTimeFromUtc does not carry month 13");

  CalendarInfo *info = galloc<CalendarInfo>(24);
  *t = 1700000000;
  r = call("time.ToCalendarTime", {ga(cal), ga(info), ga(t)});
  check((u32)r == 0, "ToCalendarTime");
  Calendar local = *cal;
  // Reading the local fields as if they were UTC shifts the time by the zone offset. With an
  // offset of 3600, back would be 1700003600, so the difference must equal utc_offset.
  i64 back = (i64)call("time.ToPosixTimeFromUtc", {ga(cal)});
  i64 days = days_from_civil(local.year, (unsigned)local.month, (unsigned)local.day);
  // Day 0 was a Thursday, hence the 4 with Sunday as 0. The second modulo keeps the result in 0 to
  // 6 for negative days.
  int dow = (int)(((days + 4) % 7 + 7) % 7);
  check(back - 1700000000 == info->utc_offset && info->day_of_week == dow,
        "local calendar time does not round trip (offset %d, day of week %d)", info->utc_offset, info->day_of_week);
  char zone[9];
  memcpy(zone, info->name, 8);
  zone[8] = 0;
  // Saved for the final printf, because the calls below are handed the same info record.
  const i32 offset = info->utc_offset;
  *t = -1;
  // The local conversion must refuse negative times, although the UTC one above has to accept
  // them.
  check((u32)call("time.ToCalendarTime", {ga(cal), ga(info), ga(t)}) != 0, "ToCalendarTime of an invalid time succeeded");
  *t = 32535216000;
  check((u32)call("time.ToCalendarTime", {ga(cal), ga(info), ga(t)}) != 0,
        "ToCalendarTime after year 3000 succeeded");

  u8 *snap = galloc(SNAP_SIZE);
  // Filled with a non-zero pattern so that the constructor's clearing can be seen.
  memset(snap, 0xAA, SNAP_SIZE);
  call("time.ClockSnapshot.C1", {ga(snap)});
  bool cleared = true;
  for (u64 i = 0; i < SNAP_SIZE; ++i) cleared = cleared && snap[i] == 0;
  check(cleared, "ClockSnapshot() did not clear the snapshot");
  u8 *a = galloc(SNAP_SIZE), *b = galloc(SNAP_SIZE);
  i64 v;
  // The two clocks differ by different amounts, so mixing them up shows: the user offsets are 3 s
  // apart and the steady values 5 s. Results are in nanoseconds, 3000000000 and 5000000000.
  v = 10, memcpy(a + SNAP_USER_OFFSET, &v, 8);
  v = 13, memcpy(b + SNAP_USER_OFFSET, &v, 8);
  v = 100, memcpy(a + SNAP_STEADY_VALUE, &v, 8);
  v = 105, memcpy(b + SNAP_STEADY_VALUE, &v, 8);
  i64 *span = galloc<i64>(8);
  r = call("time.CalculateSpanBetween", {ga(span), ga(a), ga(b)});
  check((u32)r == 0 && *span == 5000000000, "span between snapshots");
  check((i64)call("time.UserDifference", {ga(a), ga(b)}) == 3000000000, "user clock difference");
  // Flipping one bit of b's steady source id makes the two readings incomparable, so the span call
  // must return this error code.
  b[SNAP_STEADY_SOURCE] ^= 1;
  check((u32)call("time.CalculateSpanBetween", {ga(span), ga(a), ga(b)}) == 0x18074, "span across sources");
  r = call("time.Finalize");
  check((u32)r == 0 && (call("time.IsInitialized") & 0xff) == 0, "time finalize");
  printf("time: ToCalendarTimeInUtc/ToPosixTimeFromUtc round trip %d values %s; local %04d-%02d-%02d %02d:%02d zone %s "
         "offset %+d s\n",
         n, bad ? "FAILED" : "ok", local.year, local.month, local.day, local.hour, local.minute, zone, offset);
}

}  // namespace

void cases_account(void) { cases_account_user(); }

void cases_time(void) {
  cases_time_clocks();
  check((u32)call("pl.GetSharedFontLoadState", {0}) == 1, "shared font load state");
}

}  // namespace ovp
