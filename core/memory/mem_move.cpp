// MapMemory (a heap or physical range moved into the stack region by copying) and the physical
// memory maps of the alias region.
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory_int.h"

namespace {

inline int page_aligned(u64 v) { return v % MEM_PAGE == 0; }

// The length is compared first so that size - n cannot wrap, and a + n is never formed, so a huge
// length is refused instead of overflowing. With base 0x1000 and size 0x3000, a = 0x3000 and n =
// 0x2000 compare 0x2000 with 0x1000 and fail.
inline int inside(u64 a, u64 n, u64 base, u64 size) { return a >= base && n <= size && a - base <= size - n; }

// Half-open ranges: neighbours that only touch do not overlap. The sums cannot wrap because
// callers pass their ranges through inside first.
inline int overlaps(u64 a, u64 n, u64 b, u64 m) { return a < b + m && b < a + n; }

// Every page of [a, a+n) of the alias region mapped.
int alias_mapped(u64 a, u64 n) {
  u64 p = (a - M.L.alias.base) / MEM_PAGE;
  return memchr(M.alias_pages + p, 0, n / MEM_PAGE) == nullptr;
}

// The checks of a move's arguments: the destination in the stack region, the source in the used
// heap or the alias region.
u32 move_args(u64 dst, u64 src, u64 n, int *src_alias) REQUIRES(M.lock) {
  if (n == 0 || !page_aligned(dst) || !page_aligned(src) || !page_aligned(n)) return MEM_ERR_ADDRESS;
  *src_alias = inside(src, n, M.L.alias.base, M.L.alias.size);
  // A heap source is measured against the current heap size, not the reserved region, so the
  // result holds only while the lock is kept.
  if (!inside(dst, n, M.L.stack.base, M.L.stack.size) ||
      !(*src_alias || inside(src, n, M.L.heap.base, M.heap_size))) {
    return MEM_ERR_RANGE;
  }
  return MEM_OK;
}

}  // namespace

u32 mem_map(u64 dst, u64 src, u64 n) {
  int src_alias;
  // The used heap that a source may lie in is read under the lock: a heap shrink must not slip
  // between the check and the move.
  plat_mutex_lock(&M.lock);
  u32 rc = move_args(dst, src, n, &src_alias);
  if (rc) {
    plat_mutex_unlock(&M.lock);
    return rc;
  }
  if (src_alias && !alias_mapped(src, n)) {
    rc = MEM_ERR_RANGE;
  } else if (M.nstack_maps == 4096) {
    rc = MEM_ERR_STATE;
  } else {
    for (int i = 0; i < M.nstack_maps && rc == MEM_OK; ++i) {
      const StackMap &s = M.stack_maps[i];
      // A source already moved away is inaccessible, so copying from it again would fault.
      // Destinations are not compared with sources, as the stack region lies apart from the heap
      // and the alias region.
      if (overlaps(dst, n, s.dst, s.size) || overlaps(src, n, s.src, s.size)) rc = MEM_ERR_RANGE;
    }
  }
  if (rc == MEM_OK) {
    // The order matters: a page that is only reserved cannot be read, so the source is committed
    // before the copy and closed only after it.
    if (M.lazy) owned_commit_locked(src, n);
    commit(dst, n, "moved stack");
    memcpy(reinterpret_cast<void *>(dst), reinterpret_cast<const void *>(src), n);
    protect(src, n, PLAT_PROT_NONE, "moved stack source");
    M.stack_maps[M.nstack_maps++] = {dst, src, n};
  }
  plat_mutex_unlock(&M.lock);
  return rc;
}

