// Out-of-memory relief: textures trimmed, the upload batch sent, the GPU waited for, and what it
// passed destroyed, before one more allocation attempt.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/upload_int.h"
#include "platform/plat_clock.h"

void vk_mem_relieve(u64 bytes, const char *what) {
  VkCtx *c = vk_ctx();
  if (!c) return;
  const u64 t0 = plat_now_ns();
  vk_hooks.texture_trim(bytes);
  // A thread inside a batch keeps its batch open: its own commands are still being recorded.
  int inside = 0;
  if (plat_rmutex_trylock(&cmd_lock)) {
    inside = up_st.depth > 0;
    plat_rmutex_unlock(&cmd_lock);
  }
  if (!inside) vk_upload_flush(1);
  up_gpu_wait(c);
  plat_rmutex_lock(&cmd_lock);
  up_retire(c, 1);
  up_collect(c);
  plat_rmutex_unlock(&cmd_lock);
  static std::atomic<u32> said;
  if (said.fetch_add(1) < 32)
    rt_log("vk: out of memory for %s of %llu bytes: textures trimmed, %s, GPU waited for (%.1f ms)", what,
           (unsigned long long)bytes, inside ? "inside an upload batch" : "open upload batch sent",
           (plat_now_ns() - t0) / 1e6);
}
