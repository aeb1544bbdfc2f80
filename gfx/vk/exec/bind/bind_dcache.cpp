// The draw cache's table: open addressing over 65536 entries, the set of every handle the cached
// sets name (so that a destroy report can tell whether it concerns the cache), and the set pools,
// which are destroyed whole once the GPU is past the command buffer that emptied the cache.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_thread.h"

namespace {

// Both sizes are powers of two, since the probes wrap with & (N - 1).
enum : u32 { TAB_N = 65536, HSET_N = 262144 };

// An entry owns d, its private copy of the descriptors the set was written from; empty and
// vk_dcache_shutdown free it.
struct DcEnt {
  u64 h;
  VkDescriptorSetLayout sl;
  u32 n;
  VkDescriptorSet set;  // null: a free entry
  VkDescSlot *d;
};

// Carries a whole pool array to dc_retire, which frees the array and this record.
struct DcRetire {
  VkDescriptorPool *pools;
  int n;
};

PlatMutex dc_lock;
// tab and hset stay null until the first vk_dcache_get. gen is the value of vk_destroy_gen the
// contents were built under; a different value there means a handle has been reported destroyed
// and the table must go.
struct {
  DcEnt *tab GUARDED_BY(dc_lock);
  u64 *hset GUARDED_BY(dc_lock);
  u32 used GUARDED_BY(dc_lock);
  u32 hused GUARDED_BY(dc_lock);
  u64 gen GUARDED_BY(dc_lock);
  VkDescriptorPool *pools GUARDED_BY(dc_lock);
  int npools GUARDED_BY(dc_lock);
  int cpools GUARDED_BY(dc_lock);
  u64 hits GUARDED_BY(dc_lock), misses GUARDED_BY(dc_lock), flushes GUARDED_BY(dc_lock);
} DCH;
// Moves whenever the cache drops its sets, so a set handle remembered outside can be recognised as
// stale.
std::atomic<u64> dc_epoch;
std::atomic<u64> dc_retired;  // pools destroyed by completions

// The shift keeps the top 18 bits of the product, which is exactly the range 0..262143 of HSET_N.
u32 hset_start(u64 handle) { return (u32)((handle * 0x9E3779B97F4A7C15ull) >> 46); }

// Handle 0 marks a free slot and is therefore not stored. The loop ends only at the handle or at a
// free slot, so the set must not fill up; vk_dcache_get checks the room before it inserts.
void hset_add(u64 handle) REQUIRES(dc_lock) {
  if (!handle) return;
  for (u32 i = hset_start(handle);; i = (i + 1) & (HSET_N - 1)) {
    if (DCH.hset[i] == handle) return;
    if (!DCH.hset[i]) {
      DCH.hset[i] = handle;
      DCH.hused++;
      return;
    }
  }
}

// Completion callback. Destroying a pool frees its sets with it, so this must not run before the
// GPU is past the fence given in empty. It needs no dc_lock, as r belongs to it alone and the
// counter is atomic.
void dc_retire(void *arg) {
  DcRetire *r = (DcRetire *)arg;
  VkCtx *c = vk_ctx();
  for (int i = 0; i < r->n; i++) {
    if (c) vkDestroyDescriptorPool(c->device, r->pools[i], nullptr);
    dc_retired.fetch_add(1);
  }
  free(r->pools);
  free(r);
}

// Every entry goes; the pools follow once the GPU has passed fence.
void empty(u64 fence) REQUIRES(dc_lock) {
  for (u32 i = 0; i < TAB_N; i++) free(DCH.tab[i].d);
  memset(DCH.tab, 0, sizeof(DcEnt) * TAB_N);
  memset(DCH.hset, 0, sizeof(u64) * HSET_N);
  DCH.used = DCH.hused = 0;
  // The pool array changes owner here: the record takes it and the table starts again with none,
  // so no new set comes from a retiring pool.
  if (DCH.npools) {
    DcRetire *r = (DcRetire *)malloc(sizeof(DcRetire));
    if (!r) rt_fatal("vk: out of memory (draw cache)");
    r->pools = DCH.pools;
    r->n = DCH.npools;
    vk_completion_add(fence, dc_retire, r);
    DCH.pools = nullptr;
    DCH.npools = DCH.cpools = 0;
  }
  DCH.flushes++;
  dc_epoch.fetch_add(1);
  DCH.gen = vk_destroy_gen.load();
}

VkDescriptorPool new_pool(void) REQUIRES(dc_lock) {
  static const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 32768}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8192},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8192},          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16384},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096},           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2048},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 512},     {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 512},
  };
  // The array grows 8, 16, 32 and so on; a new pool goes at the end, where try_alloc looks.
  if (DCH.npools == DCH.cpools) {
    const int c = DCH.cpools ? 2 * DCH.cpools : 8;
    VkDescriptorPool *p = (VkDescriptorPool *)realloc(DCH.pools, sizeof(VkDescriptorPool) * (size_t)c);
    if (!p) rt_fatal("vk: out of memory (draw cache)");
    DCH.pools = p;
    DCH.cpools = c;
  }
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 4096;
  pi.poolSizeCount = 8;
  pi.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(vk_ctx()->device, &pi, nullptr, &pool) != VK_SUCCESS) rt_fatal("vk: draw cache pool failed");
  DCH.pools[DCH.npools++] = pool;
  return pool;
}

