// A submission's mirror work: the start (new submission number, pre-snapshots of the write watch,
// freezing of idle regions), the prologue of guest-to-mirror copies and the write-back at its end.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_clock.h"

namespace {

VkBufferCopy *mregions GUARDED_BY(use_lock);
int cregions GUARDED_BY(use_lock);

int range_cmp(const void *a, const void *b) {
  const MRange &x = *(const MRange *)a, &y = *(const MRange *)b;
  if (x.r != y.r) return (uintptr_t)x.r < (uintptr_t)y.r ? -1 : 1;
  if (x.off != y.off) return x.off < y.off ? -1 : 1;
  return 0;
}

}  // namespace

static u32 tex_epoch_seen GUARDED_BY(use_lock);
static u32 own_epoch GUARDED_BY(use_lock);

// The epoch of this submission's snapshots. It is the texture code's submit epoch, so that the
// regions it snapshotted are reused; when that epoch does not move from one submission to the
// next (no texture code, or it made no submission), a private one is taken from the upper half,
// which the texture epochs never reach, so that no snapshot outlives its submission.
u32 mirror_next_epoch(void) {
  const u32 e = vk_hooks.texture_epoch();
  if (e && e != tex_epoch_seen && !(e & 0x80000000u)) {
    tex_epoch_seen = e;
    return e;
  }
  own_epoch = (own_epoch + 1) & 0x7FFFFFFFu;
  if (!own_epoch) own_epoch = 1;
  return 0x80000000u | own_epoch;
}

int copy_ranges(VkCommandBuffer cb, MRange *ranges, int n, int to_mirror, u64 *bytes, u64 *copies) REQUIRES(use_lock) {
  qsort(ranges, (size_t)n, sizeof *ranges, range_cmp);
  int cmds = 0;
  for (int i = 0; i < n;) {
    PoolRec *r = ranges[i].r;
    const u64 s = r->import_hi - r->import_lo;
    int nreg = 0;
    for (; i < n && ranges[i].r == r; ++i) {
      u64 lo = ranges[i].off, hi = ranges[i].off + ranges[i].size;
      if (hi > s) hi = s;
      if (lo >= hi) continue;
      if (nreg > 0 && lo <= mregions[nreg - 1].srcOffset + mregions[nreg - 1].size) {
        VkBufferCopy &g = mregions[nreg - 1];
        if (hi > g.srcOffset + g.size) g.size = hi - g.srcOffset;
        continue;
      }
      vk_mem_grow_t(&mregions, &cregions, nreg + 1);
      mregions[nreg++] = VkBufferCopy{lo, lo, hi - lo};
    }
    if (!nreg) continue;
    for (int k = 0; k < nreg; ++k) *bytes += mregions[k].size;
    *copies += (u64)nreg;
    if (to_mirror)
      rc_vkCmdCopyBuffer(cb, r->buf, r->mbuf, (u32)nreg, mregions);
    else
      rc_vkCmdCopyBuffer(cb, r->mbuf, r->buf, (u32)nreg, mregions);
    cmds++;
  }
  return cmds;
}

void vk_mem_mirror_begin(void) {
  if (!vk_mirror_on) {
    if (freeze_idle) {
      gen_lock_x();
      ww_ep++;
      freeze_pass();
      plat_mutex_unlock(&gen_lock);
    }
    return;
  }
  const u64 t0 = plat_now_ns();
  plat_mutex_lock(&use_lock);
  const u32 prev = msub.load();
  u32 next = prev + 1;
  if (!next) next = 1;
  msub.store(next);
  mirror_gen.fetch_add(1);
  mepoch = mirror_next_epoch();
  u64 queries = 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  gen_lock_x();
  ww_ep++;
  const u64 b0 = ww_bytes;
  // Pools used in the previous submission are likely used again: their regions are queried now,
  // in few merged runs, so that the syncs during recording find them snapshotted.
  u64 first = 0, last = 0;
  int have = 0;
  const u64 gap = mirror_gap > 0 ? (u64)mirror_gap : 0;
  for (int i = 0; i < nm; ++i) {
    PoolRec *r = mlist[i];
    if (std::atomic_ref<u32>(r->acc_sub).load() != prev) continue;
    const u64 a = r->import_lo >> 21, b = (r->import_hi - 1) >> 21;
    if (!have) {
      first = a, last = b, have = 1;
    } else if (a > last + gap + 1) {
      queries += snap_regions(first, last, mepoch);
      first = a, last = b;
    } else if (b > last) {
      last = b;
    }
  }
  if (have) queries += snap_regions(first, last, mepoch);
  mrep.presnap_bytes += ww_bytes - b0;
  if (freeze_idle) freeze_pass();
  plat_mutex_unlock(&gen_lock);
  plat_mutex_unlock_shared(&vk_pool_lock);
  mrep.subs++;
  mrep.presnap_queries += queries;
  mrep.presnap_t += plat_now_ns() - t0;
  plat_mutex_unlock(&use_lock);
}

