// The time service: the host clock (or the fixed seeded time), calendar conversions, clock
// snapshots as plain records, the device's zone name, and a clock correction that is done at
// once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/hack/hack.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_time.h"
#include "sdk/ov/ov_time_int.h"

namespace {

constexpr u64 kTimeError = 0x74;             // null argument or conversion failure
constexpr u64 kOtherClockSource = 0x18074;  // snapshots of different clock sources
constexpr i64 kNsPerSecond = 1000000000;
constexpr size_t kLocationBytes = 36;

// SteadyClockTimePoint and SystemClockContext as the SDK lays them out.
struct SteadyPoint {
  i64 value;  // seconds
  u8 source[16];
};
// Offsets of two contexts compare only when their point.source bytes match, which
// time_UserDifference checks first.
struct ClockContext {
  i64 offset;
  SteadyPoint point;
};
// ClockSnapshot (208 bytes).
struct ClockSnapshot {
  ClockContext user, network;
  i64 user_time, network_time;
  CalendarTime user_calendar, network_calendar;
  CalendarInfo user_info, network_info;
  SteadyPoint steady;
  char location[kLocationBytes];
  u8 automatic_correction, type, pad[2];
};
// The handlers read and clear the game's memory through this struct, so its size and offsets must
// not move. Up to steady: two contexts 64, two times 16, two calendars 16, two infos 48, together
// 144.
static_assert(sizeof(ClockSnapshot) == 208);
static_assert(offsetof(ClockSnapshot, steady) == 144);

// A flag, not a count: one Finalize undoes any number of Initialize calls.
std::atomic<int> time_ready{0};
// Shared by time_Initialize and time_ToCalendarTime, so read_zone runs once, whichever comes
// first.
PlatOnce source_once;
std::atomic<int> location_logged{0};

void read_zone(void *) { (void)plat_tz_west(); }

// A difference of whole seconds in nanoseconds; saturated where a hostile record would overflow.
i64 span_ns(i64 from, i64 to) {
  i64 d, ns;
  // The subtraction overflows only when the signs differ, so comparing the two inputs tells which
  // end to saturate to.
  if (__builtin_sub_overflow(to, from, &d)) return to > from ? INT64_MAX : INT64_MIN;
  // Nanoseconds in an i64 reach about 292 years: a difference of 9223372036 seconds still fits,
  // one second more saturates.
  if (__builtin_mul_overflow(d, kNsPerSecond, &ns)) return d > 0 ? INT64_MAX : INT64_MIN;
  return ns;
}

void time_Initialize(Cpu *c) {
  plat_once(&source_once, read_zone, nullptr);
  time_ready.store(1, std::memory_order_release);
  ret_x(c, 0);
}

void time_Finalize(Cpu *c) {
  time_ready.store(0, std::memory_order_release);
  ret_x(c, 0);
}

void time_IsInitialized(Cpu *c) { ret_x(c, (u64)time_ready.load(std::memory_order_acquire)); }

// Serves both the user and the network clock, so the two agree. A seeded time takes precedence
// over the host clock, whose nanoseconds are cut to whole seconds.
void time_GetCurrentTime(Cpu *c) {
  i64 *out = arg_p<i64>(c, 0);
  if (!out) {
    ret_x(c, kTimeError);
    return;
  }
  u64 seeded;
  *out = seed_time(&seeded) ? (i64)seeded : (i64)(plat_unix_time_ns() / (u64)kNsPerSecond);
  ret_x(c, 0);
}

void time_IsAccuracySufficient(Cpu *c) { ret_x(c, 1); }

void time_ToCalendarTime(Cpu *c) {
  CalendarTime *out = arg_p<CalendarTime>(c, 0);
  CalendarInfo *info = arg_p<CalendarInfo>(c, 1);
  const i64 *t = arg_p<const i64>(c, 2);
  if (!out || !t) {
    ret_x(c, kTimeError);
    return;
  }
  // Repeated here so that a conversion made before time_Initialize also finds the zone read.
  plat_once(&source_once, read_zone, nullptr);
  ret_x(c, time_local_calendar(*t, out, info) ? 0 : kTimeError);
}

// The 8-byte record travels back packed in the result register, which leaves no way to report an
// error; a null time converts as 0, the start of 1970.
void time_ToCalendarTimeInUtc(Cpu *c) {
  const i64 *t = arg_p<const i64>(c, 0);
  CalendarTime cal = time_utc_calendar(t ? *t : 0);
  u64 packed;
  memcpy(&packed, &cal, sizeof packed);
  ret_x(c, packed);
}

void time_ToPosixTimeFromUtc(Cpu *c) {
  const CalendarTime *cal = arg_p<const CalendarTime>(c, 0);
  // The result register carries the seconds themselves, so an error code would pass for a time;
  // null stops the program instead.
  if (!cal) rt_fatal("vz::time::ToPosixTimeFromUtc: null calendar time");
  ret_x(c, (u64)time_posix_from_utc(*cal));
}

// Clears the whole record, sources included, so two freshly constructed snapshots count as the
// same clock source and their span is 0.
void time_ClockSnapshot_C1(Cpu *c) {
  if (void *s = arg_p(c, 0)) memset(s, 0, sizeof(ClockSnapshot));
}

void time_CalculateSpanBetween(Cpu *c) {
  i64 *out = arg_p<i64>(c, 0);
  const ClockSnapshot *a = arg_p<const ClockSnapshot>(c, 1), *b = arg_p<const ClockSnapshot>(c, 2);
  if (!out || !a || !b) {
    ret_x(c, kTimeError);
    return;
  }
  // Steady values from different sources have no common origin. On a mismatch *out is left
  // untouched; otherwise the span is positive when b is the later snapshot.
  if (memcmp(a->steady.source, b->steady.source, sizeof a->steady.source) != 0) {
    ret_x(c, kOtherClockSource);
    return;
  }
  *out = span_ns(a->steady.value, b->steady.value);
  ret_x(c, 0);
}

void time_UserDifference(Cpu *c) {
  const ClockSnapshot *a = arg_p<const ClockSnapshot>(c, 0), *b = arg_p<const ClockSnapshot>(c, 1);
  if (!a || !b) rt_fatal("vz::time::CalculateStandardUserSystemClockDifferenceByUser: null snapshot");
  bool same = memcmp(a->user.point.source, b->user.point.source, sizeof a->user.point.source) == 0;
  // Subtracts a's offset from b's: 100 and 160 seconds give 60000000000 ns. Differing sources give
  // 0, which the caller cannot tell from an unchanged clock.
  ret_x(c, same ? (u64)span_ns(a->user.offset, b->user.offset) : 0);
}

void time_GetDeviceLocationName(Cpu *c) {
  char *out = arg_p<char>(c, 0);
  if (!out) return;
  char zone[kLocationBytes];
  if (!plat_time_zone(zone, sizeof zone) || !zone[0]) strcpy(zone, "UTC");
  // The caller's buffer must hold all 36 bytes. Clearing it first and copying at most 35 keeps the
  // name terminated, with zeros after it.
  memset(out, 0, kLocationBytes);
  memcpy(out, zone, strnlen(zone, kLocationBytes - 1));
  // The exchange returns the old value, so only one caller writes the line even when threads race.
  if (!location_logged.exchange(1, std::memory_order_relaxed)) rt_log("time: device location %s", zone);
}

// Reports success and writes nothing else; it stands in for LoadTimeZoneRule and for the task's
// GetResult.
void time_zero(Cpu *c) { ret_x(c, 0); }

// One of the game's own SDK functions, looked up once.
u64 sdk_function(std::atomic<u64> &slot, const char *name) {
  // Zero means not looked up yet. Threads that miss together each do the lookup and store what
  // they found, so no lock is needed.
  u64 a = slot.load(std::memory_order_acquire);
  if (!a) {
    a = ldr_symbol(name);
    if (!a) rt_fatal("time: SDK function %s not found", name);
    slot.store(a, std::memory_order_release);
  }
  return a;
}

// Each slot belongs to one function name; sharing one would hand back the address found for the
// other.
std::atomic<u64> finish_event_fn{0}, signal_event_fn{0};

// There is no network clock to correct: the task finishes as it starts.
void time_StartTask(Cpu *c) {
  u64 self = arg_x(c, 0);
  u64 get = sdk_function(finish_event_fn, "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask14GetFinishEventEv");
  u64 signal = sdk_function(signal_event_fn, "_ZN2vz2os17SignalSystemEventEPNS0_15SystemEventTypeE");
  // The task's own getter supplies the event, which is signalled before StartTask returns, so a
  // wait on it need not depend on a worker thread. The result is set last, after both calls on
  // this Cpu.
  u64 event = rt_call(c, get, 1, self);
  rt_call(c, signal, 1, event);
  ret_x(c, 0);
}

}  // namespace

