// The debounced save: every change moves the due time to 400 ms later, so a value stepped with
// key repeat is written to kzv.ini once.
#include <atomic>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "ui/menu/rows/option_rows_int.h"

namespace {
std::atomic<uint64_t (*)(void)> g_clock{nullptr};
}

void opt_test_clock(uint64_t (*now_ns)(void)) { g_clock.store(now_ns); }

uint64_t opt_now_ns(void) {
  uint64_t (*fn)(void) = g_clock.load();
  return fn ? fn() : plat_now_ns();
}

void opt_save_soon(void) {
  uint64_t at = opt_now_ns() + (uint64_t)OPT_SAVE_DELAY_MS * 1000000u;
  g_opt.save_at = at ? at : 1;
}

int opt_save_tick(int force) {
  if (!g_opt.save_at) return 0;
  if (!force && opt_now_ns() < g_opt.save_at) return 1;
  g_opt.save_at = 0;
  if (!cfg_save() && !g_opt.save_logged) {
    g_opt.save_logged = true;
    rt_log("menu: could not write kzv.ini; the changed settings hold for this session");
  }
  return 0;
}
