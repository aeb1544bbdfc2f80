// Memory pools: initialise (with GPU-window spans and the runtime's own storage), finalise,
// virtual mapping and the flush of CPU-written ranges.
#include <cstring>

#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_core_flush.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "platform/plat_vm.h"

namespace {

// Gives each memory pool an address and hands the pool to the back end. That address is the game's
// storage used in place, a span of the GPU address window, or a slot of the runtime's own storage.
// pool_place chooses and qgx_pool_initialize undoes the choice when the pool is refused;
// qgx_pool_finalize takes the steps back in reverse order. Requests to map a virtual pool are all
// checked before the back end sees the first. The span and slot tables are shared between threads
// under pool_lock.
constexpr u64 k64K = 0x10000;
constexpr int GVA_MAX = 1024;
constexpr int kOwnSlots = 4;

// A taken range of the window, half open: hi is the first address after it.
struct Span {
  u64 lo, hi;
};
// The first ngva entries are in use, sorted by address and without overlap. The gap search depends
// on that order, so inserting and removing must keep it.
Span gva[GVA_MAX] GUARDED_BY(pool_lock);
int ngva GUARDED_BY(pool_lock);

// Storage of the runtime's own for GPU-only pools that come without any; a slot's memory stays
// allocated for the whole process and is reused by later pools that fit.
struct OwnSlot {
  // Null until the slot is first filled; after that it does not change.
  void *mem;
  // The size of the allocation, which may be larger than the pool now using it.
  u64 size;
  int used;
};
OwnSlot own_storage[kOwnSlots] GUARDED_BY(pool_lock);

// First fit in the window; 0 when it is full.
u64 window_take(u64 size) {
  plat_mutex_lock(&pool_lock);
  // base is the end of the last span passed, so the gap before span i is its lo minus base, never
  // negative while the table is sorted. With spans at window offsets 0 to 0x10000 and 0x30000 to
  // 0x40000, a request for 0x20000 fits the gap at 0x10000 and is inserted at index 1.
  u64 base = QGX_GPU_WINDOW_LO;
  int at = ngva;
  for (int i = 0; i < ngva; i++) {
    if (gva[i].lo - base >= size) {
      at = i;
      break;
    }
    base = gva[i].hi;
  }
  u64 got = 0;
  // The room up to the window's end decides when no gap was found; a gap found earlier passes this
  // test anyway. The count test keeps the shift below inside the array.
  if (ngva < GVA_MAX && QGX_GPU_WINDOW_HI - base >= size) {
    memmove(&gva[at + 1], &gva[at], (size_t)(ngva - at) * sizeof gva[0]);
    gva[at] = {base, base + size};
    ngva++;
    got = base;
  }
  plat_mutex_unlock(&pool_lock);
  return got;
}

// Needs the exact start of a span; any other address changes nothing.
void window_give(u64 lo) {
  plat_mutex_lock(&pool_lock);
  for (int i = 0; i < ngva; i++)
    if (gva[i].lo == lo) {
      memmove(&gva[i], &gva[i + 1], (size_t)(ngva - i - 1) * sizeof gva[0]);
      ngva--;
      break;
    }
  plat_mutex_unlock(&pool_lock);
}

// Prefers a free slot that is already allocated and large enough, then fills an empty one. The
// result is 0 when neither exists or the allocation fails; an allocated slot that is too small is
// not enlarged.
u64 own_take(u64 size) {
  plat_mutex_lock(&pool_lock);
  u64 got = 0;
  for (OwnSlot &s : own_storage)
    if (s.mem && !s.used && s.size >= size) {
      s.used = 1;
      got = (u64)(uintptr_t)s.mem;
      break;
    }
  for (int i = 0; !got && i < kOwnSlots; i++) {
    OwnSlot &s = own_storage[i];
    if (s.mem) continue;
    void *m = plat_mem_alloc(size);
    if (!m) continue;
    s = {m, size, 1};
    got = (u64)(uintptr_t)m;
  }
  plat_mutex_unlock(&pool_lock);
  return got;
}

// Marks the slot free but keeps its memory and size for reuse. An address that belongs to no slot
// is ignored, which qgx_pool_finalize relies on.
void own_give(u64 mem) {
  plat_mutex_lock(&pool_lock);
  for (OwnSlot &s : own_storage)
    if (s.mem && (u64)(uintptr_t)s.mem == mem) s.used = 0;
  plat_mutex_unlock(&pool_lock);
}

const char *kind_word(u32 k) { return k == QGX_MEMORY_POOL_FLAGS_VIRTUAL ? "virtual" : "physical"; }

void log_no_storage(const pool_t *p) {
  rt_log("qgx: MemoryPoolInitialize: pool without storage, flags %#x size %#llx", p->flags,
         (unsigned long long)p->size);
}

// Steps up to the back end's answer; 1 when the pool may be indexed. *own is set when the pool
// took a slot of the runtime's own storage.
int pool_place(pool_t *p, int *own) {
  // Zero when neither flag is set: such a pool skips the 64 KiB rule and gets no window span.
  const u32 k = p->flags & (QGX_MEMORY_POOL_FLAGS_PHYSICAL | QGX_MEMORY_POOL_FLAGS_VIRTUAL);
  const int no_cpu = (p->flags & QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS) != 0;
  int window = 0;
  if (k == (QGX_MEMORY_POOL_FLAGS_PHYSICAL | QGX_MEMORY_POOL_FLAGS_VIRTUAL)) {
    rt_log("qgx: pool flags %#x are both PHYSICAL and VIRTUAL", p->flags);
    return 0;
  }
  if (k) {
    // Zero needs its own test, because it would pass as a multiple of 64 KiB.
    if (p->size == 0 || p->size % k64K) {
      rt_log("qgx: %s pool size %#llx is not a multiple of 64 KiB", kind_word(k), (unsigned long long)p->size);
      return 0;
    }
    if (k == QGX_MEMORY_POOL_FLAGS_VIRTUAL) {
      if (p->game_mem) {
        rt_log("qgx: virtual pool given storage %p", (void *)p->game_mem);
        return 0;
      }
      if (!no_cpu) {
        rt_log("qgx: CPU-visible virtual pool (flags %#x, size %#llx) refused", p->flags, (unsigned long long)p->size);
        return 0;
      }
      window = 1;
    } else if (!p->game_mem) {
      rt_log("qgx: physical pool without storage");
      return 0;
    } else if (no_cpu) {
      // mem will become a window address while game_mem still names the storage behind the pool,
      // so the two differ from here on.
      window = 1;
    } else {
      rt_log("qgx: CPU-visible physical pool %p (flags %#x, size %#llx) keeps the game's storage", (void *)p->game_mem,
             p->flags, (unsigned long long)p->size);
    }
  } else if (!p->game_mem) {
    // Only a GPU-only pool of non-zero size may come without storage, since the game would have no
    // address of its own to write through.
    if (!no_cpu || p->size == 0) {
      log_no_storage(p);
      return 0;
    }
    p->mem = own_take(p->size);
    if (!p->mem) {
      log_no_storage(p);
      return 0;
    }
    *own = 1;
    rt_log("qgx: MemoryPoolInitialize: GPU-only pool without storage (flags %#x size %#llx): the runtime's own",
           p->flags, (unsigned long long)p->size);
  }
  if (window) {
    p->mem = window_take(p->size);
    if (!p->mem) {
      rt_log("qgx: GPU address window full, %s pool of %#llx bytes refused", kind_word(k), (unsigned long long)p->size);
      return 0;
    }
    // Stays 0 for pools that hold no window span.
    p->span = p->size;
  }
  // Storage used in place is where the back ends and the front end will read and write the
  // pool's bytes: an address range with nothing mapped in it is refused now, not met later.
  if (p->game_mem && p->mem == p->game_mem && !qgx_storage_mapped(p->mem, p->size)) {
    rt_log("qgx: MemoryPoolInitialize: storage %p (%#llx bytes) is not mapped guest memory", (void *)p->mem,
           (unsigned long long)p->size);
    return 0;
  }
  const GfxBackend *be = gfx_backend();
  // Comes last, so the back end sees a pool with its final address. On refusal the span or slot is
  // still held, and qgx_pool_initialize releases it.
  if (!be->pool_init(p)) {
    rt_log("qgx: MemoryPoolInitialize: the %s back end refused pool %p (flags %#x, size %#llx)", be->name,
           (void *)p->mem, p->flags, (unsigned long long)p->size);
    return 0;
  }
  return 1;
}

int is_pool(const pool_t *p) { return p && p->magic == QGX_POOL_MAGIC; }

}  // namespace

