// The freeze pass: idle candidate regions are made read-only, so that later queries can skip
// them until a write thaws them.
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

int freeze_pass(void) {
  if (freeze_idle <= 0) return wgen.nfcand;
  int tries = 0;
  while (wgen.nfcand > 0 && tries < WG_FREEZE_TRIES) {
    u64 r = wgen.fcand[--wgen.nfcand];
    // Written again since it became a candidate, or frozen already.
    if (ww_ep - wgen.reg_last[r] < (u32)freeze_idle || mem_frozen(r << 21)) continue;
    ++tries;
    if (!mem_freeze(r << 21)) {
      wgen.n_frz_refused++;  // thawed by the host too recently
      continue;
    }
    // Writes made before the freeze are stamped now, and the watch starts clean.
    query_stamp(r << 21, (r + 1) << 21, gen_next());
  }
  return wgen.nfcand;
}
