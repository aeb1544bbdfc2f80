// Merge bases without the early thread: the sync takes every base itself, as plain copies.
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"

int n_early_base;
std::atomic<int> early_mode;

void early_init(void) {}
void early_stop(void) {}
void take_base(int i) {
  SRange &e = spend[i];
  e.btried = 1;
  if (e.pool) e.mbase = merge_base(e.pool, e.lo, e.hi);
  if (e.mbase) n_mbase.fetch_add(1);
  n_want--;
}
void base_follow(PoolRec *, u64, u64) {}
void sync_bases(PoolRec *const *, int) {
  const u64 part = s_part.load() - 1;
  for (int i = 0; i < nspend && n_want > 0; i++)
    if (spend[i].part == part && spend[i].merge && !spend[i].btried) take_base(i);
}