int qgx_pool_initialize(pool_t *p, const pool_builder_t *b) {
  *p = pool_t{};
  p->magic = QGX_POOL_MAGIC;
  p->flags = b->flags;
  // Both start as the game's storage; pool_place may replace mem, and game_mem keeps the original.
  p->mem = p->game_mem = b->mem;
  p->size = b->size;
  int own = 0;
  int ok = pool_place(p, &own);
  // qgx_pool_finalize repeats this flag test, so the two must change together.
  if (ok && !(p->flags & QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS)) qgx_pool_index_add(p);
  if (!ok) {
    if (qgx_gpu_only(p->mem)) window_give(p->mem);
    // A refused pool gives its own storage back too, or four refusals would use it up for good.
    if (own) own_give(p->mem);
    p->span = 0;
    // Without the magic, a later finalize or map of this record is turned away.
    p->magic = 0;
  }
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: MemoryPool %p mem %p size %#llx flags %#x storage %p%s", (void *)p, (void *)p->mem,
           (unsigned long long)p->size, p->flags, (void *)p->game_mem, ok ? "" : " failed");
  return ok;
}

void qgx_pool_finalize(pool_t *p) {
  // Makes a second finalize, or one after a failed initialisation, do nothing.
  if (!is_pool(p)) return;
  // Leaves the index first, while the address still belongs to this pool.
  if (!(p->flags & QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS)) qgx_pool_index_remove(p);
  gfx_backend()->pool_fini(p);
  // The span is freed only after the back end let go of the pool; otherwise another thread's new
  // pool could take the same addresses too early.
  if (qgx_gpu_only(p->mem)) window_give(p->mem);
  // No game storage means either a slot of the runtime's own or a virtual pool; for the latter no
  // slot matches and nothing happens.
  if (!p->game_mem) own_give(p->mem);
  p->mem = p->game_mem;
  p->span = 0;
  p->magic = 0;
}

