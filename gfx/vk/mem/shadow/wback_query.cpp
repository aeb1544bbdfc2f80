// Whether a GPU write is pending over a range: command execution then does not bind a uniform
// snapshot of it.
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/wback_int.h"

int vk_mem_gpu_may_write(u64 addr, u64 size) {
  if (!shadow_on) return 1;  // the GPU writes guest memory itself: anything may change
  if (size == 0) return 0;
  const u64 hi = addr + size < addr ? ~0ull : addr + size;
  int hit = 0;
  plat_mutex_lock(&shadow_lock);
  sdone_drain();
  for (int i = 0; i < nspend && !hit; i++) hit = spend[i].lo < hi && spend[i].hi > addr;
  plat_mutex_unlock(&shadow_lock);
  return hit;
}
