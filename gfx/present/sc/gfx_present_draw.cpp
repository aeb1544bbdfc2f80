// The picture drawn into the swapchain image where a blit cannot go: some drivers offer
// swapchain formats (10-bit ones) that can be rendered to but are no blit destination. The draw
// samples the crop with linear filtering as the blit would.
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

#include "gfx/present/gfx_draw_pass.h"
#include "sc_draw_frag_spv.h"
#include "sc_draw_vert_spv.h"

namespace {

// Draws a picture into the swapchain image with a small graphics pass whose objects all live in D,
// under g_pl. sc_blit_dst_ok answers whether a format can take a blit. sc_draw_picture builds the
// fixed objects on its first call, makes the pipeline again when the target format changes, and
// needs a new view of the source for each draw. Both images are returned in the layouts they came
// in, so the commands around the draw need not know which way was taken. sc_draw_release empties
// D, after which the next draw starts from nothing.
struct DrawPass {
  int tried, ok;
  PFN_vkCmdPushDescriptorSetKHR push;
  VkSampler sampler;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkFormat fmt;  // the target format pipe was made for
  // The picture's view of each frame slot, destroyed once the slot's fence said the GPU is done.
  VkImageView view[SC_SLOTS];
};
DrawPass D GUARDED_BY(g_pl);

// Stops at the first step that fails and returns 0. What was made before it stays in D, where
// sc_draw_release finds and destroys it.
int setup(VkDevice d) REQUIRES(g_pl) {
  D.push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d, "vkCmdPushDescriptorSetKHR");
  if (!D.push) return 0;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Keeps linear filtering at the picture's edge from blending in texels of the opposite side.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &D.sampler) != VK_SUCCESS) return 0;
  VkDescriptorSetLayoutBinding b{};
  b.binding = 0;
  b.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b.descriptorCount = 1;
  b.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Descriptors are pushed straight into the command buffer, so there is no pool or set to
  // allocate and keep per slot.
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 1;
  di.pBindings = &b;
  if (vkCreateDescriptorSetLayout(d, &di, nullptr, &D.dsl) != VK_SUCCESS) return 0;
  // 32 bytes are the eight floats sc_draw_picture pushes; the range, that array and the fragment
  // shader must change together.
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 32};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &D.dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  return vkCreatePipelineLayout(d, &li, nullptr, &D.layout) == VK_SUCCESS;
}

VkPipeline make_pipeline(VkDevice d, VkFormat fmt) REQUIRES(g_pl) {
  return gfx_draw_pipeline(d, D.layout, sc_draw_vert_spv, sizeof sc_draw_vert_spv, sc_draw_frag_spv,
                           sizeof sc_draw_frag_spv, fmt, nullptr);
}

// Covers one mip level and one layer of a colour image, with no change of queue family. With from
// equal to to it only orders memory access.
void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src_stage,
             VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = src_stage;
  b.srcAccessMask = src_access;
  b.dstStageMask = dst_stage;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  rc_vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

// The caller holds g_pl, which guards the cached answer, and the device must exist. A second
// present with the same format returns the stored ok; a change of either format or device asks
// again.
bool sc_blit_dst_ok(VkFormat fmt) {
  // Asked at every present, answered by the driver once per swapchain format and device.
  static VkPhysicalDevice asked_phys GUARDED_BY(g_pl) = VK_NULL_HANDLE;
  static VkFormat asked_fmt GUARDED_BY(g_pl) = VK_FORMAT_UNDEFINED;
  static bool ok GUARDED_BY(g_pl) = false;
  VkPhysicalDevice phys = vk_ctx()->phys;
  if (phys != asked_phys || fmt != asked_fmt) {
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(phys, fmt, &p);
    ok = (p.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT) != 0;
    asked_phys = phys;
    asked_fmt = fmt;
  }
  return ok;
}

