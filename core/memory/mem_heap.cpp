// The console's heap size and the permissions and attributes of module data pages.
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/memory/memory_int.h"

// Sums the module sizes, each rounded up to whole pages, which the heap resize sets against the
// pool. Besides resizing the heap, the code keeps one byte per module data page with its
// permission and a lock bit. The permission and attribute calls find the owning module first, then
// check or change its table under M.lock; once a page is locked, nothing here unlocks it.
u64 modules_bytes(void) {
  u64 sum = 0;
  for (int i = 0, n = ldr_count(); i < n; ++i) sum += (ldr_module(i)->size + MEM_PAGE - 1) & ~(MEM_PAGE - 1);
  return sum;
}

// Searches the first eight modules only, so an address in a later one gives -1. Comparing a - base
// with the size avoids a sum that could overflow.
int module_index_at(u64 a) {
  for (int i = 0, n = ldr_count(); i < n && i < 8; ++i) {
    const RtLoaded *m = ldr_module(i);
    if (a >= m->base && a - m->base < m->size) return i;
  }
  return -1;
}

// Built at first use with every page read-write, then kept. M.lock must be held, or two threads
// could each build a table.
u8 *module_perm_table_locked(int i) {
  if (!M.module_perm[i]) {
    const RtLoaded *m = ldr_module(i);
    u64 pages = (m->size - m->data_off + MEM_PAGE - 1) / MEM_PAGE;
    M.module_perm[i] = static_cast<u8 *>(plat_mem_alloc(pages ? pages : 1));
    if (!M.module_perm[i]) rt_fatal("memory: module permission table");
    memset(M.module_perm[i], PERM_RW, pages);
  }
  return M.module_perm[i];
}

u32 mem_set_heap_size(u64 size, u64 *addr) {
  plat_mutex_lock(&M.lock);
  if (size > MEM_HEAP_MAX || size % MEM_2M != 0 || M.L.pool < size + modules_bytes()) {
    plat_mutex_unlock(&M.lock);
    return MEM_ERR_STATE;
  }
  u64 base = M.L.heap.base, old = M.heap_size;
  // A moved-stack source must stay inside the heap until it is moved back: past the heap's end
  // UnmapMemory could never undo the move, and its pages would be given up under it.
  for (int i = 0; i < M.nstack_maps && size < old; ++i) {
    const StackMap &s = M.stack_maps[i];
    // True when the source reaches into the part to be cut. Shrinking from 8 MiB to 4 MiB, a 2 MiB
    // source at offset 3 MiB ends at 5 MiB and is refused; one ending at exactly 4 MiB is not.
    if (s.src < base + old && s.src + s.size > base + size) {
      plat_mutex_unlock(&M.lock);
      rt_log("mem: heap %#llx bytes refused: moved stack source at %#llx", (unsigned long long)size,
             (unsigned long long)s.src);
      return MEM_ERR_STATE;
    }
  }
  if (size > old && !M.lazy) commit(base + old, size - old, "heap");
  if (size < old) decommit(base + size, old - size, "heap");
  if (size != old) rt_log("mem: heap %#llx bytes at %#llx", (unsigned long long)size, (unsigned long long)base);
  M.heap_size = size;
  plat_mutex_unlock(&M.lock);
  if (addr) *addr = base;
  return MEM_OK;
}

namespace {

// The loaded module whose data part holds [a, a+n), or -1.
int data_module(u64 a, u64 n) {
  int i = module_index_at(a);
  if (i < 0) return -1;
  const RtLoaded *m = ldr_module(i);
  u64 lo = m->base + m->data_off, hi = m->base + m->size;
  // The middle test rejects a range that wraps past the top of the address space.
  return (a >= lo && a + n >= a && a + n <= hi) ? i : -1;
}

}  // namespace

u32 mem_set_permission(u64 a, u64 n, u32 perm) {
  if (a % MEM_PAGE) return MEM_ERR_ADDRESS;
  if (n == 0 || n % MEM_PAGE) return MEM_ERR_SIZE;
  if (perm != PERM_NONE && perm != PERM_R && perm != PERM_RW) return MEM_ERR_PERM;
  int i = data_module(a, n);
  if (i < 0) return MEM_ERR_STATE;
  const RtLoaded *m = ldr_module(i);
  plat_mutex_lock(&M.lock);
  u8 *t = module_perm_table_locked(i) + (a - m->base - m->data_off) / MEM_PAGE;
  u64 pages = n / MEM_PAGE;
  // Every page is tested before any is changed, so a refusal leaves the whole range as it was.
  for (u64 p = 0; p < pages; ++p) {
    if (t[p] & ATTR_PERMISSION_LOCKED) {
      plat_mutex_unlock(&M.lock);
      return MEM_ERR_STATE;
    }
  }
  memset(t, (int)perm, pages);
  protect(a, n, perm == PERM_RW ? PLAT_PROT_RW : perm == PERM_R ? PLAT_PROT_READ : PLAT_PROT_NONE, "module data");
  plat_mutex_unlock(&M.lock);
  rt_log("%s data permission +%#llx size %#llx perm %u", m->name, (unsigned long long)(a - m->base),
         (unsigned long long)n, perm);
  return MEM_OK;
}

u32 mem_set_attribute(u64 a, u64 n, u32 mask, u32 at) {
  if (a % MEM_PAGE) return MEM_ERR_ADDRESS;
  if (n == 0 || n % MEM_PAGE) return MEM_ERR_SIZE;
  if (mask != ATTR_PERMISSION_LOCKED || at != ATTR_PERMISSION_LOCKED) return MEM_ERR_PERM;
  int i = data_module(a, n);
  if (i < 0) return MEM_ERR_STATE;
  const RtLoaded *m = ldr_module(i);
  plat_mutex_lock(&M.lock);
  u8 *t = module_perm_table_locked(i) + (a - m->base - m->data_off) / MEM_PAGE;
  // The OR keeps the stored permission, and locking a page twice changes nothing.
  for (u64 p = 0; p < n / MEM_PAGE; ++p) t[p] |= ATTR_PERMISSION_LOCKED;
  plat_mutex_unlock(&M.lock);
  return MEM_OK;
}
