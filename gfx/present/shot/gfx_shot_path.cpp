// Which screenshot a present takes: a single shot asked for, else the next of a series, named
// after the present counter so a series sorts in the order it was taken.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"

namespace {

// A cut path would write somewhere the caller never named: refused instead.
bool fits(const char *what, const char *s, size_t cap) {
  const size_t len = s ? strlen(s) : 0;
  if (len >= cap) {
    rt_log("gfx: %s not taken: %zu characters, at most %zu", what, len, cap - 1);
    return false;
  }
  return true;
}

}  // namespace

void vk_present_screen_shot(const char *path) {
  if (!path || !path[0] || !fits("screenshot path", path, sizeof g_shot.screen_path)) return;
  plat_rmutex_lock(&g_pl);
  memcpy(g_shot.screen_path, path, strlen(path) + 1);
  g_screen_on = 1;
  plat_rmutex_unlock(&g_pl);
}

void vk_present_screen_series(const char *folder, int n) {
  if (!folder || !folder[0] || !fits("screenshot folder", folder, sizeof g_shot.series_dir)) return;
  plat_rmutex_lock(&g_pl);
  memcpy(g_shot.series_dir, folder, strlen(folder) + 1);
  g_series_left = n > 0 ? n : 0;
  plat_rmutex_unlock(&g_pl);
}

bool gfx_shot_take_path(u64 present_no, char *path, size_t n) {
  if (g_screen_on.exchange(0)) {
    snprintf(path, n, "%s", g_shot.screen_path);
    return true;
  }
  i32 left = g_series_left.load();
  while (left > 0) {
    if (g_series_left.compare_exchange_weak(left, left - 1)) {
      snprintf(path, n, "%s/s%06llu.png", g_shot.series_dir, (unsigned long long)present_no);
      return true;
    }
  }
  return false;
}
