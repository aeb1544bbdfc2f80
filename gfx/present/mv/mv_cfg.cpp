// The motion-vector settings: read once, at the first present, and whether the captures are on.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "platform/plat_proc.h"

// Filled once by mv_settings_once before vk_mv_armed is published; readers load vk_mv_armed with
// acquire first.
MvCfg g_mvcfg;
std::atomic<int> mv_jitter_on{0};

namespace {

// An integer (strtol rules, the whole text); 0 when absent or not a number.
int env_int(const char *name, int *out) {
  char buf[64];
  if (!plat_getenv(name, buf, sizeof buf) || !buf[0]) return 0;
  char *end = nullptr;
  long v = strtol(buf, &end, 10);
  if (end == buf) return 0;
  *out = (int)v;
  return 1;
}

}  // namespace

// Accepts exactly one digit from 0 to 6; "12", "7" or an empty text give 0, which turns the view
// off.
int mv_parse_debug(const char *s) {
  if (!s || !s[0] || s[1] || s[0] < '0' || s[0] > '6') return 0;
  return s[0] - '0';
}

// "100-200:10" gives 100, 200 and 10. On failure the outputs are left alone, so a zeroed step
// keeps shots off.
int mv_parse_shot(const char *s, u64 *lo, u64 *hi, u64 *step) {
  unsigned long long a = 0, b = 0, c = 0;
  if (!s || sscanf(s, "%llu-%llu:%llu", &a, &b, &c) != 3 || c == 0) return 0;
  *lo = a, *hi = b, *step = c;
  return 1;
}

// With 100-200:10 the frames 100, 110 and so on up to 200 are due. Testing step first avoids a
// modulo by zero.
int mv_shot_due(u64 f, u64 lo, u64 hi, u64 step) { return step && f >= lo && f <= hi && (f - lo) % step == 0; }

void mv_settings_once(void) {
  // A negative value means the settings are still to be read.
  if (vk_mv_armed.load(std::memory_order_acquire) >= 0) return;
  MvCfg c{};
  char buf[512];
  if (plat_getenv("KZV_MV_DEBUG", buf, sizeof buf)) c.debug = mv_parse_debug(buf);
  const char *up = cfg_value("KZV_UPSCALER");
  c.dlss = up && strcmp(up, "dlss") == 0;
  env_int("KZV_MV_FLIPY", &c.flipy);
  env_int("KZV_MV_ZMODE", &c.zmode);
  if (plat_getenv("KZV_MV_SHOT", buf, sizeof buf)) mv_parse_shot(buf, &c.shot_lo, &c.shot_hi, &c.shot_step);
  if (plat_getenv("KZV_MV_SHOT_DIR", buf, sizeof buf)) snprintf(c.shot_dir, sizeof c.shot_dir, "%s", buf);
  int j = 0;
  // Without the variable, a value set earlier through vk_mv_set_jitter stays in force.
  if (env_int("KZV_MV_JITTER", &j)) mv_jitter_on.store(j > 0, std::memory_order_relaxed);
  g_mvcfg = c;
  const int armed = c.debug > 0 || c.dlss;
  if (armed)
    rt_log("mv: captures on, debug view %d (flip y %d, depth %s), jitter %s", c.debug, c.flipy,
           c.zmode ? "[0,1]" : "[-1,1]", mv_jitter_on.load(std::memory_order_relaxed) ? "on" : "off");
  // The release store comes last, so a thread that sees the new value also sees the finished
  // g_mvcfg.
  vk_mv_armed.store(armed, std::memory_order_release);
}

void vk_mv_set_jitter(int on) { mv_jitter_on.store(on != 0, std::memory_order_relaxed); }