// False means that nothing was recorded into cb, as each failure returns before the first barrier.
// dst must arrive in TRANSFER_DST_OPTIMAL and src in src_layout. The slot's fence must have been
// waited for, because the slot's old view is destroyed here.
bool sc_draw_picture(VkCommandBuffer cb, int slot, VkImage src, VkImageLayout src_layout, VkFormat fmt,
                     const int crop[4], VkImage dst, VkImageView dst_view, VkFormat dst_fmt, const GfxRect &r) {
  VkDevice d = vk_ctx()->device;
  if (!D.tried) {
    // Set before the outcome is known, so that a failed setup is logged once and not repeated at
    // every present.
    D.tried = 1;
    D.ok = setup(d);
    if (!D.ok) rt_log("gfx: the present's picture draw could not be made; pictures are not shown on this swapchain");
  }
  if (!D.ok || !dst_view) return false;
  // With dynamic rendering the pipeline's colour format must equal that of the attachment, so a
  // swapchain in another format needs a new pipeline.
  if (!D.pipe || D.fmt != dst_fmt) {
    if (D.pipe) {
      // Command buffers of other slots may still use the old pipeline, so the device goes idle
      // before it is destroyed; the queue lock keeps other threads from submitting meanwhile.
      vk_queue_lock();
      vk_hooks.wait_device_idle(d);
      vk_queue_unlock();
      vkDestroyPipeline(d, D.pipe, nullptr);
      // Cleared so that a failed make_pipeline does not leave a destroyed handle for the next call
      // to use.
      D.pipe = VK_NULL_HANDLE;
    }
    D.pipe = make_pipeline(d, dst_fmt);
    if (!D.pipe) return false;
    D.fmt = dst_fmt;
  }
  // The slot's fence was waited for: its last view is no longer read.
  const int s = slot % SC_SLOTS;
  if (D.view[s]) vkDestroyImageView(d, D.view[s], nullptr);
  D.view[s] = VK_NULL_HANDLE;
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = src;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(d, &vi, nullptr, &D.view[s]) != VK_SUCCESS) {
    D.view[s] = VK_NULL_HANDLE;
    return false;
  }

  const VkPipelineStageFlags2 all = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  const VkPipelineStageFlags2 frag = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  const VkPipelineStageFlags2 out = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  const VkAccessFlags2 rw = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  // A game picture stays GENERAL; a transfer source is read as a sampled image and put back.
  const VkImageLayout read = src_layout == VK_IMAGE_LAYOUT_GENERAL ? src_layout : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // Needed even when the layout stays GENERAL: earlier writes to the picture must be finished and
  // visible before the fragment shader samples it.
  barrier(cb, src, src_layout, read, all, VK_ACCESS_2_MEMORY_WRITE_BIT, frag, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  barrier(cb, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
          VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, out,
          VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = dst_view;
  ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // Loads what earlier transfers wrote instead of discarding it, which is why the barrier on dst
  // waits for those writes.
  ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // Pixels outside the render area are kept. With r at {240, 0, 1440, 1080} in a target 1920 wide,
  // columns 0 to 239 and 1680 to 1919 hold what was there before.
  ri.renderArea = {{r.x, r.y}, {(u32)r.w, (u32)r.h}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  rc_vkCmdBeginRendering(cb, &ri);
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, D.pipe);
  const VkViewport vp{(float)r.x, (float)r.y, (float)r.w, (float)r.h, 0, 1};
  rc_vkCmdSetViewportWithCount(cb, 1, &vp);
  // The scissor state is dynamic and has to be set; it confines the triangle to the same rectangle
  // as the viewport.
  const VkRect2D sc{{r.x, r.y}, {(u32)r.w, (u32)r.h}};
  rc_vkCmdSetScissorWithCount(cb, 1, &sc);
  VkDescriptorImageInfo ii{D.sampler, D.view[s], read};
  VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  wr.dstBinding = 0;
  wr.descriptorCount = 1;
  wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  wr.pImageInfo = &ii;
  // The command buffer refers to the view until the GPU has run it, so the view is kept in D by
  // slot and not destroyed after recording.
  rec_push(D.push, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, D.layout, 0, 1, &wr);
  // Target rectangle first, crop second, so the crop starts at byte 16. For a 960 x 720 picture
  // shown in full the last four are 0, 0, 960, 720.
  const float push[8] = {(float)r.x, (float)r.y, (float)r.w, (float)r.h,
                         (float)crop[0], (float)crop[1], (float)crop[2], (float)crop[3]};
  rc_vkCmdPushConstants(cb, D.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, push);
  // No vertex buffer is bound: the vertex shader has to make the three corners from the vertex
  // index alone.
  rc_vkCmdDraw(cb, 3, 1, 0, 0);
  rc_vkCmdEndRendering(cb);
  // What follows in the present continues from a transfer write.
  barrier(cb, dst, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, out,
          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, all, rw);
  // Puts a transfer source back into its own layout; for a GENERAL picture this only makes later
  // work wait for the sampling.
  barrier(cb, src, read, src_layout, frag, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, all, rw);
  return true;
}

// Does not wait, so the GPU must be done with every slot, and the device must still exist.
void sc_draw_release(void) {
  VkDevice d = vk_ctx()->device;
  for (VkImageView &v : D.view) {
    if (v) vkDestroyImageView(d, v, nullptr);
    v = VK_NULL_HANDLE;
  }
  if (D.pipe) vkDestroyPipeline(d, D.pipe, nullptr);
  if (D.layout) vkDestroyPipelineLayout(d, D.layout, nullptr);
  if (D.dsl) vkDestroyDescriptorSetLayout(d, D.dsl, nullptr);
  if (D.sampler) vkDestroySampler(d, D.sampler, nullptr);
  // Clearing tried as well lets the next draw run setup again, even after an earlier failure.
  D = DrawPass{};
}
