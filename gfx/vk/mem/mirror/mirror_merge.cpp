// The write-back of mirrors by merge: the ranges the GPU writes in a mirror are staged twice (base
// before the writing part, final bytes at the submission's end) and merged into guest memory once
// the submission has completed.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

PlatMutex merge_lock;
PlatCond merge_cv;
MJob **mjobs;
int nmjobs, cmjobs GUARDED_BY(merge_lock);
MJob *mcur;
std::atomic<i64> m_merge_bytes, m_merge_ranges, m_merge_waits, m_merge_deferred;

namespace {

VkBufferCopy *regions GUARDED_BY(merge_lock);
int cregions GUARDED_BY(merge_lock);

int write_cmp(const void *a, const void *b) {
  const MWrite &x = *(const MWrite *)a, &y = *(const MWrite *)b;
  if (x.r != y.r) return (uintptr_t)x.r < (uintptr_t)y.r ? -1 : 1;
  if (x.off != y.off) return x.off < y.off ? -1 : 1;
  return 0;
}

MJob *job_new(void) REQUIRES(merge_lock) {
  MJob *j = (MJob *)calloc(1, sizeof(MJob));
  if (!j) rt_fatal("vk: out of memory (mirror write-back)");
  j->fstage = -1;
  vk_mem_grow_t(&mjobs, &cmjobs, nmjobs + 1);
  mjobs[nmjobs++] = j;
  return j;
}

void job_drop(MJob *j) REQUIRES(merge_lock) {
  for (int i = 0; i < nmjobs; ++i) {
    if (mjobs[i] != j) continue;
    memmove(&mjobs[i], &mjobs[i + 1], sizeof(MJob *) * (size_t)(nmjobs - i - 1));
    nmjobs--;
    return;
  }
}

// A host-visible buffer of size bytes the GPU copies into; its index in j's stages.
int stage_new(MJob *j, u64 size) REQUIRES(merge_lock) {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *map = nullptr;
  const VkResult vr = mirror_readback_buffer(size, &buf, &alloc, &map);
  if (vr != VK_SUCCESS)
    rt_fatal("vk: mirror write-back staging of %.1f MiB failed (%d)", size / 1048576.0, (int)vr);
  vk_mem_grow_t(&j->st, &j->cst, j->nst + 1);
  j->st[j->nst] = MStage{buf, alloc, map};
  return j->nst++;
}

void job_free(MJob *j) {
  VmaAllocator vma = vk_ctx()->vma;
  for (int i = 0; i < j->nst; ++i) vmaDestroyBuffer(vma, j->st[i].buf, (VmaAllocation)j->st[i].alloc);
  free(j->st);
  free(j->w);
  free(j);
}

// Copies mirror bytes of writes w[from..to) (sorted by pool) into stage k at their offsets in it
// (base or final); one command per pool. The commands recorded; *nreg grows by the regions.
int stage_copy(VkCommandBuffer cb, MJob *j, int from, int to, int k, int base, u64 *nreg) REQUIRES(merge_lock) {
  int cmds = 0;
  for (int i = from; i < to;) {
    PoolRec *r = j->w[i].r;
    int n = 0;
    for (; i < to && j->w[i].r == r; ++i) {
      const MWrite &w = j->w[i];
      if (base && w.bstage != k) continue;
      vk_mem_grow_t(&regions, &cregions, n + 1);
      regions[n++] = VkBufferCopy{w.off, base ? w.boff : w.foff, w.size};
    }
    if (!r || !n) continue;
    rc_vkCmdCopyBuffer(cb, r->mbuf, j->st[k].buf, (u32)n, regions);
    *nreg += (u64)n;
    cmds++;
  }
  return cmds;
}

void merge_cb(void *arg) {
  MJob *j = (MJob *)arg;
  VmaAllocator vma = vk_ctx()->vma;
  plat_mutex_lock(&merge_lock);
  for (int i = 0; i < j->nst; ++i) vmaInvalidateAllocation(vma, (VmaAllocation)j->st[i].alloc, 0, VK_WHOLE_SIZE);
  i64 bytes = 0, ranges = 0;
  for (int i = 0; i < j->n && j->fstage >= 0; ++i) {
    const MWrite &w = j->w[i];
    if (!w.r || w.bstage < 0) continue;
    // Guest memory is the pool's bytes for an imported or placed pool. A shadowed pool's shadow
    // is not written: the pages written here count as written for its next sync, which copies
    // them (the GPU's bytes with the CPU's) into it, and until then nothing needs the GPU's bytes
    // from it, as binds use the mirror, which holds them already.
    const u64 addr = w.r->import_lo + w.off;
    bytes += (i64)merge_back(addr, w.size, j->st[j->fstage].map + w.foff, j->st[w.bstage].map + w.boff, nullptr);
    ranges++;
    vk_gpu_written_stamp(addr, w.size);
  }
  job_drop(j);
  plat_cond_broadcast(&merge_cv);
  plat_mutex_unlock(&merge_lock);
  m_merge_bytes.fetch_add(bytes);
  m_merge_ranges.fetch_add(ranges);
  job_free(j);
}

int overlaps(const MJob *j, const MRange &g) REQUIRES(merge_lock) {
  for (int i = 0; i < j->n; ++i) {
    const MWrite &w = j->w[i];
    if (w.r == g.r && w.off < g.off + g.size && g.off < w.off + w.size) return 1;
  }
  return 0;
}

}  // namespace

