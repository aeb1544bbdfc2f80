// The verify mode: each submission copies up to 4 MiB of the mirrors back to host memory, and
// once it has completed every sampled page is compared with guest memory; a difference that no
// later write explains is a mismatch.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// verify_sample sweeps the mirror list from a cursor kept between submissions, records copies into
// one readback buffer and hands the job to verify_cb with the fence. verify_cb then compares the
// bytes, adds to the counters and frees both the buffer and the job. The cursor is guarded by
// use_lock; the shared vk_pool_lock is held just while the samples are chosen.
constexpr u64 kPage = 4096;
constexpr u64 kBudget = 4194304;
constexpr int kSamples = 64;

struct VSample {
  // off counts from the pool's import_lo, dst from the start of the readback buffer; mgen is the
  // record's generation when the sample was chosen.
  PoolRec *r;
  u64 off, len, dst, mgen;
};

struct VJob {
  u32 sub;
  int n;
  VkBuffer buf;
  VmaAllocation alloc;
  u8 *map;
  VSample s[kSamples];
};

// A 10 MiB mirror is sampled as 4, 4 and 2 MiB over three submissions, and the third has 2 MiB
// left for the next pool.
int ver_i GUARDED_BY(use_lock);
u64 ver_off GUARDED_BY(use_lock);
std::atomic<int> mismatch_logs;

// Whether the page at a was written after generation g: by its stamp, or by the write watch not
// yet asked.
int written_since(u64 a, u64 g) {
  gen_lock_s();
  const u64 *st = gen_slot(a, 0);
  const int stamped = st && *st > g;
  plat_mutex_unlock_shared(&gen_lock);
  if (stamped) return 1;
  u64 pg;
  return mem_written_peek(a, kPage, &pg, 1) > 0;
}

void report(const VJob *j, const VSample &s, u64 a, const u8 *m, const u8 *g, u64 len) {
  if (mismatch_logs.fetch_add(1) >= 16) return;
  // The caller has already found a difference, so the search stops before len and m[first] stays
  // in range.
  u64 first = 0, last = 0;
  while (first < len && m[first] == g[first]) first++;
  for (u64 i = first; i < len; ++i)
    if (m[i] != g[i]) last = i;
  char names[160];
  flag_names(s.r->flags, names, sizeof names);
  rt_log("mem: verify mismatch: pool %#llx+%#llx (%s) offset %#llx: bytes %#x..%#x of the page differ, mirror %02x "
         "guest %02x at the first (submission %u)",
         (unsigned long long)s.r->lo, (unsigned long long)s.r->size, names, (unsigned long long)(a - s.r->lo),
         (unsigned)first, (unsigned)last, m[first], g[first], j->sub);
}

}  // namespace

int verify_sample(VkCommandBuffer cb, u64 fence) {
  VJob *j = (VJob *)calloc(1, sizeof(VJob));
  if (!j) rt_fatal("vk: out of memory");
  u64 budget = kBudget, total = 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  // nm + 1 steps let a sweep that starts partway into a pool come round to that pool's beginning.
  for (int step = 0; nm > 0 && step < nm + 1 && budget && j->n < kSamples; ++step) {
    if (ver_i >= nm) ver_i = 0, ver_off = 0;
    PoolRec *r = mlist[ver_i];
    const u64 size = r->import_hi - r->import_lo;
    if (ver_off < size) {
      const u64 len = size - ver_off < budget ? size - ver_off : budget;
      j->s[j->n++] = VSample{r, ver_off, len, total, r->mgen};
      ver_off += len;
      total += len;
      budget -= len;
    }
    if (ver_off >= size) ver_i++, ver_off = 0;
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  if (!j->n) {
    free(j);
    return 0;
  }
  // On failure the submission goes unverified; the cursor has already moved, so these ranges wait
  // for the next sweep.
  if (mirror_readback_buffer(total, &j->buf, &j->alloc, &j->map) != VK_SUCCESS) {
    free(j);
    return 0;
  }
  j->sub = msub.load();
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
          VK_ACCESS_2_TRANSFER_READ_BIT);
  for (int i = 0; i < j->n; ++i) {
    const VkBufferCopy c{j->s[i].off, j->s[i].dst, j->s[i].len};
    rc_vkCmdCopyBuffer(cb, j->s[i].r->mbuf, j->buf, 1, &c);
  }
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
          VK_ACCESS_2_HOST_READ_BIT);
  // Read before the job is handed over, since verify_cb frees it. The result counts n copies and
  // two barriers.
  const int n = j->n;
  vk_completion_add(fence, verify_cb, j);
  return n + 2;
}

void verify_cb(void *job) {
  VJob *j = (VJob *)job;
  VmaAllocator vma = vk_ctx()->vma;
  vmaInvalidateAllocation(vma, j->alloc, 0, VK_WHOLE_SIZE);
  i64 pages = 0, skipped = 0, mismatches = 0;
  for (int i = 0; i < j->n; ++i) {
    const VSample &s = j->s[i];
    const u32 wb = std::atomic_ref<u32>(s.r->wb_sub).load();
    // The signed difference survives wraparound: wb 1 against sub 0xffffffff gives 2, which counts
    // as later.
    if ((i32)(wb - j->sub) > 0) {  // a later submission wrote back into the pool
      skipped += (i64)(s.len / kPage);
      continue;
    }
    for (u64 p = 0; p < s.len; p += kPage) {
      const u64 len = s.len - p < kPage ? s.len - p : kPage;
      const u64 a = s.r->import_lo + s.off + p;
      const u8 *m = j->map + s.dst + p;
      const u8 *g = (const u8 *)(uintptr_t)a;
      pages++;
      if (!memcmp(m, g, len)) continue;
      // Asked only once the bytes differ, so matching pages take no gen_lock.
      if (written_since(a, s.mgen)) {
        skipped++;
        continue;
      }
      mismatches++;
      report(j, s, a, m, g, len);
    }
  }
  v_pages.fetch_add(pages);
  v_skipped.fetch_add(skipped);
  v_mismatch.fetch_add(mismatches);
  vmaDestroyBuffer(vma, j->buf, j->alloc);
  free(j);
}