int qgx_pool_map_check(const pool_t *p, int count, const qgx_mapping_t *req, u64 *mapped_out, u64 *unmapped_out) {
  if (!is_pool(p) || !(p->flags & QGX_MEMORY_POOL_FLAGS_VIRTUAL) || !p->mem) {
    rt_log("qgx: MapVirtual target %p is not a virtual pool", (void *)p);
    return 0;
  }
  if (count < 0 || (count && !req)) {
    rt_log("qgx: MapVirtual with %d requests at %p", count, (const void *)req);
    return 0;
  }
  u64 mapped = 0, unmapped = 0;
  for (int i = 0; i < count; i++) {
    const qgx_mapping_t &r = req[i];
    if (r.virtual_offset < 0 || r.physical_offset < 0 || r.size == 0) {
      rt_log("qgx: MapVirtual request %d has a negative or empty range", i);
      return 0;
    }
    const u64 v = (u64)r.virtual_offset, ph = (u64)r.physical_offset;
    // The physical offset must be aligned even in a request that only unmaps.
    if (v % k64K || ph % k64K || r.size % k64K) {
      rt_log("qgx: MapVirtual request %d not 64 KiB aligned (v %#llx p %#llx n %#llx)", i, (unsigned long long)v,
             (unsigned long long)ph, (unsigned long long)r.size);
      return 0;
    }
    // The first half catches a sum that wraps: offset 0x10000 with size 0xFFFFFFFFFFFF0000 adds up
    // to 0, which the second half alone would accept.
    if (v + r.size < v || v + r.size > p->size) {
      rt_log("qgx: MapVirtual request %d exceeds the virtual pool (%#llx > %#llx)", i, (unsigned long long)(v + r.size),
             (unsigned long long)p->size);
      return 0;
    }
    // A null physical pool asks for the range to be unmapped.
    if (r.physical_pool) {
      const pool_t *src = (const pool_t *)(uintptr_t)r.physical_pool;
      if (!is_pool(src) || !(src->flags & QGX_MEMORY_POOL_FLAGS_PHYSICAL)) {
        rt_log("qgx: MapVirtual request %d source %p is not a physical pool", i, (const void *)src);
        return 0;
      }
      if (ph + r.size < ph || ph + r.size > src->size) {
        rt_log("qgx: MapVirtual request %d exceeds the physical pool (%#llx > %#llx)", i,
               (unsigned long long)(ph + r.size), (unsigned long long)src->size);
        return 0;
      }
      mapped += r.size;
    } else {
      unmapped += r.size;
    }
  }
  // The totals are written only on success, and either pointer may be null.
  if (mapped_out) *mapped_out = mapped;
  if (unmapped_out) *unmapped_out = unmapped;
  return 1;
}

int qgx_pool_map_virtual(pool_t *p, int count, const qgx_mapping_t *req) {
  u64 mapped = 0, unmapped = 0;
  if (!qgx_pool_map_check(p, count, req, &mapped, &unmapped)) return 0;
  // Every request passed the checks, so a failure here may leave some applied and others not;
  // there is no way back, hence fatal.
  if (!gfx_backend()->pool_map_virtual(p, count, req))
    rt_fatal("qgx: MapVirtual of %d requests failed after validation; virtual pool %p is inconsistent", count, (void *)p);
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: MapVirtual pool %p, %d requests, %#llx bytes mapped, %#llx unmapped", (void *)p, count,
           (unsigned long long)mapped, (unsigned long long)unmapped);
  return 1;
}