u32 mem_unmap(u64 dst, u64 src, u64 n) {
  int src_alias;
  plat_mutex_lock(&M.lock);
  u32 rc = move_args(dst, src, n, &src_alias);
  if (rc) {
    plat_mutex_unlock(&M.lock);
    return rc;
  }
  int found = -1;
  for (int i = 0; i < M.nstack_maps; ++i) {
    const StackMap &s = M.stack_maps[i];
    // Only the exact triple given to mem_map matches; part of a move cannot be undone.
    if (s.dst == dst && s.src == src && s.size == n) found = i;
  }
  if (src_alias && !alias_mapped(src, n)) {
    plat_mutex_unlock(&M.lock);
    return MEM_ERR_RANGE;
  }
  if (found < 0) {
    plat_mutex_unlock(&M.lock);
    return MEM_ERR_STATE;
  }
  if (M.lazy) owned_commit_locked(src, n);
  // The source must be writable before the copy back, and the destination is dropped last because
  // it holds the current bytes.
  protect(src, n, PLAT_PROT_RW, "moved stack source");
  memcpy(reinterpret_cast<void *>(src), reinterpret_cast<const void *>(dst), n);
  decommit(dst, n, "moved stack");
  // The last record fills the hole. Order carries no meaning here, since recorded moves do not
  // overlap.
  M.stack_maps[found] = M.stack_maps[--M.nstack_maps];
  plat_mutex_unlock(&M.lock);
  return MEM_OK;
}

namespace {

void physical_failed(const char *un, u64 a, u64 n, u32 rc) REQUIRES(M.lock) {
  rt_log("%sMapPhysicalMemory %#llx+%#llx failed %#x (alias %#llx used, heap %#llx)", un,
         (unsigned long long)a, (unsigned long long)n, rc, (unsigned long long)M.alias_bytes,
         (unsigned long long)M.heap_size);
}

}  // namespace

u32 mem_map_physical(u64 a, u64 n) {
  if (n == 0 || !page_aligned(a) || !page_aligned(n)) return MEM_ERR_ADDRESS;
  if (!inside(a, n, M.L.alias.base, M.L.alias.size)) return MEM_ERR_RANGE;
  plat_mutex_lock(&M.lock);
  u64 p0 = (a - M.L.alias.base) / MEM_PAGE, pages = n / MEM_PAGE, fresh = 0;
  // Pages already mapped cost nothing: four pages with one mapped need 3 * 4096 new bytes. No mark
  // changes until the limit check has passed.
  for (u64 p = p0; p < p0 + pages; ++p) fresh += M.alias_pages[p] == 0;
  fresh *= MEM_PAGE;
  if (M.L.pool < fresh + M.alias_bytes + M.heap_size + modules_bytes()) {
    physical_failed("", a, n, MEM_ERR_LIMIT);
    plat_mutex_unlock(&M.lock);
    return MEM_ERR_LIMIT;
  }
  for (u64 p = p0; p < p0 + pages;) {
    if (M.alias_pages[p]) {
      ++p;
      continue;
    }
    u64 q = p;
    while (q < p0 + pages && !M.alias_pages[q]) ++q;
    if (!M.lazy) commit(M.L.alias.base + p * MEM_PAGE, (q - p) * MEM_PAGE, "physical memory");
    memset(M.alias_pages + p, 1, q - p);
    p = q;
  }
  M.alias_bytes += fresh;
  plat_mutex_unlock(&M.lock);
  return MEM_OK;
}

u32 mem_unmap_physical(u64 a, u64 n) {
  if (n == 0 || !page_aligned(a) || !page_aligned(n)) return MEM_ERR_ADDRESS;
  if (!inside(a, n, M.L.alias.base, M.L.alias.size)) return MEM_ERR_RANGE;
  plat_mutex_lock(&M.lock);
  for (int i = 0; i < M.nstack_maps; ++i) {
    // mem_unmap copies back into the source of a move, so those pages must stay mapped until then.
    if (overlaps(a, n, M.stack_maps[i].src, M.stack_maps[i].size)) {
      physical_failed("Un", a, n, MEM_ERR_RANGE);
      plat_mutex_unlock(&M.lock);
      return MEM_ERR_RANGE;
    }
  }
  u64 p0 = (a - M.L.alias.base) / MEM_PAGE, pages = n / MEM_PAGE, gone = 0;
  for (u64 p = p0; p < p0 + pages;) {
    if (!M.alias_pages[p]) {
      ++p;
      continue;
    }
    u64 q = p;
    while (q < p0 + pages && M.alias_pages[q]) ++q;
    decommit(M.L.alias.base + p * MEM_PAGE, (q - p) * MEM_PAGE, "physical memory");
    memset(M.alias_pages + p, 0, q - p);
    // Holes are skipped without an error, so only pages really unmarked here are taken off
    // alias_bytes.
    gone += q - p;
    p = q;
  }
  M.alias_bytes -= gone * MEM_PAGE;
  plat_mutex_unlock(&M.lock);
  return MEM_OK;
}
