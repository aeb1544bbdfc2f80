// The live table from the KZV_BIND_<ACTION> settings, and the copy the menu edits.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "input/input_bind.h"
#include "input/input_bind_int.h"

namespace {

u32 binds_seen GUARDED_BY(input_lock) = ~0u;
// The 24 values last applied, each whole: a joined text of bounded size would let a long value
// hide a change to the values after it.
std::string binds_applied[INPUT_ACTION_COUNT] GUARDED_BY(input_lock);

void setting_name(int action, char *out, size_t n) {
  snprintf(out, n, "KZV_BIND_%s", input_action_name(action));
}

}  // namespace

void input_map_configure(void) {
  input_map_reset_locked();
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    char name[32];
    setting_name(a, name, sizeof name);
    const char *v = cfg_get(name);
    if (!v || !*v) continue;
    if (input_map_bind_into(&input_map, input_action_name(a), v)) {
      char shown[320];
      input_bind_log("input: %s = %s", name + 4, input_bind_shown(v, shown, sizeof shown));
    }
  }
}

void binds_refresh(void) {
  u32 v = cfg_version();
  if (v == binds_seen) return;
  binds_seen = v;
  bool changed = false;
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    char name[32];
    setting_name(a, name, sizeof name);
    const char *val = cfg_get(name);
    if (!val) val = "";
    if (binds_applied[a] != val) {
      binds_applied[a] = val;
      changed = true;
    }
  }
  if (changed) input_map_configure();
}

void binds_test_forget(void) {
  plat_mutex_lock(&input_lock);
  binds_seen = ~0u;
  for (std::string &s : binds_applied) s.clear();
  plat_mutex_unlock(&input_lock);
}

void input_map_snapshot(InputMap *m) {
  plat_mutex_lock(&input_lock);
  if (input_start_locked() > 0) binds_refresh();
  *m = input_map;
  plat_mutex_unlock(&input_lock);
}
