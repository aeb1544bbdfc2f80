// QueryMemory and the memory ids of GetInfo: the console's view of the address space, made from
// the fixed layout, the heap size, the alias page map, module permissions and moved stacks.
#include <cstring>

#include "core/boot/ldr.h"
#include "core/memory/memory_int.h"

namespace {

RtMemoryInfo region(u64 base, u64 size, u32 state, u32 perm, u32 attr = 0) {
  RtMemoryInfo r{};
  r.base = base;
  r.size = size;
  r.state = state;
  r.perm = perm;
  r.attr = attr;
  return r;
}

// The run of alias pages around a with a's mapped mark.
RtMemoryInfo alias_run(u64 a) {
  const u8 *map = M.alias_pages;
  u64 p = (a - M.L.alias.base) / MEM_PAGE;
  u8 mark = map[p];
  // Marks are 0 or 1, so !mark finds the nearest page of the other kind on either side. For marks
  // 0 0 1 1 0 and p = 3, the search up stops at 4 and the one down at 1, which gives the run [2,
  // 4).
  const void *up = memchr(map + p, !mark, MEM_ALIAS_PAGES - p);
  u64 hi = up ? (u64)(static_cast<const u8 *>(up) - map) : MEM_ALIAS_PAGES;
  const void *down = memrchr(map, !mark, p);
  u64 lo = down ? (u64)(static_cast<const u8 *>(down) - map) + 1 : 0;
  return region(M.L.alias.base + lo * MEM_PAGE, (hi - lo) * MEM_PAGE, mark ? ST_NORMAL : ST_FREE,
                mark ? PERM_RW : PERM_NONE);
}

RtMemoryInfo module_run(int i, u64 a) REQUIRES_SHARED(M.lock) {
  const RtLoaded *m = ldr_module(i);
  u64 off = a - m->base;
  if (off < m->data_off) {
    // The executable part is rounded up to a whole page but never reaches into the data: a
    // text_end of 0x1234 gives 0x2000 unless data_off is lower. What lies between the two is
    // reported read-only.
    u64 text = (m->text_end + MEM_PAGE - 1) & ~(MEM_PAGE - 1);
    if (text > m->data_off) text = m->data_off;
    if (off < text) return region(m->base, text, ST_CODE, PERM_RX);
    return region(m->base + text, m->data_off - text, ST_CODE, PERM_R);
  }
  const u8 *t = M.module_perm[i];
  u64 pages = (m->size - m->data_off + MEM_PAGE - 1) / MEM_PAGE;
  u64 p = (off - m->data_off) / MEM_PAGE;
  // Without a permission map the whole data part counts as read-write and forms one run. With a
  // map, whole bytes are compared, so pages that differ only in the locked bit are reported apart.
  u8 v = t ? t[p] : PERM_RW;
  u64 lo = p, hi = p + 1;
  if (t) {
    while (lo > 0 && t[lo - 1] == v) --lo;
    while (hi < pages && t[hi] == v) ++hi;
  } else {
    lo = 0;
    hi = pages;
  }
  u64 base = m->base + m->data_off + lo * MEM_PAGE;
  u64 end = m->base + m->data_off + hi * MEM_PAGE;
  // The page count was rounded up, so the last run may reach past the module's end.
  if (end > m->base + m->size) end = m->base + m->size;
  return region(base, end - base, ST_CODEDATA, v & 7u, v & ATTR_PERMISSION_LOCKED);
}

// The gap around a between the regions the runtime knows of, reported as taken.
RtMemoryInfo gap(u64 a) {
  // The address must lie in none of the known regions; each one then narrows the gap from the side
  // it is on.
  u64 lo = 0, hi = MEM_GUEST_TOP;
  auto known = [&](u64 base, u64 size) {
    if (size == 0) return;
    if (base + size <= a && base + size > lo) lo = base + size;
    if (base > a && base < hi) hi = base;
  };
  known(M.block, MEM_BLOCK_SIZE);
  known(M.L.alias.base, M.L.alias.size);
  known(MEM_KERNEL_BASE, MEM_KERNEL_SIZE);
  known(MEM_HOSTFN_BASE, MEM_HOSTFN_SIZE);
  for (int i = 0, n = ldr_count(); i < n; ++i) known(ldr_module(i)->base, ldr_module(i)->size);
  return region(lo, hi - lo, ST_CODE, PERM_RX);
}

RtMemoryInfo describe(u64 a) REQUIRES_SHARED(M.lock) {
  u64 low = M.block;
  // The unsigned 0 - 2^39 wraps to the length from there up to 2^64.
  if (a >= MEM_GUEST_TOP) return region(MEM_GUEST_TOP, 0 - MEM_GUEST_TOP, ST_INACCESSIBLE, PERM_NONE);
  if (a < low) return region(0, low, ST_FREE, PERM_NONE);
  if (in_block(a)) {
    u64 hb = M.L.heap.base, he = hb + M.heap_size;
    if (a < hb) return region(low, hb - low, ST_FREE, PERM_NONE);
    // With a heap size of 0 no address passes this test, and the block shows as two free regions
    // that meet at hb.
    if (a < he) return region(hb, M.heap_size, ST_NORMAL, PERM_RW);
    return region(he, low + MEM_BLOCK_SIZE - he, ST_FREE, PERM_NONE);
  }
  if (in_alias(a)) return alias_run(a);
  int i = module_index_at(a);
  if (i >= 0) return module_run(i, a);
  // An address below the base wraps to a huge difference, so one comparison checks both ends.
  if (a - MEM_KERNEL_BASE < MEM_KERNEL_SIZE) return region(MEM_KERNEL_BASE, MEM_KERNEL_SIZE, ST_THREADLOCAL, PERM_RW);
  if (a - MEM_HOSTFN_BASE < MEM_HOSTFN_SIZE) return region(MEM_HOSTFN_BASE, MEM_HOSTFN_SIZE, ST_INACCESSIBLE, PERM_NONE);
  return gap(a);
}

// Moved stacks come last: a destination or source holding a decides; otherwise a free region is
// cut at destinations and a normal one at sources.
RtMemoryInfo apply_moves(u64 a, RtMemoryInfo r) REQUIRES_SHARED(M.lock) {
  for (int i = 0; i < M.nstack_maps; ++i) {
    const StackMap &s = M.stack_maps[i];
    if (a - s.dst < s.size) return region(s.dst, s.size, ST_STACK, PERM_RW);
    if (a - s.src < s.size) return region(s.src, s.size, ST_NORMAL, PERM_NONE, 4);
  }
  for (int i = 0; i < M.nstack_maps; ++i) {
    const StackMap &s = M.stack_maps[i];
    u64 b = r.state == ST_FREE ? s.dst : r.state == ST_NORMAL ? s.src : 0;
    if (!b) continue;
    // The end is taken before the base moves, or the cut region would slide upwards. For [0x1000,
    // 0x9000) and a = 0x6000, a range of 0x1000 bytes at 0x3000 raises the base to 0x4000, and one
    // at 0x8000 lowers the end to 0x8000.
    u64 end = r.base + r.size;
    if (b > a && b < end) end = b;
    if (b + s.size <= a && b + s.size > r.base) r.base = b + s.size;
    r.size = end - r.base;
  }
  return r;
}

}  // namespace