int vk_mem_mirror_pending(void) {
  plat_mutex_lock(&use_lock);
  const int n = pend.n + mjob_unbased();
  plat_mutex_unlock(&use_lock);
  return n;
}

void vk_mem_mirror_prologue(VkCommandBuffer cb) {
  plat_mutex_lock(&use_lock);
  const int bases = mjob_unbased();
  if (!pend.n && !bases) {
    plat_mutex_unlock(&use_lock);
    return;
  }
  const u32 crumb = vk_hooks.crumb_op(cb, "mirror copies at the submission's start", (u32)pend.n, 0);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
          VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  if (pend.n) {
    const int now = mjob_order(pend.e, pend.n);
    // A shadowed pool's buffer, the copy source, holds the CPU's writes only up to its sgen.
    gen_lock_x();
    for (int i = 0; i < pend.n; ++i) {
      PoolRec *r = pend.e[i].r;
      if (r->smap && r->sgen < r->mgen) r->mgen = r->sgen;
    }
    plat_mutex_unlock(&gen_lock);
    copy_ranges(cb, pend.e, now, 1, &mrep.upload_bytes, &mrep.upload_copies);
    memmove(pend.e, pend.e + now, sizeof(MRange) * (size_t)(pend.n - now));
    pend.n -= now;
  }
  if (bases) {
    // The bases hold the mirror as this part's commands find it: after the uploads.
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
            VK_ACCESS_2_TRANSFER_READ_BIT);
    mjob_base(cb);
  }
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_hooks.crumb_end(cb, 3, crumb);
  mrep.prologues++;
  plat_mutex_unlock(&use_lock);
}

int vk_mem_mirror_end(VkCommandBuffer cb, u64 fence) {
  if (!vk_mirror_on) return 0;
  static std::atomic<int> reup_read;
  if (!reup_read.exchange(1)) {
    const char *v = cfg_get("KZV_MIRROR_REUP");
    reup_diag = v && *v && strcmp(v, "0") != 0;
  }
  int cmds = 0;
  plat_mutex_lock(&use_lock);
  if (wbl.n) {
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
            VK_ACCESS_2_TRANSFER_READ_BIT);
    const u32 sub = msub.load();
    for (int i = 0; i < wbl.n; ++i) std::atomic_ref<u32>(wbl.e[i].r->wb_sub).store(sub);
    mrep.wb_ranges += (u64)wbl.n;
    if (reup_diag) {
      wbprev.n = 0;
      for (int i = 0; i < wbl.n; ++i) mrange_add(&wbprev, wbl.e[i].r, wbl.e[i].off, wbl.e[i].size);
    }
    // The final bytes are staged, not copied over the pool's buffer: at completion only the bytes
    // the GPU changed are merged into guest memory, beside what the CPU wrote meanwhile.
    cmds += mjob_end(cb, fence);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
            VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT);
    wbl.n = wbl.sealed = 0;
    cmds += 2;
  }
  if (mirror_verify) cmds += verify_sample(cb, fence);
  plat_mutex_lock(&mirror_stat_lock);
  u64 *to = &macc.subs;
  const u64 *from = &mrep.subs;
  for (size_t i = 0; i < sizeof(MirrorAcc) / sizeof(u64); ++i) to[i] += from[i];
  plat_mutex_unlock(&mirror_stat_lock);
  mrep = MirrorAcc{};
  plat_mutex_unlock(&use_lock);
  return cmds;
}
