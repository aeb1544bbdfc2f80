// The decoder at device teardown: its timings said, its objects destroyed, its mode forgotten.
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"

void vk_astc_release(void) {
  VkCtx *ctx = vk_ctx();
  vk_astc_time_summary();
  astc_time_release();
  plat_mutex_lock(&astc_lock);
  if (ctx && astc_g.dev == ctx->device) astc_pipes_destroy(ctx);
  astc_g = AstcState{};
  astc_g.mode = astc_g.bc7 = -1;
  plat_mutex_unlock(&astc_lock);
  if (ctx) astc_mem_release(ctx);
}
