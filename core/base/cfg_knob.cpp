// On/off knobs that can alternate in timed A/B blocks, so that a change can be measured
// against the same run without it.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg_internal.h"
#include "core/base/cfg_world.h"
#include "core/base/host.h"

namespace {

std::atomic<i64> ab_block_us{-1};  // -1 until first use
std::atomic<int> ab_invert{0};
std::atomic<CfgWorldClockFn> world_clock{nullptr};

i64 world_us() {
  CfgWorldClockFn fn = world_clock.load(std::memory_order_acquire);
  return fn ? fn() : -1;
}

}  // namespace

// Returns 0 for off, 2 for alternating and 1 for on; an unset or empty setting takes def, and any
// other text, even an empty def, is on.
int rt_knob(const char *name, const char *def) {
  char key[CFG_KEY_MAX + 5];
  snprintf(key, sizeof key, "KZV_%.63s", name ? name : "");
  const char *v = cfg_get(key);
  if (!v || !*v) v = def ? def : "";
  if (strcmp(v, "0") == 0) return 0;
  if (strcmp(v, "ab") == 0) return 2;
  return 1;
}

// With 10 s blocks, world time 25 s gives phase 2 and result 1, while 35 s gives phase 3 and 0; a
// negative time gives 0 even when inverted.
int cfg_ab_block(i64 world_us, i64 block_us, int invert) {
  if (block_us <= 0 || world_us < 0) return 0;
  i64 phase = (world_us / block_us) % 4;
  int b = phase == 1 || phase == 2;  // A B B A
  return invert ? !b : b;
}

int rt_ab(void) {
  i64 block = ab_block_us.load(std::memory_order_acquire);
  if (block < 0) {
    const char *secs = cfg_get("KZV_AB");
    double s = secs && *secs ? strtod(secs, nullptr) : 0;
    // The cap keeps the product within i64; under one microsecond truncates to 0, meaning no
    // blocks.
    block = s > 0 ? (i64)(std::fmin(s, 1e12) * 1000000.0) : 0;  // NaN compares false
    const char *inv = cfg_get("KZV_AB_INVERT");
    int invert = inv && *inv && strcmp(inv, "0") != 0;
    if (block > 0 && invert) rt_log("perf: A/B blocks in the order B A A B (KZV_AB_INVERT)");
    ab_invert.store(invert);
    // Stored after ab_invert, with release, so a thread that loads a non-negative length also sees
    // the order; later setting changes are not picked up.
    ab_block_us.store(block, std::memory_order_release);
  }
  if (block == 0) return 0;
  return cfg_ab_block(world_us(), block, ab_invert.load());
}

i64 cfg_world_us(void) { return world_us(); }

void cfg_set_world_clock(CfgWorldClockFn fn) { world_clock.store(fn, std::memory_order_release); }
