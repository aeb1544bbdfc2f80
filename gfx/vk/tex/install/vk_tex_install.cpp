#include "gfx/vk/tex/install/vk_tex_install.h"

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

void vk_tex_install(void) {
  VkHooks &h = vk_hooks;
  h.sampler_register = vk_sampler_register;
  // The memory code's shutdown: every sampler goes with the device.
  h.texture_shutdown = vk_sampler_shutdown;
}
