// MapVirtual (the graphics back end's pool_map_virtual slot): points 64 KiB pages of a virtual
// pool at pages of physical pools, or unmaps them.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/pool_state.h"

i64 map_calls;
u64 map_bytes, unmap_bytes, phys_seen_pages;

namespace {

constexpr u64 kPage = 65536;

std::atomic<int> trace_knob{-1};

// KZV_SPARSE_TRACE: any value, "0" too, turns the trace on.
int sparse_trace(void) {
  int t = trace_knob.load(std::memory_order_relaxed);
  if (t < 0) {
    t = cfg_get("KZV_SPARSE_TRACE") != nullptr;
    trace_knob.store(t, std::memory_order_relaxed);
  }
  return t;
}

u32 chunk_index(u64 off, u64 ch) {
  const u64 i = off / ch;
  return i > UINT32_MAX ? UINT32_MAX : (u32)i;
}

// Whether a request can be applied to the virtual record as it stands. Nothing is changed.
int request_fits(const PoolRec *v, const qgx_mapping_t &q, int index) REQUIRES(vk_pool_lock) {
  if (q.virtual_offset < 0) return 0;
  const u64 first = (u64)q.virtual_offset / kPage, count = q.size / kPage;
  if (first > v->npages || count > v->npages - first) return 0;
  if (!q.physical_pool) return 1;
  const PoolRec *p = phys_find((const pool_t *)q.physical_pool);
  if (!p) {
    rt_log("vk: MapVirtual request %d names physical pool %p that has no Vulkan memory", index,
           (void *)q.physical_pool);
    return 0;
  }
  if (q.physical_offset < 0) return 0;
  const u64 off = (u64)q.physical_offset;
  return off <= p->size && q.size <= p->size - off;
}

void apply(PoolRec *v, const qgx_mapping_t &q, int trace) REQUIRES(vk_pool_lock) {
  const u64 first = (u64)q.virtual_offset / kPage, count = q.size / kPage;
  const u64 vaddr = v->lo + (u64)q.virtual_offset;
  if (!q.physical_pool) {
    for (u64 k = 0; k < count; k++) v->pt[first + k] = VPage{nullptr, 0};
    unmap_bytes += q.size;
    if (trace) rt_log("sparse: map %#llx +%#llx -> %#llx", (unsigned long long)vaddr, (unsigned long long)q.size, 0ull);
    return;
  }
  PoolRec *p = phys_find((const pool_t *)q.physical_pool);
  const u64 off = (u64)q.physical_offset;
  for (u64 k = 0; k < count; k++) v->pt[first + k] = VPage{p, off + k * kPage};
  for (u64 pg = off / kPage; pg < (off + q.size) / kPage; pg++) {
    if (p->pseen[pg]) continue;
    p->pseen[pg] = 1;
    phys_seen_pages++;
  }
  map_bytes += q.size;
  if (trace)
    rt_log("sparse: map %#llx +%#llx -> %#llx", (unsigned long long)vaddr, (unsigned long long)q.size,
           (unsigned long long)(p->lo + off));
}

}  // namespace

void map_trace_reread(void) { trace_knob.store(-1); }

int vk_pool_map_virtual(pool_t *pool, int n, const qgx_mapping_t *req) {
  const int trace = sparse_trace();

  // Chunks are backed first, outside the lock (backing takes it only to store a chunk).
  if (!phys_lazy()) {
    const u64 ch = phys_chunk();
    for (int i = 0; i < n; i++) {
      const qgx_mapping_t &q = req[i];
      if (!q.physical_pool || !q.size || q.physical_offset < 0) continue;
      plat_mutex_lock_shared(&vk_pool_lock);
      PoolRec *p = phys_find((const pool_t *)q.physical_pool);
      plat_mutex_unlock_shared(&vk_pool_lock);
      const u64 off = (u64)q.physical_offset;
      if (p) phys_back(p, chunk_index(off, ch), chunk_index(off + q.size - 1, ch));
    }
  }

  // Every request is checked before any is applied: a failing call leaves the page table as it
  // was, and the sparse textures are told nothing.
  plat_mutex_lock(&vk_pool_lock);
  PoolRec *v = pool_find_own(pool);
  int ok = v && v->kind == POOL_VIRT;
  if (ok) pool_gen.fetch_add(1);
  for (int i = 0; ok && i < n; i++) ok = request_fits(v, req[i], i);
  if (ok)
    for (int i = 0; i < n; i++) apply(v, req[i], trace);
  const i64 calls = ++map_calls;
  const double mapped = (double)map_bytes, unmapped = (double)unmap_bytes, seen = (double)(phys_seen_pages * kPage);
  plat_mutex_unlock(&vk_pool_lock);

  if (ok) {
    for (int i = 0; i < n; i++) vk_hooks.sparse_remap(pool->mem + (u64)req[i].virtual_offset, req[i].size);
  } else {
    rt_log("vk: MapVirtual on pool %p failed", (void *)pool->mem);
  }
  if ((calls & (calls - 1)) == 0 || calls % 4096 == 0) {
    PoolBackingCounts bc;
    pool_backing_counts(&bc);
    const double mib = 1048576.0;
    rt_log("vk: MapVirtual %lld calls: %.1f MiB mapped, %.1f MiB unmapped; %.1f MiB of physical pages named, %.1f "
           "MiB of chunks backed",
           (long long)calls, mapped / mib, unmapped / mib, seen / mib, (double)bc.phys_backed_bytes / mib);
  }
  return ok;
}
