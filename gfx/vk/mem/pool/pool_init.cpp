// Making a pool's record and putting it into the index (the graphics back end's pool_init slot),
// and the question whether finalising a pool must drain the replay first.
#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/pool_state.h"

namespace {

constexpr u64 kPage = 65536;

// The page or chunk table of a virtual or physical record; 0 when it cannot be allocated.
int make_tables(PoolRec *r) {
  if (r->kind == POOL_VIRT) {
    r->npages = r->size / kPage;
    r->pt = (VPage *)calloc(r->npages ? r->npages : 1, sizeof(VPage));
    return r->pt != nullptr;
  }
  const u64 ch = phys_chunk();
  const u64 n = ch < r->size ? r->size / ch + (r->size % ch != 0) : 1;
  if (n > UINT32_MAX) return 0;
  r->nchunks = (u32)n;
  r->chunks = (PhysChunk *)calloc(n, sizeof(PhysChunk));
  const u64 pages = r->size / kPage;
  r->pseen = (u8 *)calloc(pages ? pages : 1, 1);
  if (r->chunks && r->pseen) return 1;
  free(r->chunks);
  free(r->pseen);
  r->chunks = nullptr;
  r->pseen = nullptr;
  return 0;
}

int indexed(const pool_t *p) EXCLUDES(vk_pool_lock) {
  plat_mutex_lock_shared(&vk_pool_lock);
  const int found = pool_entry_of(p) != nullptr;
  plat_mutex_unlock_shared(&vk_pool_lock);
  return found;
}

}  // namespace

int vk_pool_init(pool_t *p) {
  VkCtx *c = vk_ctx();
  if (!c) {
    rt_log("vk: MemoryPoolInitialize before vk_init");
    return 0;
  }
  // A pool initialised again without being finalised: its old record must not linger (it would
  // leak, and MapVirtual would still find its chunks), so it goes as finalising takes it.
  if (indexed(p)) pool_take_out(p);
  if ((p->flags & QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS) && !(p->flags & QGX_MEMORY_POOL_FLAGS_PHYSICAL)) return 1;
  // A CPU-visible pool of no bytes has nothing a buffer could cover: Vulkan has no buffer or
  // memory of size 0, and an index entry of no bytes answers no resolve.
  if (p->size == 0 && !(p->flags & (QGX_MEMORY_POOL_FLAGS_PHYSICAL | QGX_MEMORY_POOL_FLAGS_VIRTUAL))) {
    rt_log("vk: CPU-visible pool %#llx (flags %#x) of 0 bytes refused", (unsigned long long)p->mem, p->flags);
    return 0;
  }

  PoolRec *r = (PoolRec *)calloc(1, sizeof(PoolRec));
  if (!r) rt_fatal("vk: out of memory for a pool record");
  r->key = p;
  r->flags = p->flags;
  r->lo = p->mem;
  r->size = p->size;
  if (p->flags & QGX_MEMORY_POOL_FLAGS_VIRTUAL)
    r->kind = POOL_VIRT;
  else if (p->flags & QGX_MEMORY_POOL_FLAGS_PHYSICAL)
    r->kind = POOL_PHYS;
  else
    r->kind = POOL_IMPORT;

  if (r->kind != POOL_IMPORT) {
    if (!make_tables(r)) {
      free(r);
      return 0;
    }
  } else if (lazy_on()) {
    r->lazy = 1;
  } else {
    mem_thaw(r->lo, r->size);
    if (!import_pool(c, r, r->lo, r->size)) {
      const i64 n = ++n_import_failures;
      if (n <= 8)
        rt_log("vk: pool %p (flags %#x, %#llx bytes) has no GPU buffer (%ld so far)", (void *)r->lo, r->flags,
               (unsigned long long)r->size, (long)n);
    }
  }

  pidx_ent ent = {};
  ent.lo = r->lo;
  ent.hi = r->lo + r->size;
  ent.base = ent.gpu = r->lo;
  ent.buf = r;
  ent.key = p;
  for (;;) {
    plat_mutex_lock(&vk_pool_lock);
    if (pool_entry_of(p)) {
      // Initialised again on another thread meanwhile: that record goes first.
      plat_mutex_unlock(&vk_pool_lock);
      pool_take_out(p);
      continue;
    }
    pool_gen.fetch_add(1);
    if (!pidx_insert(&vk_pool_index, ent)) rt_fatal("vk: out of memory for the pool index");
    if (r->kind == POOL_PHYS) phys_list_add(r);
    plat_mutex_unlock(&vk_pool_lock);
    return 1;
  }
}

int vk_pool_needs_drain(const pool_t *p) {
  plat_mutex_lock_shared(&vk_pool_lock);
  const PoolRec *r = pool_find_own(p);
  // A pool initialised again has a new start already: its old record, which vk_pool_init
  // retires, is found by the key alone.
  for (i32 i = vk_pool_index.n - 1; !r && i >= 0; i--)
    if (vk_pool_index.e[i].key == p) r = (const PoolRec *)vk_pool_index.e[i].buf;
  const int drain = r && r->kind == POOL_IMPORT && r->mem;
  plat_mutex_unlock_shared(&vk_pool_lock);
  return drain;
}
