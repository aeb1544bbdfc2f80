// Resetting every setting to its default. The mods' own records and the game folder are kept:
// the launcher needs the folder to find the game at the next start.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {
const char *const kKept[] = {"MODS", "MODS_ACK", "MODS_PLAYED", "GAME_DIR"};

bool kept(const char *key) {
  for (const char *k : kKept)
    if (strcmp(k, key) == 0) return true;
  return false;
}
}  // namespace

int tabs_reset_all(void) {
  const char *keys[128];
  int n = 0;
  for (int i = 0; n < 128; i++) {
    const CfgMeta *m = cfg_meta_at(i);
    if (!m) break;
    if (!kept(m->key)) keys[n++] = m->key;
  }
  const int cleared = cfg_reset(keys, n);
  opt_save_soon();
  rt_log("menu: reset %d settings to their defaults", cleared);
  return cleared;
}
