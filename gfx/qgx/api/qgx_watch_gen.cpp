// The generated-code watch: once the game builds its first shader stage at run time, the
// writable memory in the 32 MiB around that stage's code is made read-only, and every host write
// into it is reported. It starts once and is never re-armed: a page a write opened stays open.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096;
constexpr u64 kMiB = 0x100000;
constexpr u64 kHalf = 16 * kMiB;

}  // namespace

void qgx2_gen_watch_start(u64 code) {
  const char *v = cfg_get("KZV_GEN_WATCH");
  if (!v || atoi(v) == 0) return;
  Qgx2Watch &w = qgx2_watch;
  if (w.started.fetch_add(1) != 0) return;
  // Code near either end of the address space gets the part of the window that exists rather
  // than one that wraps around and watches nothing.
  u64 base = code & ~(kMiB - 1);
  u64 lo = base >= kHalf ? base - kHalf : 0;
  u64 hi = base <= ~0ull - kHalf ? base + kHalf : ~0ull & ~(kPage - 1);
  w.gw_lo.store(lo, std::memory_order_relaxed);
  w.gw_hi.store(hi, std::memory_order_release);
  plat_mem_watch_hook(write_watch_fault);
  unsigned long long pages = 0;
  for (u64 a = lo; a < hi;) {
    u64 end = hi;
    if (plat_mem_state(a, hi, &end) == PLAT_PROT_RW && end > a && plat_mem_protect(a, end - a, PLAT_PROT_READ))
      pages += (end - a) / kPage;
    a = end > a ? end : a + kPage;
  }
  rt_log("qgx2: gen watch over %#llx-%#llx: %llu pages read-only", (unsigned long long)lo, (unsigned long long)hi,
         pages);
}
