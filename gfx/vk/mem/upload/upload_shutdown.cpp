// Memory shutdown of the upload module: every batch retired, every queued object destroyed, the
// command pool, the staging pool and the timing queries gone (each is made again on next use).
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/upload_int.h"

void upload_shutdown(VkCtx *c) {
  if (!c) return;
  plat_rmutex_lock(&cmd_lock);
  UpState &s = up_st;
  if (s.open_active) up_send(c);
  up_retire(c, 1);
  // Everything issued has finished by now: what waits for a batch, part or value goes too.
  for (int i = 0; i < s.ndead; i++) s.dead[i].seq = s.dead[i].tl = s.dead[i].fence = 0;
  up_collect(c);
  for (int i = 0; i < s.nspare; i++) {
    vkDestroyFence(c->device, s.spare[i].fence, nullptr);
    free(s.spare[i].stg);
  }
  s.nspare = 0;
  if (s.cmd_pool) vkDestroyCommandPool(c->device, s.cmd_pool, nullptr);
  s.cmd_pool = VK_NULL_HANDLE;
  up_staging_shutdown(c);
  up_time_shutdown(c);
  plat_rmutex_unlock(&cmd_lock);
}