u32 mem_query(u64 a, RtMemoryInfo *info) {
  plat_mutex_lock_shared(&M.lock);
  // One shared hold covers both steps, so the heap size, page marks and moves all belong to the
  // same moment.
  RtMemoryInfo r = apply_moves(a, describe(a));
  plat_mutex_unlock_shared(&M.lock);
  if (info) *info = r;
  return MEM_OK;
}

int mem_info(u32 id, u64 *value) {
  const RtGuestLayout &L = M.L;
  u64 v;
  switch (id) {
    case 2: v = L.alias.base; break;
    case 3: v = L.alias.size; break;
    case 4: v = L.heap.base; break;
    case 5: v = L.heap.size; break;
    case 6:
    case 21: v = L.pool; break;
    case 7:
    case 22:
      plat_mutex_lock_shared(&M.lock);
      // These sizes change while the game runs, so they are summed under the lock; the layout
      // values are fixed after start-up and need none. mem_map_physical holds the same sum, plus
      // its new pages, against the pool.
      v = modules_bytes() + M.heap_size + M.alias_bytes;
      plat_mutex_unlock_shared(&M.lock);
      break;
    case 12: v = L.aslr.base; break;
    case 13: v = L.aslr.size; break;
    case 14: v = L.stack.base; break;
    case 15: v = L.stack.size; break;
    case 16: v = 0x2000000; break;
    case 17: v = 0x1018000; break;
    case 28:
    case 30:
    case 31:
    case 32: v = 0; break;
    case 29: v = L.alias.base + L.alias.size; break;
    case 33: v = 4096; break;
    default: return 0;
  }
  *value = v;
  return 1;
}