void qgx_pool_flush(pool_t *p, i64 offset, u64 size) {
  // Counts the size as asked for, before it is clipped below.
  qgx_flush_count(QGX_FLUSH_POOL, p, size);
  // An offset outside the pool is ignored here, where a buffer flush with a bad range is fatal.
  if (p && offset >= 0 && (u64)offset < p->size) {
    // Clips to the pool's end: offset 0xF00 and size 0x200 in a pool of 0x1000 bytes flush 0x100.
    u64 left = p->size - (u64)offset;
    qgx_pool_flushed(p, (u64)offset, size < left ? size : left);
  }
}

// ---- Entry points ----

static pool_t *pool_of(Cpu *c) { return arg_p<pool_t>(c, 0); }

static void qgx_impl_qgxMemoryPoolBuilderSetDefaults(Cpu *c) { *arg_p<pool_builder_t>(c, 0) = pool_builder_t{}; }
QGX_ENTRY(qgxMemoryPoolBuilderSetDefaults, qgx_impl_qgxMemoryPoolBuilderSetDefaults);

static void qgx_impl_qgxMemoryPoolBuilderSetDevice(Cpu *c) { arg_p<pool_builder_t>(c, 0)->dev = arg_x(c, 1); }
QGX_ENTRY(qgxMemoryPoolBuilderSetDevice, qgx_impl_qgxMemoryPoolBuilderSetDevice);

static void qgx_impl_qgxMemoryPoolBuilderSetStorage(Cpu *c) {
  pool_builder_t *b = arg_p<pool_builder_t>(c, 0);
  b->mem = arg_x(c, 1);
  b->size = arg_x(c, 2);
}
QGX_ENTRY(qgxMemoryPoolBuilderSetStorage, qgx_impl_qgxMemoryPoolBuilderSetStorage);

static void qgx_impl_qgxMemoryPoolBuilderSetFlags(Cpu *c) { arg_p<pool_builder_t>(c, 0)->flags = (u32)arg_x(c, 1); }
QGX_ENTRY(qgxMemoryPoolBuilderSetFlags, qgx_impl_qgxMemoryPoolBuilderSetFlags);

// Initialize, Finalize and MapVirtual may wait in the back end: they give the core up meanwhile.
static void qgx_impl_qgxMemoryPoolInitialize(Cpu *c) {
  pool_t *p = pool_of(c);
  const pool_builder_t *b = arg_p<pool_builder_t>(c, 1);
  // Arguments are read before the core is given up and the result is written after it is back;
  // each away needs its matching back.
  int away = kern_core_away();
  int ok = qgx_pool_initialize(p, b);
  kern_core_back(&away);
  ret_x(c, ok ? 1 : 0);
}
QGX_ENTRY(qgxMemoryPoolInitialize, qgx_impl_qgxMemoryPoolInitialize);

static void qgx_impl_qgxMemoryPoolFinalize(Cpu *c) {
  pool_t *p = pool_of(c);
  int away = kern_core_away();
  qgx_pool_finalize(p);
  kern_core_back(&away);
}
QGX_ENTRY(qgxMemoryPoolFinalize, qgx_impl_qgxMemoryPoolFinalize);

static void qgx_impl_qgxMemoryPoolMapVirtual(Cpu *c) {
  pool_t *p = pool_of(c);
  int count = (int)arg_x(c, 1);
  const qgx_mapping_t *req = arg_p<const qgx_mapping_t>(c, 2);
  int away = kern_core_away();
  int ok = qgx_pool_map_virtual(p, count, req);
  kern_core_back(&away);
  ret_x(c, ok ? 1 : 0);
}
QGX_ENTRY(qgxMemoryPoolMapVirtual, qgx_impl_qgxMemoryPoolMapVirtual);

static void qgx_impl_qgxMemoryPoolGetFlags(Cpu *c) { ret_x(c, pool_of(c)->flags); }
QGX_ENTRY(qgxMemoryPoolGetFlags, qgx_impl_qgxMemoryPoolGetFlags);

void qgx_impl_qgxMemoryPoolMap(Cpu *c) {
  const pool_t *p = pool_of(c);
  // Decided by the pool's flag, unlike BufferMap, which looks at the address.
  ret_x(c, is_pool(p) && !(p->flags & QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS) ? p->mem : 0);
}
QGX_ENTRY(qgxMemoryPoolMap, qgx_impl_qgxMemoryPoolMap);

// Returns window addresses too, so the result need not be readable by the CPU.
static void qgx_impl_qgxMemoryPoolGetBufferAddress(Cpu *c) { ret_x(c, pool_of(c)->mem); }
QGX_ENTRY(qgxMemoryPoolGetBufferAddress, qgx_impl_qgxMemoryPoolGetBufferAddress);

static void qgx_impl_qgxMemoryPoolFlushMappedRange(Cpu *c) {
  qgx_pool_flush(pool_of(c), (i64)arg_x(c, 1), arg_x(c, 2));
}
QGX_ENTRY(qgxMemoryPoolFlushMappedRange, qgx_impl_qgxMemoryPoolFlushMappedRange);
