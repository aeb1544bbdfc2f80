// The mirror list, the copy lists and the counters; a pool leaving the list, shutdown.
#include <cstring>

#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"

int vk_mirror_on, mirror_verify;
std::atomic<int> reup_diag;

PlatMutex use_lock, flush_lock, mirror_stat_lock;

PoolRec **mlist;
int nm, mcap;
MRangeList pend, wbl, wbprev;
MirrorAcc mrep, macc;
std::atomic<u32> msub{1};
u32 mepoch;

std::atomic<i64> m_live_n, m_live_bytes;
std::atomic<i64> m_refused_n[MR_N], m_refused_bytes[MR_N];
std::atomic<i64> m_flush_calls, m_flush_bytes;
std::atomic<i64> v_pages, v_skipped, v_mismatch;

void mrange_add(MRangeList *l, PoolRec *r, u64 off, u64 size) {
  if (l->n > l->sealed) {
    MRange &last = l->e[l->n - 1];
    if (last.r == r && last.off + last.size == off) {
      last.size += size;
      return;
    }
  }
  vk_mem_grow_t(&l->e, &l->cap, l->n + 1);
  l->e[l->n++] = MRange{r, off, size};
}

// The caller (pool finalisation) holds vk_pool_lock exclusively.
void mirror_forget(PoolRec *r) NO_THREAD_SAFETY_ANALYSIS {
  mirror_gen.fetch_add(1);
  // Its guest range may be given to another pool at once: a merge still to come must not write
  // the old pool's GPU bytes over it.
  mjob_forget(r);
  for (int i = 0; i < nm; ++i) {
    if (mlist[i] != r) continue;
    memmove(&mlist[i], &mlist[i + 1], sizeof(PoolRec *) * (size_t)(nm - i - 1));
    nm--;
    m_live_n.fetch_sub(1);
    m_live_bytes.fetch_sub((i64)(r->import_hi - r->import_lo));
    return;
  }
}

namespace {
void drop_ranges(MRangeList *l, const PoolRec *r) {
  int k = 0;
  for (int i = 0; i < l->n; ++i)
    if (l->e[i].r != r) l->e[k++] = l->e[i];
  l->n = k;
}
}  // namespace

void mirror_forget_pending(PoolRec *r) {
  plat_mutex_lock(&use_lock);
  drop_ranges(&pend, r);
  drop_ranges(&wbprev, r);
  plat_mutex_unlock(&use_lock);
}

// The records on the retiring list belong to the pool code, which destroys them at shutdown;
// here only the lists that name records are emptied, so nothing names a destroyed record.
void mirror_reset(VkCtx *) NO_THREAD_SAFETY_ANALYSIS {
  // Called with vk_pool_lock held exclusively; use_lock comes before it in the lock order, but at
  // shutdown no bind or submission runs any more, so the lists are emptied without it.
  free(pend.e);
  free(wbl.e);
  free(wbprev.e);
  pend = wbl = wbprev = MRangeList{};
  mjob_reset();
  free(mlist);
  mlist = nullptr;
  nm = mcap = 0;
  m_live_n.store(0);
  m_live_bytes.store(0);
  mirror_gen.fetch_add(1);
}

void mirror_live(i64 *n, i64 *bytes) {
  *n = m_live_n.load();
  *bytes = m_live_bytes.load();
}

static int peek(const MRangeList &l, MRange *out, int max) {
  for (int i = 0; i < l.n && i < max; ++i) out[i] = l.e[i];
  return l.n;
}

int mirror_pend_peek(MRange *out, int max) {
  plat_mutex_lock(&use_lock);
  const int n = peek(pend, out, max);
  plat_mutex_unlock(&use_lock);
  return n;
}

int mirror_wbl_peek(MRange *out, int max) {
  plat_mutex_lock(&use_lock);
  const int n = peek(wbl, out, max);
  plat_mutex_unlock(&use_lock);
  return n;
}

void mirror_acc_peek(MirrorAcc *out) {
  plat_mutex_lock(&mirror_stat_lock);
  *out = macc;
  plat_mutex_unlock(&mirror_stat_lock);
}

void mirror_counters_clear(void) {
  plat_mutex_lock(&use_lock);
  mrep = MirrorAcc{};
  plat_mutex_unlock(&use_lock);
  plat_mutex_lock(&mirror_stat_lock);
  macc = MirrorAcc{};
  plat_mutex_unlock(&mirror_stat_lock);
  for (int i = 0; i < MR_N; ++i) m_refused_n[i].store(0), m_refused_bytes[i].store(0);
  m_flush_calls.store(0);
  m_flush_bytes.store(0);
  v_pages.store(0);
  v_skipped.store(0);
  v_mismatch.store(0);
  m_merge_bytes.store(0);
  m_merge_ranges.store(0);
  m_merge_waits.store(0);
  m_merge_deferred.store(0);
  mirror_last_frame.store(0);
}
