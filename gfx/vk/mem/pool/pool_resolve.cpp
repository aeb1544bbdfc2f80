// The resolve of a guest GPU address range to a buffer, an offset and the bytes valid from there:
// a per-thread cache in front of the index, which backs lazy pools and chunks on the way.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/pool_state.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/sync/vk_guard.h"

std::atomic<i64> n_gone_hits;

namespace {

constexpr u64 kPage = 65536;
constexpr u32 kSlots = 512;

// One cached answer: valid while gen equals pool_gen (every change of a resolution raises it).
struct ResolveHit {
  u64 gen;
  u64 lo, hi;     // the index entry's range
  u64 base, end;  // the record's import_lo and import_hi
  VkBuffer buf;
  VmaAllocation alloc;
  int cls;
  PoolRec *pool;
};

// Allocated at a thread's first resolve and freed when the thread ends, so that threads that
// never resolve carry nothing.
struct HitCache {
  ResolveHit *s = nullptr;
  ~HitCache() { free(s); }
};
thread_local HitCache rhit;
// Allows one nested resolve after backing the chunk behind a virtual page.
thread_local int retried;

std::atomic<int> check_knob{-1};

// KZV_RESOLVE_CHECK: on when set, non-empty and not exactly "0".
int resolve_check(void) {
  int k = check_knob.load(std::memory_order_relaxed);
  if (k < 0) {
    const char *v = cfg_get("KZV_RESOLVE_CHECK");
    k = v && v[0] && strcmp(v, "0") != 0;
    check_knob.store(k, std::memory_order_relaxed);
  }
  return k;
}

ResolveHit *slot_of(u64 addr) {
  if (!rhit.s) {
    rhit.s = (ResolveHit *)calloc(kSlots, sizeof(ResolveHit));
    if (!rhit.s) return nullptr;  // no cache on this thread: every resolve takes the index
  }
  return &rhit.s[((addr >> 12) ^ (addr >> 21)) & (kSlots - 1)];
}

// What a resolve of a CPU-visible pool tells the guard and the shadow code, hit or not. The
// record is only read when one of them is on.
void note_use(PoolRec *r, u64 addr, u64 size) {
  if (vk_guard_on()) vk_guard_note(&r->use);
  if (vk_mem_shadow_on() && r->smap && !std::atomic_ref<u8>(r->stouched).load(std::memory_order_relaxed))
    shadow_touch(r);
  if (race_notes_on() && r->smap) race_note(r, addr, addr + size);
}

void mark_used(PoolRec *r) {
  std::atomic_ref<i32> used(r->used);
  if (!used.load(std::memory_order_relaxed)) used.exchange(1);
}

// Whether index entry i overlaps neither neighbour; only such entries may be cached, since the
// cache's test (the range inside the entry) says nothing of the other pools over the range.
int alone(i32 i) REQUIRES_SHARED(vk_pool_lock) {
  const pidx &ix = vk_pool_index;
  if (i > 0 && ix.e[i].lo < ix.maxhi[i - 1]) return 0;
  if (i + 1 < ix.n && ix.e[i + 1].lo < ix.e[i].hi) return 0;
  return 1;
}

enum Found { RS_FAIL, RS_OK, RS_NONE, RS_LAZY, RS_CHUNK, RS_VIRT_CHUNK };

// The record and chunk that a resolve must back before it can succeed.
struct Need {
  PoolRec *r;
  u32 chunk;
};

Found from_index(u64 addr, u64 size, VkMemSpan *out, Need *need, int fill) REQUIRES_SHARED(vk_pool_lock) {
  const pidx_ent *e = pool_lookup(addr, addr + size);
  if (!e) return RS_NONE;
  PoolRec *r = (PoolRec *)e->buf;
  if (!r) return RS_FAIL;
  *need = Need{r, 0};
  switch (r->kind) {
    case POOL_IMPORT: {
      if (r->lazy) return RS_LAZY;
      if (!r->buf) return RS_FAIL;
      out->buffer = r->buf;
      out->offset = addr - r->import_lo;
      out->avail = r->import_hi - addr;
      out->cls = rec_class(r);
      out->pool = r;
      note_use(r, addr, size);
      if (fill && alone((i32)(e - vk_pool_index.e)))
        if (ResolveHit *h = slot_of(addr))
          *h = ResolveHit{pool_gen.load(), e->lo, e->hi, r->import_lo, r->import_hi, r->buf, nullptr, out->cls, r};
      mark_used(r);
      return RS_OK;
    }
    case POOL_PHYS: {
      const u64 ch = phys_chunk(), rel = addr - r->lo, ci = rel / ch;
      if (ci >= r->nchunks) return RS_FAIL;
      PhysChunk &c = r->chunks[ci];
      if (!c.alloc) {
        need->chunk = (u32)ci;
        return RS_CHUNK;
      }
      const u64 off = rel - ch * ci, len = chunk_len(r, (u32)ci);
      if (off > len || len - off < size) return RS_FAIL;
      out->buffer = c.buf;
      out->offset = out->alloc_offset = off;
      out->avail = len - off;
      out->alloc = c.alloc;
      out->cls = VK_MCLS_DEVICE;
      if (vk_guard_on()) {
        vk_guard_note(&r->use);
        vk_guard_note(&c.use);
      }
      mark_used(r);
      return RS_OK;
    }
    case POOL_VIRT: {
      const u64 k = (addr - r->lo) / kPage;
      if (k >= r->npages || !r->pt[k].phys) return RS_FAIL;
      PoolRec *p = r->pt[k].phys;
      const u64 ch = phys_chunk(), ci = r->pt[k].off / ch;
      if (ci >= p->nchunks) return RS_FAIL;
      PhysChunk &c = p->chunks[ci];
      if (!c.alloc) {
        *need = Need{p, (u32)ci};
        return RS_VIRT_CHUNK;
      }
      // The run of pages that continue the same chunk without a gap.
      const u64 chunk_lo = ch * ci, chunk_hi = chunk_lo + chunk_len(p, (u32)ci);
      u64 j = k + 1;
      while (j < r->npages && r->pt[j].phys == p && r->pt[j].off == r->pt[j - 1].off + kPage && r->pt[j].off < chunk_hi) j++;
      u64 run_hi = r->pt[j - 1].off + kPage;
      if (run_hi > chunk_hi) run_hi = chunk_hi;
      const u64 at = r->pt[k].off + (addr - r->lo) % kPage;
      if (at >= run_hi || run_hi - at < size) return RS_FAIL;
      out->buffer = c.buf;
      out->offset = out->alloc_offset = at - chunk_lo;
      out->avail = run_hi - at;
      out->alloc = c.alloc;
      out->cls = VK_MCLS_DEVICE;
      if (vk_guard_on()) {
        vk_guard_note(&p->use);
        vk_guard_note(&c.use);
      }
      mark_used(p);
      return RS_OK;
    }
    default:
      return RS_FAIL;
  }
}

// A lazy pool is backed with the lock held exclusively; it may have been backed, finalised or
// replaced while no lock was held.
void back_lazy(u64 addr, u64 size, const PoolRec *seen) EXCLUDES(vk_pool_lock) {
  plat_mutex_lock(&vk_pool_lock);
  const pidx_ent *e = pool_lookup(addr, addr + size);
  PoolRec *r = e ? (PoolRec *)e->buf : nullptr;
  if (r && r == seen && r->kind == POOL_IMPORT && r->lazy) lazy_back(r);
  plat_mutex_unlock(&vk_pool_lock);
}

void late_resolve(u64 addr, u64 size) {
  if (vk_guard_on() && vk_guard_use())
    rt_fatal("vk: KZV_GPU_GUARD: %#llx+%#llx resolved in a pool finalized with this submission still queued",
             (unsigned long long)addr, (unsigned long long)size);
  const i64 n = ++n_gone_hits;
  if (n <= 8)
    rt_log("vk: %#llx+%#llx resolved in a pool finalized with the replay still queued: nothing bound",
           (unsigned long long)addr, (unsigned long long)size);
}

int same_span(const VkMemSpan &a, const VkMemSpan &b) {
  return a.buffer == b.buffer && a.offset == b.offset && a.avail == b.avail && a.alloc == b.alloc &&
         a.alloc_offset == b.alloc_offset && a.cls == b.cls && a.pool == b.pool;
}

// A cached answer against the index. The index may have changed since the hit; the answer is
// then merely stale, not wrong, and is not compared.
void check_hit(u64 addr, u64 size, const VkMemSpan &cached, u64 gen) EXCLUDES(vk_pool_lock) {
  VkMemSpan again = {};
  Need need;
  plat_mutex_lock_shared(&vk_pool_lock);
  const int same_gen = pool_gen.load() == gen;
  const Found f = same_gen ? from_index(addr, size, &again, &need, 0) : RS_OK;
  plat_mutex_unlock_shared(&vk_pool_lock);
  if (same_gen && (f != RS_OK || !same_span(cached, again)))
    rt_fatal("vk: resolve cache of 0x%llx differs from the pool index", (unsigned long long)addr);
}

}  // namespace

