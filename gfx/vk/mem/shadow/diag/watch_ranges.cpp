// The shadow watch: up to four guest ranges from KZV_SHADOW_WATCH; every copy into a shadow over
// them is logged with the bytes it changes, and the copy's, merge's and write-back's events too.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"
#include "gfx/vk/sync/vk_sync.h"

// Keeps the parsed ranges in wr and their highest end in watch_hi, where zero means that nothing
// is watched. watch_copy and watch_event test watch_hi first, so an idle watch costs them one
// atomic load. Its release store follows the writes to wr and nwr, so a caller whose acquire load
// sees it non-zero sees the ranges too.
std::atomic<u64> watch_hi;
WatchRange wr[kWatchMax];
int nwr;

namespace {

std::atomic<int> watch_read;

}  // namespace

void watch_init(void) {
  int unread = 0;
  // One caller parses; another returns at once, even if the ranges are not published yet.
  if (!watch_read.compare_exchange_strong(unread, 1)) return;
  const char *p = cfg_get("KZV_SHADOW_WATCH");
  if (!p) return;
  u64 top = 0;
  // "lo-hi,lo-hi,...", hexadecimal.
  while (nwr < kWatchMax && strchr(p, '-')) {
    char *e;
    const u64 lo = strtoull(p, &e, 16);
    const char *dash = strchr(e, '-');
    if (!dash) break;
    const u64 hi = strtoull(dash + 1, &e, 16);
    wr[nwr++] = WatchRange{lo, hi};
    // "1000-2000,8000-9000" gives two ranges and a top of 0x9000.
    if (hi > top) top = hi;
    rt_log("mem: shadow changes over [%#llx, %#llx) logged (KZV_SHADOW_WATCH)", (unsigned long long)lo,
           (unsigned long long)hi);
    p = e;
    if (*p != ',') break;
    p++;
  }
  watch_hi.store(top, std::memory_order_release);
}

void watch_copy(PoolRec *r, u64 a, u64 b, u64 sync) {
  if (!watch_hi.load(std::memory_order_acquire)) return;
  for (int i = 0; i < nwr; i++) {
    // The part of the copy inside the range: a watch of [0x1000, 0x2000) and a copy of [0x1800,
    // 0x3000) leave [0x1800, 0x2000).
    const u64 lo = wr[i].lo > a ? wr[i].lo : a, hi = wr[i].hi < b ? wr[i].hi : b;
    if (lo >= hi) continue;
    plat_mutex_lock(&race_lock);
    u8 *t = race_tmp(hi - lo, "KZV_SHADOW_WATCH");
    mem_copy_out(t, lo, hi - lo);
    // s is the shadow as it stands and t the guest bytes about to replace it, so the call must
    // come before the copy; after it nothing would differ.
    const u8 *s = r->smap + (lo - r->import_lo);
    u64 count = 0, first = 0, zero = 0;
    for (u64 j = 0; j < hi - lo; j++) {
      if (t[j] == s[j]) continue;
      if (!count) first = lo + j;
      count++;
      zero += t[j] == 0;
    }
    plat_mutex_unlock(&race_lock);
    if (count)
      rt_log("swatch: f%llu sync %llu (done %llu) copy [%#llx, %#llx): %llu bytes change from %#llx, %llu of them to "
             "zero",
             (unsigned long long)vk_hooks.exec_presented(), (unsigned long long)sync,
             (unsigned long long)vk_sync_fence_done(), (unsigned long long)lo, (unsigned long long)hi,
             (unsigned long long)count, (unsigned long long)first, (unsigned long long)zero);
  }
}

void watch_event(const char *what, u64 lo, u64 hi, u64 fence, u64 bytes) {
  if (!watch_hi.load(std::memory_order_acquire)) return;
  for (int i = 0; i < nwr; i++) {
    if (lo >= wr[i].hi || wr[i].lo >= hi) continue;
    rt_log("swatch: f%llu %s [%#llx, %#llx) fence %llu (done %llu): %llu bytes",
           (unsigned long long)vk_hooks.exec_presented(), what, (unsigned long long)lo, (unsigned long long)hi,
           (unsigned long long)fence, (unsigned long long)vk_sync_fence_done(), (unsigned long long)bytes);
    // One line per event, even when it overlaps several ranges.
    return;
  }
}

void watch_test_reread(void) {
  // Zeroed first, so that later calls skip the ranges while they are reset.
  watch_hi.store(0);
  nwr = 0;
  watch_read.store(0);
}
