// A completion's pending entry: found by its bounds, the lowest timeline value first, and its
// pool checked to be still alive. A completion never looks its range up in the pool index
// afresh: a pool made since over reused memory would get its stale shadow copied over the game's
// new bytes.
#include "gfx/vk/mem/shadow/wback_int.h"

namespace {

// Orders the candidates of one set of bounds: by fence, then by place (spend before snew).
struct Rank {
  u64 fence;
  int at;
};
bool before(Rank a, Rank b) { return a.fence < b.fence || (a.fence == b.fence && a.at < b.at); }

}  // namespace

WbEntry wb_take(u64 lo, u64 hi) {
  WbEntry w{};
  const int k = spend_find(lo, hi);
  if (k < 0) return w;
  SRange &e = spend[k];
  w.found = 1;
  w.fence = e.fence;
  w.pool = e.pool;
  w.base = e.base;
  w.mbase = e.mbase;
  w.lazy = e.lazy;
  if (e.mbase) n_mbase.fetch_sub(1);
  if (e.merge && !e.btried) n_want--;
  e.btried = 1;  // a base taken now would come after the GPU's bytes
  e.base = e.mbase = nullptr;
  e.lazy = nullptr;
  return w;
}

// Reads spend under touch_lock alone: its order and the fields read here change only with both
// locks held (wback_lists.cpp).
WbEntry wb_peek(u64 lo, u64 hi) NO_THREAD_SAFETY_ANALYSIS {
  WbEntry w{};
  plat_mutex_lock(&sdone_lock);
  int skip = 0;
  for (int i = 0; i < nsdone; i++) skip += sdone[i].lo == lo && sdone[i].hi == hi;
  plat_mutex_lock(&touch_lock);
  Rank last{0, -1};
  for (int round = 0; round <= skip; round++) {
    int best = -1;
    Rank rb{};
    for (int i = 0; i < nspend + nsnew; i++) {
      const SRange &e = i < nspend ? spend[i] : snew[i - nspend];
      if (e.lo != lo || e.hi != hi) continue;
      const Rank r{e.fence, i};
      if (round > 0 && !before(last, r)) continue;
      if (best < 0 || before(r, rb)) {
        best = i;
        rb = r;
      }
    }
    if (best < 0) {
      w = WbEntry{};
      break;
    }
    last = rb;
    const SRange &e = best < nspend ? spend[best] : snew[best - nspend];
    w.found = 1;
    w.fence = e.fence;
    w.pool = e.pool;
  }
  plat_mutex_unlock(&touch_lock);
  plat_mutex_unlock(&sdone_lock);
  return w;
}

int wb_pool_indexed(const PoolRec *r, u64 lo, u64 hi) {
  const pidx &ix = vk_pool_index;
  // Entries starting at or below lo, then backwards while one of them may still reach hi.
  i32 a = 0, b = ix.n;
  while (a < b) {
    const i32 m = a + (b - a) / 2;
    if (ix.e[m].lo <= lo)
      a = m + 1;
    else
      b = m;
  }
  for (i32 i = a - 1; i >= 0 && ix.maxhi[i] >= hi; i--)
    if (ix.e[i].buf == r && ix.e[i].hi >= hi) return 1;
  return 0;
}
