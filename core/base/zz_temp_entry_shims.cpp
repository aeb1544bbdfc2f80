// Interim stand-ins until the settings store, player profiles and clocks are in this tree.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/player.h"
#include "platform/platform.h"

// Supplies weak fallbacks that ordinary definitions of the same functions override at link time.
// Settings come straight from environment variables, and cfg_bool builds on cfg_get.
__attribute__((weak)) void cfg_init(void) {}
__attribute__((weak)) const char *cfg_get(const char *name) {
  const char *v = getenv(name);
  if (v) return v;
  if (!strcmp(name, "KZV_SHOW_LAUNCHER") || !strcmp(name, "KZV_TIMER_1MS")) return "1";
  return nullptr;
}
// Gives 0 just for the exact text "0"; a name without a value gives 1.
__attribute__((weak)) int cfg_bool(const char *name) {
  const char *v = cfg_get(name);
  return !(v && strcmp(v, "0") == 0);
}
__attribute__((weak)) const char *cfg_game_dir(void) {
  static char dir[2048];
  const char *g = getenv("KZV_GAME_DIR");
  if (g) return g;
  plat_exe_path(dir, sizeof dir);
  // Cutting at the last slash turns the executable's path into its folder.
  char *s = strrchr(dir, '/');
  if (s) *s = 0;
  return dir;
}
__attribute__((weak)) const char *player_active_dir(const char *base, char *out, size_t cap) {
  snprintf(out, cap, "%s", base ? base : "");
  return out;
}
