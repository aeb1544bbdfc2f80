// Taking the snapshot of a submission before it is recorded, and giving its arena back after.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/usnap_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

// Copies the uniform ranges that a submission's command streams bind into a mapped arena, so that
// recording can bind the copies instead of live memory. vk_usnap_begin collects, sorts and merges
// the ranges, leaves out those it cannot use, copies the rest and only then sets on, which lookups
// test first. vk_usnap_end registers the arena for return under the submission's timeline value,
// and arena_back puts it on the free list for a later submission. Each begin needs its end,
// because the next begin overwrites the arena pointer.
UsnapState usnap_st;
PlatMutex usnap_drop_lock;
std::atomic<int> vk_usnap_host_wanted{0};

namespace {

constexpr u64 REG_ALIGN = 256;
constexpr u64 MiB = 1024 * 1024;
constexpr u64 ARENA_MIN = 4 * MiB;
constexpr u64 SUMMARY_SUBS = 3600;

PlatMutex free_lock;
Arena *free_arenas GUARDED_BY(free_lock);
std::atomic<int> arenas_made{0};

u64 round_up(u64 x, u64 a) { return (x + a - 1) / a * a; }

Arena *arena_take(u64 total) {
  plat_mutex_lock(&free_lock);
  // First fit: the first free arena that is large enough is taken. Walking the links rather than
  // the nodes lets the head and a middle node be unlinked the same way.
  Arena **at = &free_arenas;
  while (*at && (*at)->size < total) at = &(*at)->next;
  Arena *a = *at;
  if (a) {
    *at = a->next;
    a->next = nullptr;
  }
  plat_mutex_unlock(&free_lock);
  return a;
}

Arena *arena_new(u64 total) {
  VkCtx *c = vk_ctx();
  // A total of 5.2 MiB makes a 6 MiB arena, and anything below 4 MiB makes one of 4 MiB, so that
  // small submissions can share arenas.
  const u64 size = std::max(ARENA_MIN, round_up(total, MiB));
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  VmaAllocationInfo info{};
  const VkResult r = c ? vmaCreateBuffer(c->vma, &bi, &ai, &buf, &alloc, &info) : VK_ERROR_INITIALIZATION_FAILED;
  // The copies are written through the mapping, so a buffer without one counts as a failure and is
  // destroyed here. The caller then leaves the snapshot off.
  if (r != VK_SUCCESS || !info.pMappedData) {
    if (r == VK_SUCCESS) vmaDestroyBuffer(c->vma, buf, alloc);
    rt_log("vk_usnap: arena of %llu bytes failed (%d): this submission binds live memory", (unsigned long long)size,
           (int)r);
    return nullptr;
  }
  Arena *a = (Arena *)calloc(1, sizeof(Arena));
  if (!a) rt_fatal("vk_usnap: out of memory");
  *a = Arena{nullptr, buf, alloc, (u8 *)info.pMappedData, size};
  arenas_made.fetch_add(1);
  rt_log("vk_usnap: new arena of %.1f MiB", (double)size / (double)MiB);
  return a;
}

void arena_back(void *arg) {
  Arena *a = (Arena *)arg;
  plat_mutex_lock(&free_lock);
  a->next = free_arenas;
  free_arenas = a;
  plat_mutex_unlock(&free_lock);
}

// Keeps the noted GPU writes whose submission the GPU has not finished, sorted and merged.
void clean_writes(UsnapState &U) {
  const u64 done = vk_sync_fence_done();
  plat_mutex_lock(&usnap_drop_lock);
  u32 k = 0;
  for (u32 i = 0; i < U.nwr; i++)
    if (U.wr[i].fence > done) U.wr[k++] = U.wr[i];
  std::sort(U.wr, U.wr + k, [](const Wrote &a, const Wrote &b) { return a.lo < b.lo; });
  u32 m = 0;
  for (u32 i = 0; i < k; i++) {
    // Writes [0,100) with fence 5 and [50,200) with fence 7 become [0,200) with fence 7. Keeping
    // the later fence can hold a range back longer than needed, but never releases it early.
    if (m && U.wr[i].lo <= U.wr[m - 1].hi) {
      U.wr[m - 1].hi = std::max(U.wr[m - 1].hi, U.wr[i].hi);
      U.wr[m - 1].fence = std::max(U.wr[m - 1].fence, U.wr[i].fence);
    } else {
      U.wr[m++] = U.wr[i];
    }
  }
  U.nwr = m;
  plat_mutex_unlock(&usnap_drop_lock);
}

// Whether a noted write still in flight overlaps [lo, hi) (the list is sorted and merged; only
// the replay thread changes it now).
bool write_in_flight(const UsnapState &U, u64 lo, u64 hi) NO_THREAD_SAFETY_ANALYSIS {
  const Wrote *end = U.wr + U.nwr;
  // After merging, the ends ascend like the starts, so the search finds the first write ending
  // after lo. With writes [0,100) and [200,300), a query for [100,200) finds the second, which
  // starts too late to overlap.
  const Wrote *it = std::upper_bound((const Wrote *)U.wr, end, lo, [](u64 a, const Wrote &w) { return a < w.hi; });
  return it != end && it->lo < hi;
}

// The whole range must lie in one pool span of a host memory class, since the CPU copies it;
// vk_usnap_begin counts the others as refused.
bool usable(u64 lo, u64 hi) {
  VkMemSpan s{};
  if (!vk_mem_resolve(lo, hi - lo, &s)) return false;
  return s.pool && !s.alloc && s.avail >= hi - lo && (s.cls == VK_MCLS_HOST_UNC || s.cls == VK_MCLS_HOST_CACHED);
}

void tell_ptr_snap(void) {
  const int m = rt_knob("UBO_PTR_SNAP", "1");
  rt_log("vk_usnap: storage addresses in uniform blocks from the snapshot %s (KZV_UBO_PTR_SNAP)",
         m == 0 ? "off" : m == 2 ? "in the B blocks" : "on");
}

void copy_regions(UsnapState &U, const UsnapTake *take, u64 total) {
  const int cmp = usnap_cmp_on();
  // The old contents are not needed, so the buffer is freed and allocated afresh, at twice the
  // total to make regrowth rare.
  if (U.host_on && U.chost < total) {
    free(U.host);
    U.chost = 2 * total;
    U.host = (u8 *)malloc(U.chost);
    if (!U.host) rt_fatal("vk_usnap: out of memory");
  }
  const u32 n = U.nreg.load(std::memory_order_relaxed);
  for (u32 i = 0; i < n; i++) {
    const Reg &r = U.reg[i];
    const u64 len = r.hi - r.lo;
    // The mapping is requested for sequential writes and may be slow to read, so when the CPU
    // wants the bytes too they go to plain memory first and are copied from there.
    u8 *dst = U.host_on ? U.host + r.off : U.arena->map + r.off;
    const u8 *took = usnap_take_bytes(take, r.lo, r.hi);
    // Bytes taken at submit are preferred over live memory. Compare mode copies live memory
    // instead and uses the take only to count differences.
    if (took && !cmp) {
      memcpy(dst, took, len);
      U.from_take++;
    } else {
      if (took) usnap_cmp_region(took, r.lo, r.hi);
      mem_copy_out(dst, r.lo, len);
    }
    if (U.host_on) memcpy(U.arena->map + r.off, dst, len);
  }
}

}  // namespace

