// The game's frame interval and how many pictures each game frame gets: plain arithmetic the
// present thread runs per picture, kept apart from the GPU work so that it can be driven by any clock.
#include <cstdlib>
#include <cstring>

#include "gfx/present/fg/vk_fg_int.h"

namespace {
constexpr u64 kGapNs = 100000000;  // pictures further apart than this follow a pause
constexpr u64 kMinNs = 4000000;
constexpr u64 kMaxNs = 50000000;
}  // namespace

int fg_clock_note(FgClock *c, u64 at) {
  int close = 0;
  if (c->last_at != 0 && at > c->last_at && at - c->last_at <= kGapNs) {
    u64 d = at - c->last_at;
    d = d < kMinNs ? kMinNs : d > kMaxNs ? kMaxNs : d;
    c->interval = c->interval == 0 ? d : (d + 7 * c->interval) / 8;
    close = 1;
  }
  c->last_at = at;
  return close;
}

int fg_multiplier(FgClock *c, const char *setting, double hz) {
  if (strcmp(setting, "auto") != 0) return atoi(setting);
  if (hz <= 0) {
    c->auto_m = 2;
    return 2;
  }
  // Refresh periods per game frame; the bands around each whole number keep the choice steady.
  const double x = hz * (double)c->interval / 1e9;
  int m = c->auto_m;
  if (m == 0)
    m = (int)x;
  else if (x < m - 0.05)
    m = (int)x;
  else if (x >= m + 1.1)
    m = (int)(x - 0.1);
  c->auto_m = m;
  return m;
}