void mjob_take_wbl(void) {
  if (wbl.n <= wbl.sealed) return;
  plat_mutex_lock(&merge_lock);
  if (!mcur) mcur = job_new();
  MJob *j = mcur;
  const int first = j->n;
  for (int i = wbl.sealed; i < wbl.n; ++i) {
    const MRange &g = wbl.e[i];
    if (std::atomic_ref<u8>(g.r->mstate).load(std::memory_order_acquire) != MS_ON) continue;  // forgotten
    const u64 s = g.r->import_hi - g.r->import_lo;
    const u64 hi = g.off + g.size < s ? g.off + g.size : s;
    if (g.off >= hi) continue;
    vk_mem_grow_t(&j->w, &j->cap, j->n + 1);
    j->w[j->n++] = MWrite{g.r, g.off, hi - g.off, -1, 0, 0};
  }
  wbl.sealed = wbl.n;
  // Writes of one part that overlap or touch become one: each range is merged against one base.
  qsort(j->w + first, (size_t)(j->n - first), sizeof(MWrite), write_cmp);
  int n = first;
  for (int i = first; i < j->n; ++i) {
    MWrite &last = j->w[n - 1];
    if (n > first && last.r == j->w[i].r && j->w[i].off <= last.off + last.size) {
      const u64 e = j->w[i].off + j->w[i].size;
      if (e > last.off + last.size) last.size = e - last.off;
      continue;
    }
    j->w[n++] = j->w[i];
  }
  j->n = n;
  plat_mutex_unlock(&merge_lock);
}

int mjob_unbased(void) {
  if (wbl.n > wbl.sealed) return 1;
  if (!mcur) return 0;
  plat_mutex_lock(&merge_lock);
  int any = 0;
  for (int i = 0; i < mcur->n && !any; ++i) any = mcur->w[i].bstage < 0 && mcur->w[i].r;
  plat_mutex_unlock(&merge_lock);
  return any;
}

int mjob_base(VkCommandBuffer cb) {
  mjob_take_wbl();
  MJob *j = mcur;
  if (!j) return 0;
  plat_mutex_lock(&merge_lock);
  u64 total = 0;
  for (int i = 0; i < j->n; ++i)
    if (j->w[i].bstage < 0 && j->w[i].r) total += j->w[i].size;
  int cmds = 0;
  if (total) {
    const int k = stage_new(j, total);
    u64 at = 0;
    for (int i = 0; i < j->n; ++i) {
      MWrite &w = j->w[i];
      if (w.bstage >= 0 || !w.r) continue;
      w.bstage = k;
      w.boff = at;
      at += w.size;
    }
    // The writes are sorted by pool within each part only: copy per run of one pool.
    u64 nreg = 0;
    cmds = stage_copy(cb, j, 0, j->n, k, 1, &nreg);
  }
  const int ended = j->ended;
  plat_mutex_unlock(&merge_lock);
  if (ended) mcur = nullptr;  // its merge is queued already
  return cmds;
}

