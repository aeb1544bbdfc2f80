// The overlay's mode: read from the settings when they change, cycled by F10 and both stick
// clicks, and saved at the next present after a cycle.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/menu.h"
#include "ui/menu/overlay/perf_overlay.h"
#include "ui/menu/overlay/perf_overlay_int.h"

namespace {
std::atomic<int> g_perf_save{0};
}  // namespace

int perf_mode_of(const char *v) {
  if (v && strcmp(v, "full") == 0) return 2;
  if (v && strcmp(v, "fps") == 0) return 1;
  return 0;
}

void menu_perf_cycle(void) {
  static const char *const kNext[] = {"fps", "full", "off"};
  cfg_set("KZV_PERF_OVERLAY", kNext[perf_mode_of(cfg_value("KZV_PERF_OVERLAY"))]);
  g_perf_save.store(1, std::memory_order_release);
}

int perf_take_save(void) { return g_perf_save.exchange(0, std::memory_order_acq_rel); }
