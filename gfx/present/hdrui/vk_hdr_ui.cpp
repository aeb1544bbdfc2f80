// The in-game menu on an HDR swapchain: the menu draws into an 8-bit image of its own, which a
// small pass then blends into the HDR10 picture at paper-white brightness.
#include "gfx/present/hdrui/vk_hdr_ui.h"

#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/present/gfx_hdr.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/hdrui/vk_hdr_ui_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

constexpr VkFormat MENU_FMT = VK_FORMAT_R8G8B8A8_UNORM;

// Zero-initialised, which means nothing has been attempted; vk_hdr_ui_release brings it back to
// that state.
HdrUiPass U;

void fail_log(void) { rt_log("gfx: the menu's HDR pass could not be created; the menu is not shown on an HDR display"); }

// Waits until the device no longer uses what is about to be destroyed.
void device_idle(VkDevice d) {
  // Vulkan wants no other thread using the device's queues during an idle wait, so the queue lock
  // is held across it.
  vk_queue_lock();
  vk_hooks.wait_device_idle(d);
  vk_queue_unlock();
}

// Clears the handles and the size after destroying, so a second call does nothing and
// vk_hdr_ui_target sees that an image has to be made. The GPU must be done with the image before
// this runs.
void drop_image(HdrUiPass *u, VkDevice d) {
  if (u->view) vkDestroyImageView(d, u->view, nullptr);
  if (u->img) vmaDestroyImage(vk_ctx()->vma, u->img, u->alloc);
  u->view = VK_NULL_HANDLE;
  u->img = VK_NULL_HANDLE;
  u->alloc = nullptr;
  u->w = u->h = 0;
}

// Makes the image and its view together or leaves neither: a failed view takes the image down with
// it. With img null again, the next vk_hdr_ui_target call tries once more.
int make_image(HdrUiPass *u, VkDevice d, u32 w, u32 h) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = MENU_FMT;
  ii.extent = {w, h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(vk_ctx()->vma, &ii, &ai, &u->img, &u->alloc, nullptr) != VK_SUCCESS) {
    u->img = VK_NULL_HANDLE;
    u->alloc = nullptr;
    return 0;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = u->img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = MENU_FMT;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(d, &vi, nullptr, &u->view) != VK_SUCCESS) {
    u->view = VK_NULL_HANDLE;
    drop_image(u, d);
    return 0;
  }
  u->w = w;
  u->h = h;
  return 1;
}


}  // namespace

HdrUiPass *vk_hdr_ui_state(void) { return &U; }

// Must be recorded before the menu's own drawing, with vk_hdr_ui_compose after it in the same
// frame: compose expects the layout that this barrier leaves.
VkImageView vk_hdr_ui_target(VkCommandBuffer cb, u32 w, u32 h) {
  VkCtx *ctx = vk_ctx();
  if (!ctx || w == 0 || h == 0) return VK_NULL_HANDLE;
  VkDevice d = ctx->device;
  // The mark is set before the attempt, so a failed setup is logged once and not repeated each
  // frame until a release resets the state.
  if (!U.tried) {
    U.tried = 1;
    U.ok = vk_hdr_ui_setup(&U);
    if (!U.ok) fail_log();
  }
  if (!U.ok) return VK_NULL_HANDLE;
  // A changed size replaces the image. Commands of earlier frames may still sample the old one,
  // hence the idle wait before it is destroyed.
  if (U.img && (U.w != w || U.h != h)) {
    device_idle(d);
    drop_image(&U, d);
  }
  if (!U.img && !make_image(&U, d, w, h)) return VK_NULL_HANDLE;
  // Last frame's sampling of the image ends before the menu draws into it again.
  sync_barrier(cb, U.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
               VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  // The UNDEFINED source layout above drops last frame's pixels, so whoever draws the menu has to
  // start by clearing the target.
  return U.view;
}

// Records the full-screen blend of the menu image over view, which must already be in
// COLOR_ATTACHMENT_OPTIMAL. Without a menu image it records nothing and the picture stays as it
// was.
void vk_hdr_ui_compose(VkCommandBuffer cb, VkImageView view, VkFormat fmt, u32 w, u32 h) {
  if (!U.ok || !U.img) return;
  VkDevice d = vk_ctx()->device;
  // With dynamic rendering a pipeline is tied to its attachment format, so a swapchain of another
  // format needs a new one; the old one is destroyed after an idle wait.
  if (!U.pipe || U.fmt != fmt) {
    if (U.pipe) {
      device_idle(d);
      vkDestroyPipeline(d, U.pipe, nullptr);
      U.pipe = VK_NULL_HANDLE;
    }
    U.pipe = vk_hdr_ui_pipeline(&U, fmt);
    if (!U.pipe) {
      fail_log();
      return;
    }
    U.fmt = fmt;
  }
  // The menu's colour writes must be finished and visible before the fragment shader samples them.
  sync_barrier(cb, U.img, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = view;
  ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // Loading keeps the game's picture, which the menu is blended over.
  ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {w, h}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  rc_vkCmdBeginRendering(cb, &ri);
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, U.pipe);
  const VkViewport vp{0, 0, (float)w, (float)h, 0, 1};
  rc_vkCmdSetViewportWithCount(cb, 1, &vp);
  const VkRect2D sc{{0, 0}, {w, h}};
  rc_vkCmdSetScissorWithCount(cb, 1, &sc);
  VkDescriptorImageInfo ii{U.sampler, U.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  wr.dstBinding = 0;
  wr.descriptorCount = 1;
  wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  wr.pImageInfo = &ii;
  rec_push(U.push, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, U.layout, 0, 1, &wr);
  u16 peak = 0, white = 0;
  gfx_hdr_output(&peak, &white);
  // The shader gets the paper-white level in the first float; the other three fill up the 16 bytes
  // that the pipeline layout declares.
  const float push[4] = {(float)white, 0, 0, 0};
  rc_vkCmdPushConstants(cb, U.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, push);
  // No vertex buffer is bound, so the vertex shader has to build its three corners from the vertex
  // index.
  rc_vkCmdDraw(cb, 3, 1, 0, 0);
  rc_vkCmdEndRendering(cb);
}

// Does not wait for the GPU, so the device must be idle when this is called.
void vk_hdr_ui_release(void) {
  VkCtx *ctx = vk_ctx();
  if (ctx) {
    VkDevice d = ctx->device;
    drop_image(&U, d);
    if (U.pipe) vkDestroyPipeline(d, U.pipe, nullptr);
    if (U.layout) vkDestroyPipelineLayout(d, U.layout, nullptr);
    if (U.dsl) vkDestroyDescriptorSetLayout(d, U.dsl, nullptr);
    if (U.sampler) vkDestroySampler(d, U.sampler, nullptr);
  }
  // Also clears tried, so the next vk_hdr_ui_target call builds everything anew.
  U = HdrUiPass{};
}
