// The settings of specialisation, read once: the mode with its variant limit, and the census
// file.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/pick/pick_int.h"

SpecState g_spec;

namespace {

// KZV_SPEC_MAX as a whole base-10 count; the default when unset, empty or not a count.
u32 read_max() {
  const char *v = cfg_get("KZV_SPEC_MAX");
  if (!v || !*v) return SPEC_DEFAULT_MAX;
  char *end = nullptr;
  unsigned long long x = strtoull(v, &end, 10);
  // strtoull skips leading blanks and accepts a sign, hence the test for a leading digit. *end
  // rejects "12x", and overflow yields a value beyond the 32-bit limit. "0" is accepted, and
  // decide then makes no variants.
  if (*v < '0' || *v > '9' || *end || x > 0xFFFFFFFFull) {
    rt_log("vk_spec: KZV_SPEC_MAX=%s is not a count; up to %u variants", v, (unsigned)SPEC_DEFAULT_MAX);
    return SPEC_DEFAULT_MAX;
  }
  return (u32)x;
}

}  // namespace

int spec_mode_locked(void) {
  int m = g_spec.mode.load(std::memory_order_relaxed);
  // The knob is stored plus one so that 0 can mean unread: off is kept as 1, alternating as 3.
  if (m) return m - 1;
  int knob = rt_knob("SPEC", "0");
  g_spec.max = read_max();
  if (knob) rt_log("vk_spec: KZV_SPEC=%s: up to %u specialized variants", knob == 2 ? "ab" : "1", g_spec.max);
  g_spec.mode.store(knob + 1, std::memory_order_release);
  return knob;
}

int spec_census_locked(void) {
  int c = g_spec.census.load(std::memory_order_relaxed);
  if (c >= 0) return c;
  const char *v = cfg_get("KZV_CB_CENSUS");
  c = v && *v && strcmp(v, "0") != 0;
  // The terminator needs a byte too, so 511 characters is the longest path that strcpy below may
  // copy.
  if (c && strlen(v) >= sizeof g_spec.path) {
    rt_log("vk_spec: KZV_CB_CENSUS: the path is longer than %u bytes; no census", (unsigned)sizeof g_spec.path - 1);
    c = 0;
  }
  if (c) {
    strcpy(g_spec.path, v);
    rt_log("vk_spec: KZV_CB_CENSUS: constant words per shader to %s every 120 presents", g_spec.path);
  }
  g_spec.census.store(c, std::memory_order_release);
  return c;
}

int vk_spec_mode(void) {
  // Once the mode is settled this answers without the lock. Threads that both find 0 take the lock
  // in turn, and the second gets the stored value from spec_mode_locked, so the knob is read once.
  int m = g_spec.mode.load(std::memory_order_acquire);
  if (m) return m - 1;
  plat_mutex_lock(&g_spec.lock);
  m = spec_mode_locked();
  plat_mutex_unlock(&g_spec.lock);
  return m;
}

int vk_spec_census_on(void) {
  int c = g_spec.census.load(std::memory_order_acquire);
  if (c >= 0) return c;
  plat_mutex_lock(&g_spec.lock);
  c = spec_census_locked();
  plat_mutex_unlock(&g_spec.lock);
  return c;
}
