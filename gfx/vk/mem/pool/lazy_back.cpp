// A lazy CPU-visible pool gets its buffer at its first resolve.
#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"

void lazy_back(PoolRec *r) {
  VkCtx *c = vk_ctx();
  // The backing works on a copy so that the record changes in one step, and only on success.
  PoolRec copy = *r;
  int ok = 0;
  if (c) {
    mem_thaw(r->lo, r->size);
    // Never placed here: a resolve must not change the guest's mappings (lazy_on is off for
    // devices that place pools, so such pools are backed when they are initialised).
    ok = import_pool_unplaced(c, &copy, r->lo, r->size);
  }
  if (!ok) {
    r->lazy = 0;  // not tried again: the pool stays without a buffer
    rt_log("vk: lazy pool %#llx+%#llx flags %#x: no GPU storage", (unsigned long long)r->lo,
           (unsigned long long)r->size, r->flags);
    return;
  }
  copy.lazy = 0;
  *r = copy;
  i64 n = n_lazy_backed.fetch_add(1) + 1;
  i64 bytes = lazy_backed_bytes.fetch_add((i64)r->size) + (i64)r->size;
  if (n <= 4 || (n & (n - 1)) == 0)
    rt_log("vk: %ld lazy pools backed, %.0f MiB (last %#llx+%#llx flags %#x)", (long)n, (double)bytes / 1048576.0,
           (unsigned long long)r->lo, (unsigned long long)r->size, r->flags);
}
