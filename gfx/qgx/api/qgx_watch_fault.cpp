// The write-fault hook of both watches. It runs inside the platform's fault handling, on
// whichever thread wrote: it takes no lock and allocates nothing, formats its report on the
// stack and writes it straight to standard error, since the log may be the very code that was
// interrupted.
#include "gfx/qgx/api/qgx_watch_int.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/plat_log.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096;

// Counts one report while below the limit; true when this one may be written. Checking first
// keeps the counter from ever wrapping back under the limit.
bool take_report(std::atomic<u32> &logged, u32 limit) {
  if (logged.load(std::memory_order_relaxed) >= limit) return false;
  return logged.fetch_add(1, std::memory_order_relaxed) < limit;
}

int reopen(u64 addr) { return plat_mem_protect(addr & ~(kPage - 1), kPage, PLAT_PROT_RW); }

}  // namespace

int write_watch_fault(u64 addr, u64 rip) {
  Qgx2Watch &w = qgx2_watch;
  if (w.state.load(std::memory_order_acquire) == 1) {
    u64 lo = w.ww_lo.load(std::memory_order_relaxed), hi = w.ww_hi.load(std::memory_order_relaxed);
    u64 lo_page = lo & ~(kPage - 1), hi_page = (hi + kPage - 1) & ~(kPage - 1);
    if (addr >= lo_page && addr < hi_page) {
      if (take_report(w.ww_logged, QGX2_WW_REPORTS)) {
        char line[160];
        u64 frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
        size_t n = qgx2_sigfmt(line, sizeof line,
                               "[host] write watch: frame %llu write at %#llx (+%#llx) from host rip %#llx\n",
                               (unsigned long long)frame, (unsigned long long)addr,
                               (unsigned long long)(addr - lo), (unsigned long long)rip);
        (void)plat_stderr_write(line, n);  // nowhere else to say that standard error refused
      }
      return reopen(addr);
    }
  }
  u64 ghi = w.gw_hi.load(std::memory_order_acquire);
  if (ghi != 0 && addr >= w.gw_lo.load(std::memory_order_relaxed) && addr < ghi) {
    if (take_report(w.gw_logged, QGX2_GW_REPORTS)) {
      char line[128];
      size_t n = qgx2_sigfmt(line, sizeof line, "[host] gen watch: write at %#llx from host rip %#llx\n",
                             (unsigned long long)addr, (unsigned long long)rip);
      (void)plat_stderr_write(line, n);
    }
    return reopen(addr);
  }
  return 0;
}
