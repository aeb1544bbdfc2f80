// The kernel region's allocator (runtime objects that the game must see: thread-local regions,
// service objects) and the runtime's own blocks at the top of the heap region.
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory_int.h"

namespace {

constexpr int kMinClass = 6;
constexpr int kMaxClass = 34;
constexpr u64 kGranule = 1ull << kMinClass;
constexpr u64 kStep = 64 * 1024;

PlatMutex klock;
u64 kfree_list[kMaxClass - kMinClass + 1] GUARDED_BY(klock);
u64 kbump GUARDED_BY(klock);
u64 kcommitted GUARDED_BY(klock);
// The size class of every block handed out, by its first 64-byte granule (0: not handed out).
// A free must go back to the class the block came from, and that class also depends on the
// alignment asked for at allocation, which the free does not repeat.
u8 kclass[MEM_KERNEL_SIZE / kGranule] GUARDED_BY(klock);

int class_of(u64 n) {
  int c = kMinClass;
  while (c <= kMaxClass && (1ull << c) < n) ++c;
  return c;
}

}  // namespace

void *mem_kernel_alloc(u64 size, u64 align) {
  if (!M.L.pool) rt_fatal("mem_kernel_alloc before mem_init");
  if (align > kStep || (align & (align - 1)) != 0) {
    rt_fatal("mem_kernel_alloc: alignment %#llx", (unsigned long long)align);
  }
  int c = class_of(size > align ? size : align);
  if (c > kMaxClass) rt_fatal("mem_kernel_alloc: %#llx bytes", (unsigned long long)size);
  u64 bytes = 1ull << c;
  plat_mutex_lock(&klock);
  u64 p = kfree_list[c - kMinClass];
  if (p) {
    kfree_list[c - kMinClass] = *reinterpret_cast<u64 *>(p);
  } else {
    u64 m = bytes < kStep ? bytes : kStep;
    p = ((kbump ? kbump : MEM_KERNEL_BASE) + m - 1) & ~(m - 1);
    u64 end = p + bytes;
    if (end > MEM_KERNEL_BASE + MEM_KERNEL_SIZE) {
      rt_fatal("kernel region exhausted (%#llx bytes)", (unsigned long long)bytes);
    }
    u64 top = (end + kStep - 1) & ~(kStep - 1);
    u64 have = kcommitted ? kcommitted : MEM_KERNEL_BASE;
    if (top > have) {
      commit(have, top - have, "kernel region");
      kcommitted = top;
    }
    kbump = end;
  }
  kclass[(p - MEM_KERNEL_BASE) / kGranule] = (u8)c;
  plat_mutex_unlock(&klock);
  memset(reinterpret_cast<void *>(p), 0, size ? size : 1);
  return reinterpret_cast<void *>(p);
}

void mem_kernel_free(void *ptr, u64 size) {
  if (!ptr) return;
  u64 p = reinterpret_cast<u64>(ptr);
  if (p >> 28 != MEM_KERNEL_BASE >> 28) rt_fatal("mem_kernel_free(%p): not in the kernel region", ptr);
  plat_mutex_lock(&klock);
  u8 &c = kclass[(p - MEM_KERNEL_BASE) / kGranule];
  if (c == 0 || p % kGranule != 0) rt_fatal("mem_kernel_free(%p): not a block handed out", ptr);
  if (size > (1ull << c)) {
    rt_fatal("mem_kernel_free(%p): %#llx bytes, the block holds %#llx", ptr, (unsigned long long)size,
             1ull << c);
  }
  *reinterpret_cast<u64 *>(p) = kfree_list[c - kMinClass];
  kfree_list[c - kMinClass] = p;
  c = 0;
  plat_mutex_unlock(&klock);
}

u64 mem_runtime_alloc(u64 size, const char *what) {
  plat_mutex_lock(&M.lock);
  size = (size + MEM_2M - 1) & ~(MEM_2M - 1);
  if (!M.runtime_top) M.runtime_top = M.L.heap.base + MEM_HEAP_MAX;
  u64 top = M.runtime_top;
  if (top >= size && top - size >= M.L.heap.base + M.L.pool) {
    commit(top - size, size, what);
    M.runtime_top = top - size;
    plat_mutex_unlock(&M.lock);
    rt_log("mem: %s: %#llx bytes of the runtime's own at %#llx, above the game's heap", what,
           (unsigned long long)size, (unsigned long long)(top - size));
    return top - size;
  }
  plat_mutex_unlock(&M.lock);
  rt_log("mem: no room above the game's heap for %s (%#llx bytes)", what, (unsigned long long)size);
  return 0;
}
