// Object motion on the GPU: the capture buffers of the four frame slots, and the velocity pass,
// which draws every object of this frame paired with the same object of the frame before and
// writes its screen-space motion where it is the visible surface.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/present/gfx_draw_pass.h"
#include "mv_vel_frag_spv.h"
#include "mv_vel_vert_spv.h"

namespace {

// Draws the captured vertices of paired objects to write their motion into the velocity image. The
// capture buffers are made once and filled elsewhere by transform feedback, one buffer per frame
// slot. For each frame the pass locks the shared slots, sorts and pairs the captures, and copies
// the vertex ranges out. It then records one draw per pair after unlocking. Pipeline and buffers
// have separate set-up flags, and one release clears both.
struct Vel {
  int tried, ok;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  u64 objs, frames, reordered;  // statistics, present thread only
};
Vel V;

// Kept apart from Vel because mv_xfb_init asks for the buffers without needing the pipeline.
// Either may succeed without the other.
struct Bufs {
  int tried, ok;
  VkBuffer b[MV_SLOTS];
  VmaAllocation a[MV_SLOTS];
};
Bufs X;

int setup(VkCtx *c) {
  if (V.tried) return V.ok;
  V.tried = 1;
  VkDescriptorSetLayoutBinding b[3] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
  };
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 3;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(c->device, &li, nullptr, &V.dsl) != VK_SUCCESS) return 0;
  // 24 bytes match the two u32 and four floats of pc in mv_vel_pass.
  VkPushConstantRange r{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 24};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &V.dsl;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &r;
  if (vkCreatePipelineLayout(c->device, &pl, nullptr, &V.layout) != VK_SUCCESS) return 0;
  // Depth is compared in the fragment shader against the scene's; the pass has no depth target.
  V.pipe = gfx_draw_pipeline(c->device, V.layout, mv_vel_vert_spv, sizeof mv_vel_vert_spv, mv_vel_frag_spv,
                             sizeof mv_vel_frag_spv, VK_FORMAT_R16G16B16A16_SFLOAT, nullptr);
  V.ok = V.pipe != VK_NULL_HANDLE;
  return V.ok;
}

// A pairing of two captures, taken under the lock, drawn after it.
struct Pair {
  // One count serves both frames, since mv_pair matches only captures with equal counts.
  u32 first_cur, first_prev, count;
};
// Filled under the lock but read after it, so mv_vel_pass must not run on two threads at once.
Pair pairs[MV_CAPS];

}  // namespace

// The first call with a device makes the buffers, and later calls hand out the same handles. A
// call before the device exists does not set tried, so it can still succeed later.
int mv_xfb_buffers(VkBuffer out[MV_SLOTS]) {
  VkCtx *c = vk_ctx();
  if (!X.tried && c) {
    X.tried = 1;
    X.ok = 1;
    for (u32 i = 0; i < MV_SLOTS && X.ok; i++) {
      VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      // 16 bytes a vertex is one position of four floats, the stride that mv_xfb_patch declares.
      bi.size = (VkDeviceSize)MV_SLOT_VERTS * 16;
      bi.usage = VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                 VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      VmaAllocationCreateInfo ai{};
      ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
      // The first failure ends the loop. Buffers already made stay in X until mv_vel_release frees
      // them.
      if (vmaCreateBuffer(c->vma, &bi, &ai, &X.b[i], &X.a[i], nullptr) != VK_SUCCESS) X.b[i] = VK_NULL_HANDLE, X.ok = 0;
    }
  }
  if (!X.ok) return 0;
  for (u32 i = 0; i < MV_SLOTS; i++) out[i] = X.b[i];
  return 1;
}

