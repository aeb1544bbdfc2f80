// What the controller services ask of their neighbours (the operation mode, the clock, the pads'
// motors), replaceable by tests, and their log.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_players.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_oe.h"

namespace {

u64 default_now(void) { return kern_now_ns(); }

// These pointers are never null, since the test setters put the default back when given null, so
// the wrappers below call what they load without a check.
std::atomic<int (*)(void)> handheld_fn{ov_handheld};
std::atomic<u64 (*)(void)> now_fn{default_now};
std::atomic<int (*)(int, uint16_t, uint16_t, uint32_t)> rumble_fn{input_rumble};

// The sink and its context change together, so they are one guarded pair.
PlatMutex sink_lock;
void (*sink)(const char *, void *) GUARDED_BY(sink_lock);
void *sink_ctx GUARDED_BY(sink_lock);

}  // namespace

// Folds any non-zero answer to 1, so callers see just 0 or 1.
int hid_handheld(void) { return handheld_fn.load(std::memory_order_acquire)() ? 1 : 0; }
u64 hid_now_ns(void) { return now_fn.load(std::memory_order_acquire)(); }
int hid_rumble(int player, uint16_t low, uint16_t high, uint32_t ms) {
  return rumble_fn.load(std::memory_order_acquire)(player, low, high, ms);
}

// The exchange hands the old 0 to a single caller even when threads race; storing 0 in the flag
// arms it again.
bool hid_first(std::atomic<int> &flag) { return flag.exchange(1, std::memory_order_acq_rel) == 0; }

void hid_log(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 511 characters plus the terminator.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Passed as an argument, so a percent sign in the finished text is not read as a format.
  rt_log("%s", line);
  plat_mutex_lock(&sink_lock);
  // Called under the lock, so once hid_test_log returns on another thread, the old sink is no
  // longer running and its context is free to go.
  if (sink) sink(line, sink_ctx);
  plat_mutex_unlock(&sink_lock);
}

void hid_test_handheld(int (*fn)(void)) { handheld_fn.store(fn ? fn : ov_handheld); }
void hid_test_clock(u64 (*fn)(void)) { now_fn.store(fn ? fn : default_now); }
void hid_test_rumble(int (*fn)(int, uint16_t, uint16_t, uint32_t)) {
  rumble_fn.store(fn ? fn : input_rumble);
}

void hid_test_log(void (*fn)(const char *, void *), void *ctx) {
  plat_mutex_lock(&sink_lock);
  sink = fn;
  sink_ctx = ctx;
  plat_mutex_unlock(&sink_lock);
}

void hid_test_reset(void) {
  hid_test_handheld(nullptr);
  hid_test_clock(nullptr);
  hid_test_rumble(nullptr);
  hid_map_test_reset();
  hid_state_test_reset();
  hid_six_test_reset();
  hid_vib_test_reset();
  hid_rumble_test_reset();
}

u32 hid_id_arg(Cpu *c, int i, const char *fn) {
  const void *p = arg_p(c, i);
  if (!p) rt_fatal("vz::hid::%s: null controller id", fn);
  u32 id;
  // Copied bytewise, so the game's pointer need not be aligned.
  memcpy(&id, p, sizeof id);
  return id;
}

u32 hid_handles_id_arg(Cpu *c, const char *fn) {
  u32 id = hid_id_arg(c, 2, fn);
  // Ids 0 to 7, 16 and 32 pass, while 8 ends the process. Id 16 passes here, yet hid_id_player
  // finds no player for it.
  if (id >= INPUT_MAX_PLAYERS && id != 16 && id != HID_ID_HANDHELD)
    rt_fatal("vz::hid::%s: invalid controller id %#x", fn, id);
  return id;
}

u32 hid_handle_arg(Cpu *c, int i, const char *fn) {
  const void *p = arg_p(c, i);
  if (!p) rt_fatal("vz::hid::detail::%s: null handle", fn);
  u32 h;
  memcpy(&h, p, sizeof h);
  // The fields are not checked here; 0x20103 would be device type 3, controller id 1, device index
  // 2.
  return h;
}
