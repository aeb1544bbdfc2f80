// Passes opened lazily over the current targets and closed whenever work must happen outside one.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/ind/vk_ind.h"
#include "gfx/vk/exec/pass/pass_int.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"

namespace {

VkImageLayout layout_of(u32 mask, u32 bit) {
  return (mask >> bit) & 1 ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
}

VkRenderingAttachmentInfo attachment(VkImageView view, VkImageLayout layout) {
  VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  a.imageView = view;
  a.imageLayout = layout;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

}  // namespace

void vk_exec_pass_begin(VkExec *ex) {
  if (ex->in_pass) return;
  resolve_rt(ex);
  // Targets that a pass samples while writing them stay in the feedback-loop layout.
  VkImage want[9];
  VkImageAspectFlags wasp[9];
  int nwant = 0;
  u32 mask = 0;
  auto feedback = [&](const VkExecTarget &t, u32 bit, VkImageAspectFlags aspect) {
    if (!t.image || !t.img || !t.img->fb_learned) return;
    mask |= 1u << bit;
    for (int i = 0; i < nwant; i++)
      if (want[i] == t.image) return;
    want[nwant] = t.image;
    wasp[nwant++] = aspect;
  };
  for (u32 j = 0; j < ex->pass_ncolor; j++) feedback(ex->color[j], j, VK_IMAGE_ASPECT_COLOR_BIT);
  feedback(ex->depth, 8, ex->depth.img ? ex->depth.img->aspect : 0);
  barrier_to(ex, want, wasp, nwant, 1);
  ex->fbl_mask = mask;
  ex->fb_dirty = 0;
  ex->pass_serial++;
  if (vk_mv_armed.load(std::memory_order_relaxed) > 0) vk_exec_mv_pass_begin(ex);

  VkRenderingAttachmentInfo color[8];
  for (u32 j = 0; j < ex->pass_ncolor; j++) {
    const VkExecTarget &t = ex->color[j];
    color[j] = attachment(t.image ? view_of(ex, &t) : VK_NULL_HANDLE, layout_of(mask, j));
  }
  VkRenderingAttachmentInfo depth{}, stencil{};
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  if (ex->depth.image) {
    const VkImageView v = view_of(ex, &ex->depth);
    const VkImageLayout l = layout_of(mask, 8);
    if (ex->depth.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) depth = attachment(v, l);
    if (ex->depth.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) stencil = attachment(v, l);
    if (ex->pass_depth != VK_FORMAT_UNDEFINED) ri.pDepthAttachment = &depth;
    if (ex->pass_stencil != VK_FORMAT_UNDEFINED) ri.pStencilAttachment = &stencil;
  }
  ri.renderArea = {{0, 0}, {ex->pass_w, ex->pass_h}};
  ri.layerCount = ex->pass_layers;
  ri.colorAttachmentCount = ex->pass_ncolor;
  ri.pColorAttachments = ex->pass_ncolor ? color : nullptr;
  ex->pass_crumb = vk_hooks.crumb_begin(ex->cb, 0, ex->pass_w, ex->pass_h, ex->pass_layers, ex->pass_ncolor,
                                        ex->pass_color,
                                        ex->pass_depth != VK_FORMAT_UNDEFINED ? ex->pass_depth : ex->pass_stencil);
  if (vk_hooks.pt_on()) vk_hooks.pt_mark(ex->cb, vk_pt_key_pass(ex->pass_w, ex->pass_h));
  rc_vkCmdBeginRendering(ex->cb, &ri);
  vk_exec_count(&vk_exec_frame_cur->passes);
  ex->recorded++;
  ex->in_pass = 1;
  if (vk_hooks.dump_armed()) vk_hooks.dump_pass_begin(ex);
}

void vk_exec_pass_end(VkExec *ex) {
  if (!ex->in_pass) return;
  vk_exec_oq_pass_end(ex);
  const int dumping = vk_hooks.dump_armed();
  if (dumping) vk_hooks.dump_pass_close(ex);
  rc_vkCmdEndRendering(ex->cb);
  vk_hooks.crumb_end(ex->cb, 0, ex->pass_crumb);
  if (vk_hooks.pt_on()) vk_hooks.pt_mark(ex->cb, 0);
  if (vk_hooks.rtstats_on()) vk_hooks.rtstats_pass_end(ex);
  // A pass cut by a split or an inline borrow goes on after it: one pass for the dump.
  if (dumping && !split_ending) vk_hooks.dump_pass_end(ex);
  ex->pass_crumb = 0;
  ex->recorded++;
  ex->in_pass = 0;
  vk_ind_read_pass_end(ex);
  // What the pass wrote: the texture code learns that the GPU holds the texels, and the frame
  // stamps learn when each target was last rendered.
  const u64 stamp = tfr_stamp_now();
  for (int j = 0; j < 8; j++) {
    const VkExecTarget &t = ex->color[j];
    if (!t.image) continue;
    vk_texture_gpu_written(t.tex);
    tfr_note(&t, stamp);
    vk_sparse_written(t.image, t.level, t.base_layer, t.layers, 0, 0, 0, 0);
  }
  if (ex->depth.image) {
    vk_texture_gpu_written(ex->depth.tex);
    tfr_note(&ex->depth, stamp);
    // The layers this pass rendered into are no longer only cleared ahead.
    dc_rendered(ex->depth.image, ex->depth.base_layer, ex->depth.layers);
  }
  if (!split_ending && vk_mv_armed.load(std::memory_order_relaxed) > 0) vk_exec_mv_pass_end(ex);
}