void vk_usnap_begin(const u64 *handles, int n, u64 value, u64 submit_no) {
  UsnapState &U = usnap_st;
  // The knob is stored plus one so that 0 can mean not read yet.
  if (!U.mode) U.mode = rt_knob("UBO_SNAPSHOT", "1") + 1;
  // Lookups are switched off before the region array is rebuilt, and the new generation tells
  // callers that earlier answers no longer hold.
  U.on.store(0, std::memory_order_release);
  U.nreg.store(0, std::memory_order_release);
  U.fence = value;
  U.gen.fetch_add(1);
  usnap_summary_every(SUMMARY_SUBS);
  // The take is popped even when the snapshot is off, so that takes do not pile up in the queue;
  // every return below frees it.
  UsnapTake *take = usnap_take_pop(handles, n, submit_no);
  if (U.mode == 1 || (U.mode == 3 && !rt_ab())) {
    usnap_take_free(take);
    U.off_subs++;
    return;
  }
  const u64 t0 = plat_now_ns();
  U.col.n = 0;
  for (int i = 0; i < n; i++)
    if (handles[i]) usnap_collect(&U.col, handles[i], 0);
  usnap_sort(U.col.r, U.col.n);
  // This must run before the loop below, because write_in_flight searches the list by halves and
  // needs it sorted and merged.
  clean_writes(U);
  const u32 nr = usnap_merge(U.col.r, U.col.n);
  u64 total = 0;
  u32 nreg = 0;
  for (u32 i = 0; i < nr; i++) {
    const Rng g = U.col.r[i];
    if (!usable(g.lo, g.hi)) {
      U.refused++;
      continue;
    }
    if (write_in_flight(U, g.lo, g.hi)) {
      U.inflight++;
      continue;
    }
    usnap_grow((void **)&U.reg, &U.creg, nreg + 1, sizeof(Reg));
    // Regions keep the ascending order of the merged ranges, which the lookups' binary search
    // needs. Lengths of 300 and 100 bytes get offsets 0 and 512, and the total becomes 768.
    U.reg[nreg++] = Reg{g.lo, g.hi, total, USNAP_NEVER};
    total += round_up(g.hi - g.lo, REG_ALIGN);
  }
  const u64 t_walk = plat_now_ns();
  if (!nreg) {
    usnap_take_free(take);
    return;
  }
  Arena *a = arena_take(total);
  if (!a) a = arena_new(total);
  if (!a) {
    usnap_take_free(take);
    return;
  }
  U.arena = a;
  if (!U.ptr_told) {
    U.ptr_told = 1;
    tell_ptr_snap();
  }
  U.host_on = vk_hooks.spec_mode() || vk_hooks.spec_census_on() || vk_usnap_host_wanted.load() ? 1 : 0;
  // copy_regions reads this count, so it is set first; lookups still find nothing while on is 0.
  U.nreg.store(nreg, std::memory_order_release);
  copy_regions(U, take, total);
  usnap_take_free(take);
  (void)vmaFlushAllocation(vk_ctx()->vma, a->alloc, 0, total);
  // The release store comes after the copies and the flush, so a thread that reads 1 with acquire
  // also sees the finished regions.
  U.on.store(1, std::memory_order_release);
  const u64 t1 = plat_now_ns();
  U.subs++;
  U.regions += nreg;
  U.bytes += total;
  // This time runs from the start of the walk, so it includes walk_ns.
  U.copy_ns += t1 - t0;
  U.walk_ns += t_walk - t0;
}

