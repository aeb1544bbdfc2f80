// The write watch: KZV_WRITE_WATCH ("address:length", both hexadecimal) names a range of memory
// that is made read-only after every present, so that the first write into each of its pages in
// each frame faults and is reported with the frame and the writing instruction.
#include <cstdio>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096;

// Reads the key once: 1 when the watch is on (its range set and the hook installed), else 0.
// A length of 0 or any other form leaves it off without a word, as does a range that runs past
// the end of the address space (its pages could not be named).
int decide(Qgx2Watch &w) {
  const char *v = cfg_get("KZV_WRITE_WATCH");
  unsigned long long a = 0, n = 0;
  if (!v || sscanf(v, "%llx:%llx", &a, &n) != 2 || n == 0 || a + n < a || a + n > ~0ull - (kPage - 1)) {
    w.state.store(0, std::memory_order_release);
    return 0;
  }
  w.ww_lo.store(a, std::memory_order_relaxed);
  w.ww_hi.store(a + n, std::memory_order_relaxed);
  w.state.store(1, std::memory_order_release);
  plat_mem_watch_hook(write_watch_fault);
  rt_log("qgx2: write watch over %#llx-%#llx", a, a + n);
  return 1;
}

}  // namespace

void qgx2_write_watch_arm(void) {
  Qgx2Watch &w = qgx2_watch;
  int s = w.state.load(std::memory_order_acquire);
  if (s == -1) {
    // Presents may come from several threads: one decides, the others skip this arm (the
    // decider protects the range itself).
    if (!w.state.compare_exchange_strong(s, -2, std::memory_order_acq_rel)) return;
    s = decide(w);
  }
  if (s != 1) return;
  u64 lo = w.ww_lo.load(std::memory_order_relaxed) & ~(kPage - 1);
  u64 hi = (w.ww_hi.load(std::memory_order_relaxed) + kPage - 1) & ~(kPage - 1);
  // A range that cannot be protected (not all committed, say) would otherwise report nothing
  // and look like a range nobody writes: say so once.
  if (!plat_mem_protect(lo, hi - lo, PLAT_PROT_READ) && w.ww_refused.fetch_add(1) == 0)
    rt_log("qgx2: write watch cannot make %#llx-%#llx read-only", (unsigned long long)lo, (unsigned long long)hi);
}
