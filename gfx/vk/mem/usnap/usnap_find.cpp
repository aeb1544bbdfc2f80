// Lookups of snapshot copies while a submission is recorded, drops at noted GPU writes, and the
// queries the descriptor caches key on.
#include <algorithm>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/usnap/usnap_int.h"

namespace {

// Decides whether a snapshot copy can stand in for live memory at the current op position, and
// where that copy lies. region_of does the search for the lookups, which turn its region into a
// buffer binding, a host pointer or a mapped arena pointer. vk_usnap_drop notes a GPU write and
// lowers drop_at on the regions it overlaps, so that lookups from that position on fail. The
// searches rely on vk_usnap_begin publishing sorted, disjoint regions.
thread_local u32 last;
thread_local VkUsnapLog *ulog;
thread_local u64 drops_here;

u64 drop_at_of(const Reg &r) { return __atomic_load_n(&r.drop_at, __ATOMIC_ACQUIRE); }

// The region holding [addr, addr + size) that is in use at op position pos, else null.
const Reg *region_of(u64 addr, u64 size, u64 pos, u32 *index) {
  const UsnapState &U = usnap_st;
  if (!size || !U.on.load(std::memory_order_acquire)) return nullptr;
  const u32 n = U.nreg.load(std::memory_order_acquire);
  // The thread's previous region is tried first. It may stem from a submission with more regions,
  // hence the check against n.
  u32 i = last;
  if (i >= n || addr < U.reg[i].lo || addr >= U.reg[i].hi) {
    const Reg *it = std::upper_bound((const Reg *)U.reg, (const Reg *)U.reg + n, addr, [](u64 a, const Reg &r) { return a < r.hi; });
    i = (u32)(it - U.reg);
    if (i >= n) return nullptr;
    last = i;
  }
  const Reg &r = U.reg[i];
  // With drop_at 100, a lookup at position 99 still gets the copy and one at 100 does not. The
  // search may also land on a region that starts after addr.
  if (drop_at_of(r) <= pos || addr < r.lo || addr + size > r.hi) return nullptr;
  *index = i;
  return &r;
}

// Index and position go into two arrays in step, so equal subscripts belong to the same hit.
void log_hit(u32 i, u64 pos) {
  VkUsnapLog *l = ulog;
  if (!l) return;
  usnap_grow((void **)&l->hit, &l->chit, l->nhit + 1, sizeof(u32));
  l->hit[l->nhit++] = i;
  usnap_grow((void **)&l->hpos, &l->chpos, l->nhpos + 1, sizeof(u64));
  l->hpos[l->nhpos++] = pos;
}

}  // namespace

bool vk_usnap_find(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out) {
  const u64 pos = vk_hooks.exec_op_pos();
  u32 i = 0;
  const Reg *r = region_of(addr, size, pos, &i);
  if (!r) return false;
  // A region at 0x1000 with offset 512 puts address 0x1040 at 576, which passes an alignment of 64
  // but fails one of 256.
  const u64 off = addr - r->lo + r->off;
  if (align > 1 && off % align) return false;
  UsnapState &U = usnap_st;
  out->buffer = U.arena->buf;
  out->offset = off;
  out->range = size;
  U.hits.fetch_add(1, std::memory_order_relaxed);
  log_hit(i, pos);
  return true;
}

const void *vk_usnap_peek(u64 addr, u64 size, u64 align) {
  const UsnapState &U = usnap_st;
  if (!U.host_on) return nullptr;
  u32 i = 0;
  const Reg *r = region_of(addr, size, vk_hooks.exec_op_pos(), &i);
  if (!r) return nullptr;
  const u64 off = addr - r->lo + r->off;
  if (align > 1 && off % align) return nullptr;
  return U.host + off;
}

void *vk_usnap_gpu_bytes(u64 addr, u64 size) {
  u32 i = 0;
  const Reg *r = region_of(addr, size, vk_hooks.exec_op_pos(), &i);
  if (!r) return nullptr;
  return usnap_st.arena->map + (addr - r->lo + r->off);
}

void vk_usnap_patched(void *p, u64 size) {
  const UsnapState &U = usnap_st;
  if (!p || !size || !U.arena) return;
  const u8 *b = (const u8 *)p;
  // A pointer outside the current arena is ignored, because the flush offset below is counted from
  // the arena's start.
  if (b < U.arena->map || b + size > U.arena->map + U.arena->size) return;
  (void)vmaFlushAllocation(vk_ctx()->vma, U.arena->alloc, (VkDeviceSize)(b - U.arena->map), size);
}

void vk_usnap_drop(u64 addr, u64 size) {
  UsnapState &U = usnap_st;
  if (!size || U.mode < 2) return;
  plat_mutex_lock(&usnap_drop_lock);
  usnap_grow((void **)&U.wr, &U.cwr, U.nwr + 1, sizeof(Wrote));
  // Noted even when no snapshot is on, because the next vk_usnap_begin must leave out ranges this
  // submission is still writing.
  U.wr[U.nwr++] = Wrote{addr, addr + size, U.fence};
  if (U.on.load(std::memory_order_acquire)) {
    const u64 pos = vk_hooks.exec_op_pos();
    const u32 n = U.nreg.load(std::memory_order_acquire);
    const Reg *it = std::upper_bound((const Reg *)U.reg, (const Reg *)U.reg + n, addr, [](u64 a, const Reg &r) { return a < r.hi; });
    for (u32 i = (u32)(it - U.reg); i < n && U.reg[i].lo < addr + size; i++) {
      Reg &r = U.reg[i];
      const u64 at = drop_at_of(r);
      // drop_at only moves down: a region dropped at 300 stays so after a write at 500, while a
      // write at 200 lowers it.
      if (at <= pos) continue;
      // Counts a region on its first drop only; the generation and the thread's count rise with
      // each lowering.
      if (at == USNAP_NEVER) U.drops.fetch_add(1, std::memory_order_relaxed);
      __atomic_store_n(&r.drop_at, pos, __ATOMIC_RELEASE);
      U.gen.fetch_add(1);
      drops_here++;
    }
  }
  plat_mutex_unlock(&usnap_drop_lock);
}

u64 vk_usnap_gen(void) { return usnap_st.gen.load(std::memory_order_acquire); }

u32 vk_usnap_regions(void) {
  const UsnapState &U = usnap_st;
  return U.on.load(std::memory_order_acquire) ? U.nreg.load(std::memory_order_acquire) : 0;
}

u64 vk_usnap_drop_at(u32 region) {
  if (region >= vk_usnap_regions()) return USNAP_NEVER;
  return drop_at_of(usnap_st.reg[region]);
}

u64 vk_usnap_thread_drops(void) { return drops_here; }

void vk_usnap_log(VkUsnapLog *log) { ulog = log; }