void vk_usnap_end(u64 value) {
  UsnapState &U = usnap_st;
  if (U.arena) {
    vk_completion_add(value, arena_back, U.arena);
    U.arena = nullptr;
  }
  U.on.store(0, std::memory_order_release);
  U.nreg.store(0, std::memory_order_release);
  U.gen.fetch_add(1);
}

// Destroys only the arenas on the free list; one still held by a submission is not touched. The
// list is detached under the lock and destroyed outside it.
void vk_usnap_shutdown(void) {
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&free_lock);
  Arena *a = free_arenas;
  free_arenas = nullptr;
  plat_mutex_unlock(&free_lock);
  while (a) {
    Arena *next = a->next;
    if (c) vmaDestroyBuffer(c->vma, a->buf, a->alloc);
    free(a);
    arenas_made.fetch_sub(1);
    a = next;
  }
}

int usnap_test_arenas_made(void) { return arenas_made.load(); }

int usnap_test_free_arenas(void) {
  plat_mutex_lock(&free_lock);
  int k = 0;
  for (Arena *a = free_arenas; a; a = a->next) k++;
  plat_mutex_unlock(&free_lock);
  return k;
}

void usnap_test_reset(void) {
  UsnapState &U = usnap_st;
  if (U.arena) {
    // The current arena goes straight to the free list, without waiting for a completion, so that
    // the shutdown below destroys it too.
    arena_back(U.arena);
    U.arena = nullptr;
  }
  vk_usnap_shutdown();
  usnap_takes_reset();
  plat_mutex_lock(&usnap_drop_lock);
  U.nwr = 0;
  plat_mutex_unlock(&usnap_drop_lock);
  U.mode = 0;
  U.on.store(0);
  U.nreg.store(0);
  U.ptr_told = 0;
  U.subs = U.regions = U.bytes = U.copy_ns = U.refused = U.inflight = U.off_subs = U.from_take = U.walk_ns = 0;
  U.hits.store(0);
  U.drops.store(0);
  vk_usnap_host_wanted.store(0);
}
