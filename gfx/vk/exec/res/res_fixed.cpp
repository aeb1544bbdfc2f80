// The draw state pipelines take as dynamic state, recorded when it changed, and the barrier that
// lets a draw sample a target written earlier in the same pass.
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"

VkRect2D (*res_test_scissor)(const VkExec *);

// Consumes the bits of ex->dirty. A set bit re-records its state from the fields of ex, and
// ex->recorded grows by the number of commands issued. A caller that changes one of these fields
// must set its bit, or the command buffer keeps the old value.
void record_fixed(VkExec *ex) {
  const u32 d = ex->dirty;
  VkCommandBuffer cb = ex->cb;
  if (d & VK_EXEC_DIRTY_VIEWPORT) {
    float x = 0, y = 0, w = (float)ex->pass_w, h = (float)ex->pass_h;
    if (ex->has_vp) x = ex->vp[0][0], y = ex->vp[0][1], w = ex->vp[0][2], h = ex->vp[0][3];
    // NaN also becomes 1: a viewport must have a positive size.
    if (!(w >= 1.0f)) w = 1.0f;
    if (!(h >= 1.0f)) h = 1.0f;
    // Flipped: the console's y axis points up.
    const VkViewport v{x, y + h, w, -h, ex->depth_range[0], ex->depth_range[1]};
    rc_vkCmdSetViewportWithCount(cb, 1, &v);
    ex->recorded++;
  }
  if (d & VK_EXEC_DIRTY_SCISSOR) {
    const VkRect2D r = res_test_scissor ? res_test_scissor(ex) : vk_exec_scissor(ex);
    rc_vkCmdSetScissorWithCount(cb, 1, &r);
    ex->recorded++;
  }
  if (d & VK_EXEC_DIRTY_DEPTH_BIAS) {
    rc_vkCmdSetDepthBias(cb, ex->poly_offset.units, ex->poly_offset.clamp, ex->poly_offset.factor);
    ex->recorded++;
  }
  if (d & VK_EXEC_DIRTY_BLEND_CONST) {
    rc_vkCmdSetBlendConstants(cb, ex->blend_color);
    ex->recorded++;
  }
  if (d & VK_EXEC_DIRTY_STENCIL) {
    const VkStencilFaceFlags face[2] = {VK_STENCIL_FACE_FRONT_BIT, VK_STENCIL_FACE_BACK_BIT};
    for (int i = 0; i < 2; i++) {
      rc_vkCmdSetStencilCompareMask(cb, face[i], ex->st_vmask[i]);
      rc_vkCmdSetStencilWriteMask(cb, face[i], ex->st_wmask[i]);
      rc_vkCmdSetStencilReference(cb, face[i], ex->st_ref[i]);
      ex->recorded += 3;
    }
  }
  ex->dirty = 0;
}

// Makes the attachment writes so far visible to sampled reads in fragment shaders. Clearing
// fb_dirty records that no write is outstanding until feedback_written sets a bit again.
void feedback_barrier(VkExec *ex) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  mb.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  mb.dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  // The dependency holds per framebuffer region, as a barrier between attachment writes and
  // fragment reads inside a pass requires.
  dep.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  rc_vkCmdPipelineBarrier2(ex->cb, &dep);
  ex->recorded++;
  ex->fb_dirty = 0;
  vk_exec_frame_cur->fb_barriers++;
}

// Adds the targets this draw may write to fb_dirty: bits 0 to 7 are colour targets, bit 8 is depth
// and stencil. Colour 0 and 2 together with depth give 0x105. Bits accumulate over draws until
// feedback_barrier clears them.
void feedback_written(VkExec *ex, const VkPipeState *key) {
  const VkCtx *c = vk_ctx();
  if (!c || c->feedback == VK_FEEDBACK_OFF) return;
  const ds_st ds = key->ds;
  if ((st_get(ds, ds_st::dt) && st_get(ds, ds_st::dw)) || st_get(ds, ds_st::st)) ex->fb_dirty |= 1u << 8;
  for (u32 i = 0; i < ex->pass_ncolor && i < 8; i++)
    if (ex->color[i].image && vk_pipeline_target_wmask(key, (int)i)) ex->fb_dirty |= 1u << i;
}