int resolve_locked(u64 addr, u64 size, VkMemSpan *out) {
  *out = VkMemSpan{};
  int lazy_tried = 0, chunk_tried = 0;
  Need need = {};
  Found f;
  plat_mutex_lock_shared(&vk_pool_lock);
  for (;;) {
    *out = VkMemSpan{};
    f = from_index(addr, size, out, &need, 1);
    if (f == RS_LAZY && !lazy_tried) {
      lazy_tried = 1;
      plat_mutex_unlock_shared(&vk_pool_lock);
      back_lazy(addr, size, need.r);
      plat_mutex_lock_shared(&vk_pool_lock);
      continue;
    }
    if (f == RS_CHUNK && !chunk_tried) {
      chunk_tried = 1;
      plat_mutex_unlock_shared(&vk_pool_lock);
      phys_back(need.r, need.chunk, need.chunk);
      plat_mutex_lock_shared(&vk_pool_lock);
      continue;
    }
    break;
  }
  const int gone = f == RS_NONE && gone_holds(addr);
  plat_mutex_unlock_shared(&vk_pool_lock);

  if (f == RS_OK) return 1;
  *out = VkMemSpan{};
  if (f == RS_VIRT_CHUNK && phys_lazy() && !retried) {
    phys_back(need.r, need.chunk, need.chunk);
    retried = 1;
    const int ok = resolve_locked(addr, size, out);
    retried = 0;
    return ok;
  }
  if (gone) late_resolve(addr, size);
  return 0;
}

