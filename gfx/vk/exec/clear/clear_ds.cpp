// CLEAR_DS: the depth and stencil of the current depth target, as an image clear of a whole
// target or an attachment clear within the scissor.
#include <algorithm>

#include "core/base/host.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

// Records one command after clear_barrier, as the run tracking there expects; a caller adding
// another between them would break the run.
void clear_ds_image(VkExec *ex, const VkExecTarget *t, VkImageAspectFlags aspect, float depth, u32 stencil) {
  clear_barrier(ex, t->image, t->level, t->base_layer, t->layers);
  if (!ex->in_pass && vk_hooks.pt_on()) vk_hooks.pt_mark(ex->cb, vk_pt_key_depth_clear(t->width, t->height, 1));
  const u32 crumb = vk_hooks.crumb_op(ex->cb, "depth clear", t->width, t->height);
  const VkClearDepthStencilValue v{depth, stencil};
  const VkImageSubresourceRange range{aspect, t->level, 1, t->base_layer, t->layers};
  rc_vkCmdClearDepthStencilImage(ex->cb, t->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
  vk_hooks.crumb_end(ex->cb, 3, crumb);
  ex->recorded++;
  vk_texture_gpu_written(t->tex);
}

// Narrows the request to the aspects that are both asked for and present in the target, then picks
// the attachment, layered or plain image clear. Nothing is recorded when no aspect remains.
void clear_ds(VkExec *ex, const p_clear_ds *p) {
  if (ex->render_disabled) return;
  clr_resolve_rt(ex);
  const VkExecTarget *t = &ex->depth;
  if (!t->image) return;
  VkImageAspectFlags aspect = 0;
  if (p->depth_mask && (t->aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  const u32 smask = (u32)p->stencil_mask & 0xFF;
  if (smask && (t->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) {
    // A partial mask such as 0x0F drops only the stencil part; a depth clear in the same op still
    // goes ahead.
    if (smask == 0xFF)
      aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    else
      clr_warn(7, "stencil clear with mask %#x is not replayed: skipped", smask);
  }
  if (!aspect) return;
  // Written so that a NaN depth clears to 0.
  const float depth = p->depth > 0.0f ? std::min(p->depth, 1.0f) : 0.0f;
  // Stencil keeps its low 8 bits, so 0x1FF clears to 0xFF.
  const u32 stencil = (u32)p->stencil & 0xFF;
  if (!whole_target(ex, t)) {
    VkClearAttachment a{};
    a.aspectMask = aspect;
    a.clearValue.depthStencil = {depth, stencil};
    clear_attachment(ex, &a);
    return;
  }
  // Only for depth alone: clear_layered clears just the depth aspect, so a combined clear would
  // lose its stencil half.
  if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT && clear_layered(ex, t, depth)) return;
  clear_ds_image(ex, t, aspect, depth, stencil);
}