int mjob_end(VkCommandBuffer cb, u64 fence) {
  mjob_take_wbl();
  MJob *j = mcur;
  if (!j) return 0;
  plat_mutex_lock(&merge_lock);
  u64 total = 0;
  int cmds = 0;
  for (int i = 0; i < j->n; ++i)
    if (j->w[i].r) total += j->w[i].size;
  if (total) {
    const int k = stage_new(j, total);
    u64 at = 0;
    for (int i = 0; i < j->n; ++i) {
      if (!j->w[i].r) continue;
      j->w[i].foff = at;
      at += j->w[i].size;
      mrep.wb_bytes += j->w[i].size;
    }
    j->fstage = k;
    cmds = stage_copy(cb, j, 0, j->n, k, 0, &mrep.wb_copies);
  }
  j->fence = fence;
  j->ended = 1;
  int unbased = 0;
  for (int i = 0; i < j->n && !unbased; ++i) unbased = j->w[i].bstage < 0 && j->w[i].r;
  plat_mutex_unlock(&merge_lock);
  // Queued now, before anything else this submission queues (the verification compares guest
  // memory with the mirror and must see the merge done); the bases of the last part are recorded
  // by its prologue, which runs before the submission is sent.
  vk_completion_add(fence, merge_cb, j);
  if (!unbased) mcur = nullptr;
  return cmds;
}

int mjob_order(MRange *ranges, int n) {
  plat_mutex_lock(&merge_lock);
  int now = n;
  for (int waited = 0;; waited = 1) {
    const MJob *busy = nullptr;
    for (int k = 0; k < now && !busy;) {
      const MJob *over = nullptr;
      for (int i = 0; i < nmjobs && !over; ++i)
        if (mjobs[i] != mcur && overlaps(mjobs[i], ranges[k])) over = mjobs[i];  // mcur: this submission's own
      if (over && ranges[k].r->smap) {
        // The copy source is the shadow, which this part's sync filled before the merge ran: the
        // range waits for a later prologue, whose sync will have copied the merged bytes.
        const MRange g = ranges[k];
        ranges[k] = ranges[--now];
        ranges[now] = g;
        m_merge_deferred.fetch_add(1);
        continue;
      }
      busy = over;
      ++k;
    }
    if (!busy) break;
    // The guest bytes about to be copied into the mirror lack the GPU's bytes of an earlier
    // submission until its merge has run: copying them now would take the GPU's bytes out of the
    // mirror.
    if (!waited) m_merge_waits.fetch_add(1);
    plat_cond_wait(&merge_cv, &merge_lock);
  }
  plat_mutex_unlock(&merge_lock);
  return now;
}

void mjob_forget(PoolRec *r) {
  plat_mutex_lock(&merge_lock);
  std::atomic_ref<u8>(r->mstate).store(MS_REFUSED, std::memory_order_release);
  for (int i = 0; i < nmjobs; ++i)
    for (int k = 0; k < mjobs[i]->n; ++k)
      if (mjobs[i]->w[k].r == r) mjobs[i]->w[k].r = nullptr;
  plat_mutex_unlock(&merge_lock);
}

void mjob_reset(void) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock(&merge_lock);
  for (int i = 0; i < nmjobs; ++i)
    for (int k = 0; k < mjobs[i]->n; ++k) mjobs[i]->w[k].r = nullptr;
  // A job never ended has no merge queued: it goes here.
  if (mcur && !mcur->ended) {
    job_drop(mcur);
    job_free(mcur);
  }
  mcur = nullptr;
  plat_mutex_unlock(&merge_lock);
}