int vk_mem_resolve(u64 addr, u64 size, VkMemSpan *out) {
  *out = VkMemSpan{};
  int ok = 0, hit = 0;
  if (addr + size >= addr) {
    const ResolveHit *h = slot_of(addr);
    const u64 gen = pool_gen.load();
    if (h && h->pool && h->gen == gen && h->lo <= addr && addr < h->hi && addr + size <= h->hi) {
      out->buffer = h->buf;
      out->offset = addr - h->base;
      out->avail = h->end - addr;
      out->alloc = h->alloc;
      if (h->alloc) out->alloc_offset = out->offset;
      out->cls = h->cls;
      out->pool = h->pool;
      note_use(h->pool, addr, size);
      if (resolve_check()) check_hit(addr, size, *out, gen);
      ok = hit = 1;
    }
  }
  if (!hit) ok = resolve_locked(addr, size, out);
  vk_hooks.ru_note_mem(addr, size, out, ok);
  return ok;
}

int vk_mem_virt_phys(u64 addr, u64 *phys) {
  *phys = 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  const pidx_ent *e = pool_lookup(addr, addr + 1);
  const PoolRec *r = e ? (const PoolRec *)e->buf : nullptr;
  if (r && r->kind == POOL_VIRT) {
    const u64 k = (addr - r->lo) / kPage;
    if (k < r->npages && r->pt[k].phys) *phys = r->pt[k].phys->lo + (addr - r->lo) % kPage + r->pt[k].off;
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  return *phys != 0;
}

void vk_pool_test_reread(void) {
  check_knob.store(-1);
  map_trace_reread();
  n_gone_hits.store(0);
}

u64 vk_mem_gen(void) { return pool_gen.load() + mirror_gen.load(); }