// Only the newest pool is tried. Having no pool reports the same as a full one, so alloc makes the
// first pool on its ordinary retry path.
VkResult try_alloc(VkDescriptorSetLayout sl, VkDescriptorSet *set) REQUIRES(dc_lock) {
  if (!DCH.npools) return VK_ERROR_OUT_OF_POOL_MEMORY;
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = DCH.pools[DCH.npools - 1];
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &sl;
  return vkAllocateDescriptorSets(vk_ctx()->device, &ai, set);
}

int pool_full(VkResult r) { return r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL; }

VkDescriptorSet alloc(VkDescriptorSetLayout sl) REQUIRES(dc_lock) {
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkResult r = try_alloc(sl, &set);
  // One retry suffices, because the second attempt draws from an empty pool; if even that is too
  // small for the layout, more pools would not help.
  if (pool_full(r)) {
    new_pool();
    r = try_alloc(sl, &set);
    if (pool_full(r)) rt_fatal("vk: draw cache set allocation failed twice");
  }
  if (r != VK_SUCCESS) rt_fatal("vk: draw cache set allocation failed (%d)", (int)r);
  return set;
}

}  // namespace

// Mixes the layout and all three words of each slot in order, so swapped descriptors hash
// differently. The words must be fully defined, padding included, or equal descriptors would miss.
u64 dc_hash(VkDescriptorSetLayout sl, const VkDescSlot *d, u32 n) {
  u64 h = (u64)sl * 0x9E3779B97F4A7C15ull;
  for (u32 i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      h = (h ^ d[i].w[k]) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
  return h;
}

VkDescriptorSet vk_dcache_get(VkDescriptorSetLayout sl, const VkDescSlot *d, u32 n, u64 fence,
                              void (*write)(DcWrite *ctx, VkDescriptorSet set), DcWrite *ctx) {
  const u64 h = dc_hash(sl, d, n);
  plat_mutex_lock(&dc_lock);
  if (!DCH.tab) {
    DCH.hset = (u64 *)calloc(HSET_N, sizeof(u64));
    DCH.tab = (DcEnt *)calloc(TAB_N, sizeof(DcEnt));
    if (!DCH.hset || !DCH.tab) rt_fatal("vk: out of memory (draw cache)");
    DCH.gen = vk_destroy_gen.load();
  }
  // Emptying happens before the probe, so the index found below stays good. The limits hold both
  // tables to three quarters: 49152 entries of 65536, and 196607 handles of 262144. A set adds at
  // most 2 * n handles: with n 10 and hused 196590 the sum 196610 is over the limit and the cache
  // is emptied. The free slots left are what ends every probe.
  if (vk_destroy_gen.load() != DCH.gen || DCH.used > 0xBFFF || 2 * n + DCH.hused > 0x2FFFF) empty(fence);
  u32 i = (u32)(h >> 16) & (TAB_N - 1);
  for (;; i = (i + 1) & (TAB_N - 1)) {
    DcEnt &e = DCH.tab[i];
    if (!e.set) break;
    // The hash only preselects; the full comparison keeps two colliding descriptor runs from
    // sharing a set.
    if (e.h == h && e.sl == sl && e.n == n && memcmp(e.d, d, sizeof(VkDescSlot) * n) == 0) {
      DCH.hits++;
      const VkDescriptorSet set = e.set;
      plat_mutex_unlock(&dc_lock);
      return set;
    }
  }
  // i now stands at the free entry that ended the probe. The set is written before the lock is
  // released, so another thread that finds the entry gets a finished set.
  const VkDescriptorSet set = alloc(sl);
  write(ctx, set);
  DcEnt &e = DCH.tab[i];
  // malloc(0) may return null, which would pass for running out of memory.
  e.d = (VkDescSlot *)malloc(sizeof(VkDescSlot) * (n ? n : 1));
  if (!e.d) rt_fatal("vk: out of memory (draw cache)");
  memcpy(e.d, d, sizeof(VkDescSlot) * n);
  e.h = h;
  e.sl = sl;
  e.n = n;
  e.set = set;
  for (u32 k = 0; k < n; k++) {
    // For an image these words are the sampler and the view; for a buffer, the handle and the
    // offset. An offset in the set costs at most a needless emptying when it equals a destroyed
    // handle.
    hset_add(d[k].w[0]);
    hset_add(d[k].w[1]);
  }
  DCH.used++;
  DCH.misses++;
  plat_mutex_unlock(&dc_lock);
  return set;
}

u64 vk_dcache_epoch(void) { return dc_epoch.load(); }

// Nothing is emptied here: moving vk_destroy_gen makes the next vk_dcache_get do it, with a fence
// at hand. Handles no cached set names leave the generation alone, so unrelated destructions do
// not cost the cache its contents.
void vk_destroy_note(u64 handle) {
  desc_destroy_note(handle);
  if (!handle) return;
  xb_destroy_note(handle);
  plat_mutex_lock(&dc_lock);
  if (DCH.hset)
    for (u32 i = hset_start(handle); DCH.hset[i]; i = (i + 1) & (HSET_N - 1))
      if (DCH.hset[i] == handle) {
        vk_destroy_gen.fetch_add(1);
        break;
      }
  plat_mutex_unlock(&dc_lock);
}

void vk_exec_draw_cache_log(void) {
  plat_mutex_lock(&dc_lock);
  const u64 n = DCH.hits + DCH.misses;
  if (n)
    rt_log("perf: draw cache: %llu sets bound, %.1f %% found, %llu made, emptied %llu times, %u kept",
           (unsigned long long)n, 100.0 * (double)DCH.hits / (double)n, (unsigned long long)DCH.misses,
           (unsigned long long)DCH.flushes, DCH.used);
  // The counts start over, so each report covers the time since the last one; used is left, as it
  // describes the table itself.
  DCH.hits = DCH.misses = DCH.flushes = 0;
  plat_mutex_unlock(&dc_lock);
}

// Destroys the pools at once rather than through a completion, so the GPU must be done with every
// cached set before the call. The tables stay allocated but cleared, and a later vk_dcache_get can
// fill them again.
void vk_dcache_shutdown(void) {
  plat_mutex_lock(&dc_lock);
  if (DCH.tab) {
    for (u32 i = 0; i < TAB_N; i++) free(DCH.tab[i].d);
    memset(DCH.tab, 0, sizeof(DcEnt) * TAB_N);
    memset(DCH.hset, 0, sizeof(u64) * HSET_N);
  }
  DCH.used = DCH.hused = 0;
  VkCtx *c = vk_ctx();
  for (int i = 0; i < DCH.npools; i++)
    if (c) vkDestroyDescriptorPool(c->device, DCH.pools[i], nullptr);
  free(DCH.pools);
  DCH.pools = nullptr;
  DCH.npools = DCH.cpools = 0;
  dc_epoch.fetch_add(1);
  plat_mutex_unlock(&dc_lock);
}

DcStats dc_test_stats(void) {
  plat_mutex_lock(&dc_lock);
  DcStats s{DCH.hits, DCH.misses, DCH.flushes, DCH.used, DCH.hused, DCH.npools, dc_retired.load()};
  plat_mutex_unlock(&dc_lock);
  return s;
}