int mv_vel_pass(VkCommandBuffer cb, PFN_vkCmdPushDescriptorSetKHR push, VkSampler nearest, u64 frame,
                VkImageView depth_view, VkImageView vel_view, u32 w, u32 h, float near_z, float far_z) {
  VkCtx *c = vk_ctx();
  if (!c || !setup(c)) return 0;
  // Pair the objects of this frame with the previous frame's, when both slots hold their frames.
  int n = 0, re = 0;
  VkBuffer cur_buf = VK_NULL_HANDLE, prev_buf = VK_NULL_HANDLE;
  plat_mutex_lock(&g_mv.ml);
  // Slots are reused in turn, so the stored frame numbers must be checked before use. With four
  // slots, frame 9 reads slot 1 and frame 8 slot 0.
  MvSlot &s = g_mv.slot[frame % MV_SLOTS];
  MvSlot &p = g_mv.slot[(frame - 1) % MV_SLOTS];
  if (X.ok && frame > 1 && s.frame == frame && p.frame == frame - 1 && s.n && p.n) {
    // Settling rewrites order and keys in place, so it must happen under the lock and before
    // pairing. Doing it again on a slot settled last frame gives the same result.
    mv_slot_settle(&s);
    mv_slot_settle(&p);
    static int idx[MV_CAPS];
    mv_pair(&s, &p, idx, &re);
    // Objects without a partner are left out; their pixels keep the cleared value unless another
    // object covers them.
    for (int i = 0; i < s.n; i++)
      if (idx[i] >= 0) pairs[n++] = {s.caps[i].first, p.caps[idx[i]].first, s.caps[i].count};
    cur_buf = X.b[frame % MV_SLOTS];
    prev_buf = X.b[(frame - 1) % MV_SLOTS];
  }
  // From here on only copied ranges and buffer handles are used, so captures can go on while the
  // draws are recorded.
  plat_mutex_unlock(&g_mv.ml);

  VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  att.imageView = vel_view;
  att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // The clear to zero runs even when no pair was found, so the compute pass never samples
  // undefined contents.
  att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {w, h}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &att;
  rc_vkCmdBeginRendering(cb, &ri);
  if (n) {
    // The negative height flips y: the viewport starts at the bottom edge, and clip-space y of +1
    // lands on row 0.
    const VkViewport vp{0.0f, (float)h, (float)w, -(float)h, 0.0f, 1.0f};
    const VkRect2D sc{{0, 0}, {w, h}};
    rc_vkCmdSetViewportWithCount(cb, 1, &vp);
    rc_vkCmdSetScissorWithCount(cb, 1, &sc);
    rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, V.pipe);
    VkDescriptorBufferInfo bi[2] = {{cur_buf, 0, VK_WHOLE_SIZE}, {prev_buf, 0, VK_WHOLE_SIZE}};
    VkDescriptorImageInfo ii{nearest, depth_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet wr[3];
    for (u32 i = 0; i < 3; i++) {
      wr[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      wr[i].dstBinding = i;
      wr[i].descriptorCount = 1;
      wr[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      if (i < 2)
        wr[i].pBufferInfo = &bi[i];
      else
        wr[i].pImageInfo = &ii;
    }
    // Pushed once for all draws, as just the push constants differ from pair to pair.
    rec_push(push, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, V.layout, 0, 3, wr);
    for (int i = 0; i < n; i++) {
      struct {
        u32 first_cur, first_prev;
        float w, h, near_z, far_z;
      } pc{pairs[i].first_cur, pairs[i].first_prev, (float)w, (float)h, near_z, far_z};
      rc_vkCmdPushConstants(cb, V.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
      // No vertex buffer is bound here; the vertex stage gets both frames' positions through the
      // storage buffers and the start offsets in pc.
      rc_vkCmdDraw(cb, pairs[i].count, 1, 0, 0);
    }
  }
  rc_vkCmdEndRendering(cb);
  V.objs += (u64)n;
  V.reordered += (u64)re;
  // Averages are logged every 600 passes and then start afresh.
  if (++V.frames >= 600) {
    rt_log("mv: velocity pass: %.1f objects a frame drawn from both captures, %.2f a frame paired out of draw order",
           (double)V.objs / (double)V.frames, (double)V.reordered / (double)V.frames);
    V.objs = V.reordered = V.frames = 0;
  }
  // Returns success even with nothing drawn; 0 means no device or a failed set-up.
  return 1;
}

// The GPU must be idle. Handles given out by mv_xfb_buffers, such as the copies in g_xfb, are dead
// afterwards.
void mv_vel_release(void) {
  VkCtx *c = vk_ctx();
  if (c) {
    if (V.pipe) vkDestroyPipeline(c->device, V.pipe, nullptr);
    if (V.layout) vkDestroyPipelineLayout(c->device, V.layout, nullptr);
    if (V.dsl) vkDestroyDescriptorSetLayout(c->device, V.dsl, nullptr);
    for (u32 i = 0; i < MV_SLOTS; i++)
      if (X.b[i]) vmaDestroyBuffer(c->vma, X.b[i], X.a[i]);
  }
  V = Vel{};
  X = Bufs{};
}
