// The lists of pending GPU writes: new ones noted by the recording, the pending list that syncs
// steer around, and completed write-backs whose removal waits for shadow_lock.
//
// The order of spend and the bounds, fences and pools of its entries change only with touch_lock
// held as well as shadow_lock, so that a completion can read an entry's pool under touch_lock
// without waiting for a long sync (wb_peek).
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/mem/shadow/wback_int.h"

SRange *snew, *spend;
int nsnew, csnew, nspend, cspend, n_want;
std::atomic<i32> n_mbase, want_new;
std::atomic<u64> s_part;

PlatMutex sdone_lock;
SDone *sdone;
int nsdone, csdone;
std::atomic<i32> sdone_n;
std::atomic<u64> wb_deferred_nobase;

void wb_grow(void **list, int *cap, int need, size_t size) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 64;
  while (n < need) n *= 2;
  void *p = realloc(*list, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (pending GPU writes)");
  *list = p;
  *cap = n;
}

namespace {

// Frees the entry's diagnosis copy and merge base.
void drop_bases(SRange &e) {
  free(e.base);
  e.base = nullptr;
  if (e.lazy)
    lazy_free(e.lazy);
  else
    free(e.mbase);
  if (e.mbase) n_mbase.fetch_sub(1);
  e.mbase = nullptr;
  e.lazy = nullptr;
}

}  // namespace

void spend_take_locked(void) {
  if (nsnew == 0) return;
  wb_grow(reinterpret_cast<void **>(&spend), &cspend, nspend + nsnew, sizeof(SRange));
  for (int i = 0; i < nsnew; i++) {
    spend[nspend++] = snew[i];
    if (snew[i].merge) n_want++;
  }
  nsnew = 0;
}

void spend_take(void) {
  plat_mutex_lock(&touch_lock);
  spend_take_locked();
  plat_mutex_unlock(&touch_lock);
}

int spend_find(u64 lo, u64 hi) {
  int k = -1;
  for (int i = 0; i < nspend; i++)
    if (spend[i].lo == lo && spend[i].hi == hi && (k < 0 || spend[i].fence < spend[k].fence)) k = i;
  return k;
}

void spend_remove(u64 lo, u64 hi) {
  const int k = spend_find(lo, hi);
  if (k < 0) return;
  SRange &e = spend[k];
  drop_bases(e);
  if (e.merge && !e.btried) n_want--;
  plat_mutex_lock(&touch_lock);
  spend[k] = spend[--nspend];
  plat_mutex_unlock(&touch_lock);
}

void spend_forget(PoolRec *r) {
  spend_take();
  plat_mutex_lock(&touch_lock);
  for (int i = 0; i < nspend; i++) {
    SRange &e = spend[i];
    if (e.pool != r) continue;
    drop_bases(e);
    e.pool = nullptr;
  }
  plat_mutex_unlock(&touch_lock);
}

void sdone_drain(void) {
  spend_take();
  if (sdone_n.load(std::memory_order_acquire) == 0) return;
  // sdone_lock stays held while the entries leave spend: a completion that looks its entry up
  // meanwhile (wb_peek) must see each deferred one either in sdone or gone from spend.
  plat_mutex_lock(&sdone_lock);
  for (int i = 0; i < nsdone; i++) {
    spend_remove(sdone[i].lo, sdone[i].hi);
    shs.wb_bytes += sdone[i].wb;
  }
  nsdone = 0;
  sdone_n.store(0, std::memory_order_release);
  shs.wb_nobase += wb_deferred_nobase.exchange(0);
  plat_mutex_unlock(&sdone_lock);
}

void wback_reset(void) {
  plat_mutex_lock(&touch_lock);
  for (int i = 0; i < nsnew; i++) drop_bases(snew[i]);
  for (int i = 0; i < nspend; i++) drop_bases(spend[i]);
  free(snew);
  free(spend);
  snew = spend = nullptr;
  nsnew = csnew = nspend = cspend = 0;
  n_want = 0;
  n_mbase.store(0);
  want_new.store(0);
  plat_mutex_unlock(&touch_lock);
  plat_mutex_lock(&sdone_lock);
  free(sdone);
  sdone = nullptr;
  nsdone = csdone = 0;
  sdone_n.store(0);
  wb_deferred_nobase.store(0);
  plat_mutex_unlock(&sdone_lock);
}
