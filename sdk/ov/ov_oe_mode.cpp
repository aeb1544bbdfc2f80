// The operation mode the game is told: docked or handheld, chosen in the settings and fixed for
// the whole run (the console never reports a mode change).
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "sdk/ov/ov_oe.h"

namespace {

std::atomic<int> mode_cache{-1};  // -1 not read yet, 0 docked, 1 handheld

}  // namespace

int ov_handheld(void) {
  int m = mode_cache.load(std::memory_order_acquire);
  if (m >= 0) return m;
  const char *v = cfg_value("KZV_OPERATION_MODE");
  if (strcmp(v, "docked") == 0) m = 0;
  else if (strcmp(v, "handheld") == 0) m = 1;
  else rt_fatal("KZV_OPERATION_MODE must be docked or handheld, not '%s'", v);
  int expected = -1;
  if (mode_cache.compare_exchange_strong(expected, m, std::memory_order_acq_rel)) {
    rt_log("oe: operation mode reported to the game: %s",
           m ? "handheld (performance normal)" : "docked (performance boost)");
    return m;
  }
  return expected;
}
