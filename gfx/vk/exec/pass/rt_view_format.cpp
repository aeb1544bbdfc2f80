// Whether a target may be rendered through a view's format instead of its texture's own.
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/tex/tex.h"

// With blocks set, a compressed texture may be rendered as its raw blocks: 16 bytes per 4x4 block
// match a view format of 16 bytes per texel.
int view_format(const tex_t *t, const view_t *v, int blocks, VkFormat *out) {
  TexVkFormat tf{}, vf{};
  if (!tex_vk_format(t->d.format, &tf) || !tex_vk_format(v->format, &vf)) return 0;
  // Both formats must map to their ideal Vulkan format; with a substitute the texel bits could
  // differ.
  if (tf.vk != tf.ideal || vf.vk != vf.ideal || vf.depth || vf.stencil) return 0;
  u32 tbw = 1, tbh = 1, vbw = 1, vbh = 1;
  const int tb = qgx_fmt_bpb(t->d.format, &tbw, &tbh), vb = qgx_fmt_bpb(v->format, &vbw, &vbh);
  if (!tb || tb != vb || vbw != 1 || vbh != 1) return 0;
  if (!blocks && (tbw != 1 || tbh != 1)) return 0;
  const VkCtx *c = vk_ctx();
  if (!c) return 0;
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(c->phys, vf.vk, &fp);
  // The device must also accept the view format as a colour attachment.
  if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) return 0;
  *out = vf.vk;
  return 1;
}
