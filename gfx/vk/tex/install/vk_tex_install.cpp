#include "gfx/vk/tex/install/vk_tex_install.h"

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

void vk_tex_install(void) {
  VkHooks &h = vk_hooks;
  h.sampler_register = vk_sampler_register;
  h.texture_cpu_stale = vk_texture_cpu_stale;
  h.texture_dirty_fence = vk_texture_dirty_fence;
  h.texture_trim = vk_texture_trim;
  h.texture_census = vk_texture_census;
  // The memory code's shutdown: every texture and sampler goes with the device.
  h.texture_shutdown = vk_texture_shutdown;
  vk_tex_image_install();
}
