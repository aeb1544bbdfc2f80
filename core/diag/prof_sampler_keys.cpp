// The profiler's settings, read once at its start.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/prof_sampler_int.h"

namespace {

// Turns the KZV_PROFILE keys into a ProfCfg. prof_cfg_read clears the struct, gives up with 0 when
// the output path is missing or too long, then fills the fields key by key; a malformed number
// leaves its field at zero. The parsers number and seconds hand back where they stopped, so
// prof_frames_parse reads a pair by starting the second call one past the dash.
bool set(const char *key) {
  const char *v = cfg_get(key);
  return v && *v;
}

// A whole decimal number without sign or spaces at s, up to the end or stop; 0 when there is
// none or it does not fit.
int number(const char *s, char stop, u64 *out, const char **end) {
  if (*s < '0' || *s > '9') return 0;
  u64 v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const u64 d = (u64)(*s - '0');
    // Tested before multiplying: v * 10 + d fits in 64 bits exactly when v is at most (max - d) /
    // 10.
    if (v > (~0ull - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (*s != stop) return 0;
  *out = v;
  *end = s;
  return 1;
}

// A non-negative finite decimal at s that ends at stop; 0 when there is none.
int seconds(const char *s, char stop, double *out, const char **end) {
  // Keeps out what strtod itself would take: leading spaces, signs, "inf" and "nan".
  if (!((*s >= '0' && *s <= '9') || *s == '.')) return 0;
  char *e;
  errno = 0;
  double v = strtod(s, &e);
  // The cap keeps the later conversion to microseconds in range: 9.0e12 s is 9.0e18, below the i64
  // limit of about 9.22e18.
  if (e == s || *e != stop || errno != 0 || !std::isfinite(v) || v < 0 || v > 9.0e12) return 0;
  *out = v;
  *end = e;
  return 1;
}

}  // namespace

int prof_frames_parse(const char *v, ProfCfg *c) {
  c->frames_set = c->world_set = 0;
  if (!v || !*v) return 0;
  const char *p;
  if (v[0] == 'w') {
    double lo, hi;
    if (!seconds(v + 1, '-', &lo, &p) || !seconds(p + 1, 0, &hi, &p) || !(lo < hi)) return 0;
    c->world_lo = (i64)(lo * 1e6);
    c->world_hi = (i64)(hi * 1e6);
    // Bounds that differ by less than a microsecond can truncate to the same value; such a window
    // is empty and is refused.
    c->world_set = c->world_lo < c->world_hi;
    return c->world_set;
  }
  u64 lo, hi;
  if (!number(v, '-', &lo, &p) || !number(p + 1, 0, &hi, &p) || lo >= hi) return 0;
  c->frame_lo = lo;
  c->frame_hi = hi;
  c->frames_set = 1;
  return 1;
}

int prof_cfg_read(ProfCfg *c) {
  memset(c, 0, sizeof *c);
  const char *out = cfg_get("KZV_PROFILE");
  if (!out || !*out) return 0;
  if (strlen(out) >= sizeof c->out_path) {
    rt_log("prof: KZV_PROFILE is too long a path");
    return 0;
  }
  strcpy(c->out_path, out);
  c->only_render = set("KZV_PROFILE_RENDER");
  // At most one of the three filters is set, render before main before replay: sample_all applies
  // each in turn, so two together would leave no thread.
  c->only_main = !c->only_render && set("KZV_PROFILE_MAIN");
  c->only_replay = !c->only_render && !c->only_main && set("KZV_PROFILE_REPLAY");
  c->only_roles = set("KZV_PROFILE_ROLES");
  const char *chains = cfg_get("KZV_PROFILE_CHAINS");
  c->chains = chains && *chains && strcmp(chains, "0") != 0;
  const char *p;
  u64 v;
  const char *slow = cfg_get("KZV_PROFILE_SLOW");
  // Below 2^40 ms the product stays near 1.1e18 at most, so it cannot overflow.
  if (slow && number(slow, 0, &v, &p) && v > 0 && v < (1ull << 40)) c->slow_ns = v * 1000000ull;
  const char *at = cfg_get("KZV_PROFILE_AT");
  if (at && number(at, 0, &v, &p)) c->write_at = v;
  if (c->only_render || c->only_main || c->only_replay || c->slow_ns) c->chains = 1;
  const char *frames = cfg_get("KZV_PROFILE_FRAMES");
  if (frames && *frames && !prof_frames_parse(frames, c))
    rt_log("prof: KZV_PROFILE_FRAMES=%s is not a window (first-last or wfirst-last, first below last); sampling "
           "throughout",
           frames);
  return 1;
}
