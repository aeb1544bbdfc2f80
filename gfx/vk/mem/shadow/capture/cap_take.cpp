// Capture at a submit, on the game's thread: the CPU's writes to the pools under capture, as they
// are at this instant, copied into a pack tagged with the submit's number.
#include <atomic>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/capture/cap_int.h"
#include "platform/plat_clock.h"

namespace {

// Each capture first prunes the list of pools, then asks the query which of the rest are tracked
// and copies their pages stamped since the last capture into heap runs. The runs of all the pools
// form one pack, queued under the submit's number for cap_apply. cap_take_lock is held from the
// snapshot to the append, while cap_lock is released for the query and the copying, which run
// under gen_lock. A pool's cgen carries the stamp from one capture to the next.
constexpr u64 kPage = 4096;

// Work arrays of the capture in progress.
PoolRec **snap GUARDED_BY(cap_take_lock);
u8 *tracked GUARDED_BY(cap_take_lock);
int csnap GUARDED_BY(cap_take_lock), ctracked GUARDED_BY(cap_take_lock);

struct Runs {
  CapRun *e = nullptr;
  int n = 0, c = 0;
  u64 bytes = 0;
};

int mode_read(void) {
  int m = cap_mode.load();
  if (m >= 0) return m;
  m = rt_knob("SHADOW_SUBMIT", "0");
  int unread = -1;
  // Only the caller that swaps out the -1 logs the setting. A caller that loses the race returns
  // the winner's value, which the failed exchange left in unread.
  if (!cap_mode.compare_exchange_strong(unread, m)) return unread;
  rt_log("mem: the CPU's writes captured at each submit %s (KZV_SHADOW_SUBMIT)",
         m == 0 ? "off" : m == 2 ? "in the B blocks" : "on");
  return m;
}

void add_run(Runs *rs, PoolRec *r, u64 a, u64 b) {
  cap_grow((void **)&rs->e, &rs->c, rs->n + 1, sizeof(CapRun));
  u8 *d = (u8 *)malloc(b - a);
  if (!d) rt_fatal("vk: out of memory (shadow capture)");
  mem_copy_out(d, a, b - a);
  rs->e[rs->n++] = CapRun{r, a, b - a, d};
  rs->bytes += b - a;
}

// Runs of r's pages stamped above since; a read-trapped page holds bytes the GPU still owes
// guest memory, so it ends a run and is not captured.
void capture_pool(Runs *rs, PoolRec *r, u64 since) REQUIRES(gen_lock) {
  // Stamps are summed up per 2 MiB region. The - 1 keeps an end on a boundary from adding the next
  // region: 0x200000 to 0x400000 gives k0 = k1 = 1.
  const u64 k0 = r->import_lo >> 21, k1 = (r->import_hi - 1) >> 21;
  u64 start = 0;
  int open = 0;
  for (u64 k = k0; k <= k1; ++k) {
    const u64 lo = (k << 21) > r->import_lo ? (k << 21) : r->import_lo;
    const u64 hi = ((k + 1) << 21) < r->import_hi ? ((k + 1) << 21) : r->import_hi;
    // No page here is newer than since, so the page loop is skipped, and a run still open from the
    // region before ends at lo.
    if (reg_max_get(k) <= since) {
      if (open) add_run(rs, r, start, lo);
      open = 0;
      continue;
    }
    for (u64 a = lo; a < hi; a += kPage) {
      const u64 *g = gen_slot(a, 0);
      const bool take = g && *g > since && !mem_trapped(a);
      if (take && !open) {
        start = a;
        open = 1;
      } else if (!take && open) {
        add_run(rs, r, start, a);
        open = 0;
      }
    }
  }
  if (open) add_run(rs, r, start, r->import_hi);
}

}  // namespace

void vk_mem_shadow_capture(u64 sub) {
  if (!shadow_on) return;
  const u64 t0 = plat_now_ns();
  const int act = shadow_mode_now(mode_read());
  cap_active.store(act);
  // With capture off, the rest still runs while pools are listed, so that the loop below can
  // unlist them.
  if (!act && nlist_v.load() == 0) return;

  plat_mutex_lock_shared(&vk_pool_lock);
  plat_mutex_lock(&cap_take_lock);
  plat_mutex_lock(&cap_lock);
  for (int i = 0; i < cap.nlist;) {
    const u64 ts = std::atomic_ref<u64>(cap.list[i]->touch_sub).load(std::memory_order_relaxed);
    // A touch_sub of 0 does not age. At submit 100 a pool last touched at 35 is dropped and one at
    // 36 stays. After a removal i stands still, because the last entry has moved into that slot.
    if (!act || (ts && ts + 64 < sub)) {
      cap_unlist(i);
      cap.c_dropped++;
    } else {
      i++;
    }
  }
  const int n = cap.nlist;
  cap_grow((void **)&snap, &csnap, n, sizeof(PoolRec *));
  cap_grow((void **)&tracked, &ctracked, n, 1);
  for (int i = 0; i < n; i++) snap[i] = cap.list[i];
  plat_mutex_unlock(&cap_lock);

  Runs rs;
  if (n > 0) {
    gen_lock_x();
    cap_query(snap, tracked, n, shadow_mode_now(hot_mode.load()));
    for (int i = 0; i < n; i++) {
      if (!tracked[i]) continue;
      PoolRec *r = snap[i];
      const u64 since = r->cgen;
      r->cgen = gen_now_get();
      capture_pool(&rs, r, since);
    }
    plat_mutex_unlock(&gen_lock);
  }

  plat_mutex_lock(&cap_lock);
  for (int i = 0; i < n; i++) {
    PoolRec *r = snap[i];
    if (tracked[i]) {
      if (r->cap_from == ~0ull) r->cap_from = sub;
      continue;
    }
    // A failed query: the pool's syncs query it again.
    for (int j = 0; j < cap.nlist; j++)
      if (cap.list[j] == r) {
        // Removals reorder the list, so the record is found by pointer and not by its snapshot
        // index.
        cap_unlist(j);
        break;
      }
  }
  if (rs.n) {
    cap_grow((void **)&cap.packs, &cap.cpacks, cap.npacks + 1, sizeof(CapPack));
    // The pack takes over the run array and its copies, which cap_pack_free releases.
    cap.packs[cap.npacks++] = CapPack{sub, rs.e, rs.n};
  } else {
    free(rs.e);
  }
  cap.c_subs++;
  cap.c_pools += (u64)n;
  cap.c_bytes += rs.bytes;
  cap.c_ns += plat_now_ns() - t0;
  if (cap.c_subs >= 1500) cap_line();
  plat_mutex_unlock(&cap_lock);
  plat_mutex_unlock(&cap_take_lock);
  plat_mutex_unlock_shared(&vk_pool_lock);
}
