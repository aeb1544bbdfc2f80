// Memory shutdown: the diagnostics forget every note, watch entry and count (their settings stay).
#include <cstdlib>

#include "gfx/vk/mem/shadow/diag/diag_int.h"

void diag_reset(void) {
  plat_mutex_lock(&race_lock);
  free(race.notes);
  free(race.tmp);
  race = RaceState{};
  plat_mutex_unlock(&race_lock);
  plat_mutex_lock(&lost_lock);
  free(lost.watch);
  lost = LostState{};
  plat_mutex_unlock(&lost_lock);
}
