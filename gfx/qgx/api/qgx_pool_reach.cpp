// Where the host may touch memory on the game's behalf: memory pools, and committed guest memory;
// and which address ranges may serve as a pool's storage.
#include "gfx/qgx/api/qgx_pool.h"

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "platform/plat_vm.h"

namespace {

enum Access { NO = 0, YES = 1, NOT_YET = 2 };

// Walks the stretches of [a, e): NO when one is not mapped at all, NOT_YET when one is reserved
// or committed with less access than asked for, else YES.
Access stretches(u64 a, u64 e, bool write) {
  Access got = YES;
  while (a < e) {
    u64 end = e;
    const int st = plat_mem_state(a, e, &end);
    if (st == PLAT_MEM_FREE || end <= a) return NO;
    if (st != PLAT_PROT_RW && (write || st != PLAT_PROT_READ)) got = NOT_YET;
    a = end;
  }
  return got;
}

// Outside the GPU window and, once guest memory exists, below its top; not wrapping around.
bool may_be_guest(u64 addr, u64 end) {
  if (end < addr) return false;
  if (addr < QGX_GPU_WINDOW_HI && end > QGX_GPU_WINDOW_LO) return false;
  return !mem_layout()->pool || end <= MEM_GUEST_TOP;
}

// Reserved guest memory that the game has in use (its heap, its mapped physical memory) is
// committed by the memory's own hooks when touched; the rest of a reservation is not.
bool reserved_in_use(u64 a, u64 e) {
  while (a < e) {
    RtMemoryInfo info;
    (void)mem_query(a, &info);
    if (info.state == ST_FREE || info.state == ST_INACCESSIBLE || info.base + info.size <= a) return false;
    a = info.base + info.size;
  }
  return true;
}

[[noreturn]] void refuse(const char *what, u64 addr, u64 len) {
  rt_fatal("qgx: %s at %#llx (%llu bytes) is in no memory pool nor in committed guest memory", what,
           (unsigned long long)addr, (unsigned long long)len);
}

int reach(u64 addr, u64 len, bool write) {
  if (len == 0) return 1;
  const u64 end = addr + len;
  if (end < addr || (addr < QGX_GPU_WINDOW_HI && end > QGX_GPU_WINDOW_LO)) return 0;
  if (qgx_pool_find(addr, len)) return 1;
  if (!may_be_guest(addr, end)) return 0;
  const Access a = stretches(addr, end, write);
  if (a != NOT_YET) return a == YES;
  if (write)
    mem_thaw(addr, len);
  else
    mem_commit_range(addr, len);
  return stretches(addr, end, write) == YES;
}

}  // namespace

int qgx_host_may_read(u64 addr, u64 len) { return reach(addr, len, false); }
int qgx_host_may_write(u64 addr, u64 len) { return reach(addr, len, true); }

void qgx_need_read(const char *what, u64 addr, u64 len) {
  if (!reach(addr, len, false)) refuse(what, addr, len);
}
void qgx_need_write(const char *what, u64 addr, u64 len) {
  if (!reach(addr, len, true)) refuse(what, addr, len);
}

int qgx_storage_mapped(u64 addr, u64 len) {
  if (len == 0) return 1;
  const u64 end = addr + len;
  if (!may_be_guest(addr, end)) return 0;
  for (u64 a = addr; a < end;) {
    u64 next = end;
    const int st = plat_mem_state(a, end, &next);
    if (st == PLAT_MEM_FREE || next <= a) return 0;
    if (st == PLAT_MEM_RESERVED && !reserved_in_use(a, next)) return 0;
    a = next;
  }
  return 1;
}
