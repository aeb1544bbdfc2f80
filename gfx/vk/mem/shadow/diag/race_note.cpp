// Race copies: the setting, and the shadow ranges each recorded submission reads.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"

PlatMutex race_lock;
RaceState race;
std::atomic<int> race_on;

namespace {

std::atomic<int> race_read;

int set_on(const char *name) {
  const char *v = cfg_get(name);
  return v && v[0] && strcmp(v, "0") != 0;
}

}  // namespace

int race_level(void) {
  if (race_read.load()) return race_on.load();
  int level = 0;
  if (set_on("KZV_SHADOW_RACE")) {
    level = 1;
  } else if (set_on("KZV_FENCE_EARLY")) {
    // The guard setting decides whether the early fences are covered by waiting here.
    const char *g = cfg_get("KZV_FENCE_EARLY_GUARD");
    level = g ? (atoi(g) == 2 ? 2 : 0) : 2;
  }
  int unread = 0;
  if (!race_read.compare_exchange_strong(unread, 1)) return race_on.load();
  race_on.store(level);
  if (level == 1) rt_log("mem: shadow copies over ranges a running submission reads are logged (KZV_SHADOW_RACE)");
  if (level == 2)
    rt_log("mem: shadow copies over ranges a running submission reads wait for it while fences end early "
           "(KZV_FENCE_EARLY)");
  return level;
}

int race_notes_on(void) { return race_on.load(std::memory_order_relaxed) > 0; }

void race_note(PoolRec *r, u64 lo, u64 hi) {
  const u64 f = vk_hooks.exec_recording_fence();
  if (!f || lo >= hi) return;
  plat_mutex_lock(&race_lock);
  // A draw reads the same range many times: one of the last few notes usually covers it.
  const int from = race.nnotes > 8 ? race.nnotes - 8 : 0;
  for (int i = race.nnotes - 1; i >= from; i--) {
    const RNote &n = race.notes[i];
    if (n.fence == f && n.r == r && n.lo <= lo && hi <= n.hi) {
      plat_mutex_unlock(&race_lock);
      return;
    }
  }
  if (race.nnotes == race.cnotes) {
    const int c = race.cnotes ? race.cnotes * 2 : 64;
    RNote *p = (RNote *)realloc(race.notes, sizeof(RNote) * (size_t)c);
    if (!p) rt_fatal("vk: out of memory (KZV_SHADOW_RACE)");
    race.notes = p;
    race.cnotes = c;
  }
  race.notes[race.nnotes++] = RNote{r, lo, hi, f};
  plat_mutex_unlock(&race_lock);
}

void diag_test_reread(void) {
  race_read.store(0);
  race_on.store(0);
  watch_test_reread();
  lost_test_reread();
}
