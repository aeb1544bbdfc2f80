// Merge bases: taking one for a pending merge write (lazy when it may be, else a plain copy), the
// early thread's round of bases for the part being recorded, the sync's own bases with the
// reasons the thread had left them, and early bases following later copies into the shadow.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/early_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "platform/plat_clock.h"

std::atomic<int> early_any_mode{-1};

namespace {

bool overlaps(const SRange &x, u64 lo, u64 hi) { return x.lo < hi && lo < x.hi; }

// How a pending write of another part than part overlaps entry i: 0 none, 1 one does, 2 one with
// the same bounds does.
int other_part_overlap(int i, u64 part) REQUIRES(shadow_lock) {
  const SRange &e = spend[i];
  int how = 0;
  for (int j = 0; j < nspend && how < 2; ++j) {
    if (j == i || spend[j].part == part || !overlaps(spend[j], e.lo, e.hi)) continue;
    how = spend[j].lo == e.lo && spend[j].hi == e.hi ? 2 : 1;
  }
  return how;
}

bool any_overlap(int i) REQUIRES(shadow_lock) {
  for (int j = 0; j < nspend; ++j)
    if (j != i && overlaps(spend[j], spend[i].lo, spend[i].hi)) return true;
  return false;
}

int any_mode_now(void) {
  int m = early_any_mode.load();
  if (m < 0) {
    m = rt_knob("EARLY_BASE_ANY", "1");
    int unread = -1;
    if (early_any_mode.compare_exchange_strong(unread, m))
      rt_log("mem: early merge bases before the pool's sync %s (KZV_EARLY_BASE_ANY)",
             m == 0 ? "off" : m == 2 ? "in the B blocks" : "on");
    m = early_any_mode.load();
  }
  return shadow_mode_now(m);
}

// The pool was synced for the write's own recording and nothing listed it again since.
bool synced_for(const SRange &e) REQUIRES(shadow_lock) {
  if (e.pool->ssub != e.fence) return false;
  plat_mutex_lock(&touch_lock);
  bool listed = e.pool->stouched != 0;
  plat_mutex_unlock(&touch_lock);
  return !listed;
}

}  // namespace

void take_base(int i) {
  SRange &e = spend[i];
  e.btried = 1;
  if (e.pool) {
    // A lazy base stands for guest memory, which only one pending write may claim.
    if (lazy_base_on() && !any_overlap(i)) {
      e.lazy = lazy_take(e.pool, e.lo, e.hi);
      e.mbase = lazy_buf(e.lazy);
    }
    if (!e.mbase) e.mbase = merge_base(e.pool, e.lo, e.hi);
  }
  if (e.mbase) {
    shs.based++;
    shs.base_bytes += e.hi - e.lo;
    n_mbase.fetch_add(1);
  } else {
    shs.nobase++;
  }
  if (n_want > 0) n_want--;
}

void early_base_round(void) {
  if (!n_want) return;
  const int any = any_mode_now();
  const u64 part = s_part.load();
  for (int i = 0; i < nspend && n_want > 0; ++i) {
    SRange &e = spend[i];
    if (e.part != part || !e.merge || e.btried || !e.pool) continue;
    if (!any && !synced_for(e)) continue;
    if (int how = other_part_overlap(i, part)) {
      e.eother = (u8)how;  // left to the sync, which merges that write's bytes in first
      continue;
    }
    take_base(i);
    if (e.mbase) {
      n_early_base++;
      shs.early_bases++;
    }
  }
}

void sync_bases(PoolRec *const *rs, int n) {
  const u64 part = s_part.load() - 1;  // the sync has advanced the counter past its own part
  const u64 now = plat_now_ns();
  for (int i = 0; i < nspend; ++i) {
    SRange &e = spend[i];
    if (e.part != part || !e.merge || e.btried) continue;
    const u64 bytes = e.hi - e.lo;
    int why = other_part_overlap(i, part) ? 0 : 2;
    if (why == 2) {
      for (int k = 0; k < n; ++k)
        if (e.pool && rs[k] == e.pool) why = 1;
    }
    shs.late[why] += bytes;
    if (why == 2) {
      const u64 age = now > e.tnote ? now - e.tnote : 0;
      const int slot = e.eother == 2 ? 0 : e.eother == 1 ? 1 : age < 500'000 ? 2 : age < 2'000'000 ? 3 : 4;
      shs.none[slot] += bytes;
    }
    take_base(i);
  }
}

void base_follow(PoolRec *r, u64 a, u64 b) {
  const u64 part = s_part.load();
  for (int i = 0; i < nspend; ++i) {
    SRange &e = spend[i];
    if (e.part != part || !e.mbase || e.pool != r || !overlaps(e, a, b)) continue;
    const u64 w = e.lo > a ? e.lo : a, x = e.hi < b ? e.hi : b;
    const u8 *s = r->smap + (w - r->import_lo);
    if (e.lazy) {
      lazy_materialize(e.lazy, w, x);
      if (u8 *check = lazy_check(e.lazy)) memcpy(check + (w - e.lo), s, x - w);
    }
    memcpy(e.mbase + (w - e.lo), s, x - w);
  }
}
