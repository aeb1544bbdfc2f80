#include "gfx/vk/tex/install/vk_tex_install.h"

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

void vk_tex_install(void) {
  VkHooks &h = vk_hooks;
  h.sampler_register = vk_sampler_register;
  h.texture_cpu_stale = vk_texture_cpu_stale;
  h.texture_dirty_fence = vk_texture_dirty_fence;
  h.read_texels = vk_read_texels;
  h.write_texels = vk_write_texels;
  h.texture_texel_span = vk_texture_texel_span;
  h.texture_last_write = vk_texture_last_write;
  h.texture_write_back = vk_texture_write_back;
  h.texture_small_dirty = vk_texture_small_dirty;
  h.texture_write_back_small = vk_texture_write_back_small;
  // The memory code's shutdown: every sampler goes with the device.
  h.texture_shutdown = vk_sampler_shutdown;
  vk_tex_image_install();
}