HOST_OVERRIDE(ov_sym::time_Initialize, time_Initialize);
HOST_OVERRIDE(ov_sym::time_Finalize, time_Finalize);
HOST_OVERRIDE(ov_sym::time_IsInitialized, time_IsInitialized);
HOST_OVERRIDE(ov_sym::time_UserClock_GetCurrentTime, time_GetCurrentTime);
HOST_OVERRIDE(ov_sym::time_NetworkClock_GetCurrentTime, time_GetCurrentTime);
HOST_OVERRIDE(ov_sym::time_StandardNetworkSystemClock_IsAccuracySufficient, time_IsAccuracySufficient);
HOST_OVERRIDE(ov_sym::time_ToCalendarTime, time_ToCalendarTime);
HOST_OVERRIDE(ov_sym::time_ToCalendarTimeInUtc, time_ToCalendarTimeInUtc);
HOST_OVERRIDE(ov_sym::time_ToPosixTimeFromUtc, time_ToPosixTimeFromUtc);
HOST_OVERRIDE(ov_sym::time_ClockSnapshot_C1, time_ClockSnapshot_C1);
HOST_OVERRIDE(ov_sym::time_CalculateSpanBetween, time_CalculateSpanBetween);
HOST_OVERRIDE(ov_sym::time_UserDifference, time_UserDifference);
HOST_OVERRIDE(ov_sym::time_GetDeviceLocationName, time_GetDeviceLocationName);
HOST_OVERRIDE(ov_sym::time_LoadTimeZoneRule, time_zero);
HOST_OVERRIDE(ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_StartTask, time_StartTask);
HOST_OVERRIDE(ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_GetResult, time_zero);

// Leaves source_once and the function slots as they are, so the next Initialize does not run
// read_zone again.
void time_test_reset(void) {
  time_ready.store(0);
  location_logged.store(0);
}
