// The user's brightness, contrast, saturation and gamma over the game's picture: a compute pass
// into a half-float image of the crop's size, recorded only while a value is not neutral.
#include "gfx/present/color/vk_color.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/color/vk_color_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Each call to vk_color_record refreshes the settings and returns a null image, with nothing
// recorded, when they are neutral or a resource cannot be made. Otherwise it builds the pipeline
// on first use, remakes the output image when the crop's size changes, and records barriers, a
// dispatch and barriers again before returning the output. All state sits in the single object C,
// which has no lock of its own here. Releasing resets C, so a later call sets everything up anew.
constexpr VkFormat OUT_FMT = VK_FORMAT_R16G16B16A16_SFLOAT;
// Brightness, contrast, saturation and gamma, in the order of adj; the two are compared byte for
// byte.
const float NEUTRAL[4] = {0, 1, 1, 1};

ColorPass C;

void read_settings(ColorPass *c) {
  const u32 v = cfg_version();
  // The settings are looked up again only when their version moves; have forces the first read
  // whatever the version is.
  if (c->have && v == c->seen) return;
  c->have = 1;
  c->seen = v;
  // The first three are percentages, so a contrast of 150 becomes 1.5 and 100 is neutral; gamma is
  // used as it stands.
  c->adj[0] = (float)(cfg_double("KZV_COLOR_BRIGHTNESS") / 100);
  c->adj[1] = (float)(cfg_double("KZV_COLOR_CONTRAST") / 100);
  c->adj[2] = (float)(cfg_double("KZV_COLOR_SATURATION") / 100);
  c->adj[3] = (float)cfg_double("KZV_COLOR_GAMMA");
}

// Waits until the device no longer uses what is about to be destroyed.
void device_idle(VkDevice d) {
  // Vulkan requires that no other thread uses the queues during a device-wide wait, hence the
  // queue lock.
  vk_queue_lock();
  vk_hooks.wait_device_idle(d);
  vk_queue_unlock();
}

// Does not wait: the GPU must be done with the view and image already. Clearing the handles and
// size makes ensure_output build a new image and lets a second call do nothing.
void drop_output(ColorPass *c, VkDevice d) {
  if (c->view) {
    vk_hooks.destroy_note((u64)c->view);
    vkDestroyImageView(d, c->view, nullptr);
  }
  if (c->img) vmaDestroyImage(vk_ctx()->vma, c->img, c->alloc);
  c->view = VK_NULL_HANDLE;
  c->img = VK_NULL_HANDLE;
  c->alloc = nullptr;
  c->w = c->h = 0;
}

VkImageView make_view(VkDevice d, VkImage img, VkFormat fmt) {
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  return vkCreateImageView(d, &vi, nullptr, &v) == VK_SUCCESS ? v : VK_NULL_HANDLE;
}

// The output image of w x h; 0 when it cannot be made.
int ensure_output(ColorPass *c, VkDevice d, int w, int h) {
  if (c->img && c->w == w && c->h == h) return 1;
  // Earlier frames may still read the old image, so a size change costs a full device wait.
  if (c->img) {
    device_idle(d);
    drop_output(c, d);
  }
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = OUT_FMT;
  ii.extent = {(u32)w, (u32)h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Storage is for this pass; transfer source and sampled let the caller copy or sample the
  // result.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(vk_ctx()->vma, &ii, &ai, &c->img, &c->alloc, nullptr) != VK_SUCCESS) {
    c->img = VK_NULL_HANDLE;
    c->alloc = nullptr;
    return 0;
  }
  c->view = make_view(d, c->img, OUT_FMT);
  // The GPU has not seen this image yet, so it can be dropped without waiting.
  if (!c->view) {
    drop_output(c, d);
    return 0;
  }
  c->w = w;
  c->h = h;
  // Counts successful creations only, and survives a release.
  c->images_made++;
  return 1;
}

// The new layout is GENERAL in each case, and queue ownership does not change.
VkImageMemoryBarrier2 image_barrier(VkImage img, VkImageLayout from, VkPipelineStageFlags2 src_stage,
                                    VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                                    VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = src_stage;
  b.srcAccessMask = src_access;
  b.dstStageMask = dst_stage;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

void barriers(VkCommandBuffer cb, const VkImageMemoryBarrier2 *b, u32 n) {
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = n;
  dep.pImageMemoryBarriers = b;
  rc_vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

ColorPass *vk_color_state(void) { return &C; }

// src must be in GENERAL layout and of format fmt; crop is x, y, width, height. The returned image
// has the crop's size, remains owned by C and is in GENERAL layout.
VkImage vk_color_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4]) {
  read_settings(&C);
  if (memcmp(C.adj, NEUTRAL, sizeof NEUTRAL) == 0) return VK_NULL_HANDLE;
  VkCtx *ctx = vk_ctx();
  if (!ctx || !src || crop[2] < 1 || crop[3] < 1) return VK_NULL_HANDLE;
  VkDevice d = ctx->device;
  if (!C.tried) {
    // Set before the attempt, so a failed setup is logged once and not repeated every frame.
    C.tried = 1;
    C.ok = vk_color_setup(&C);
    if (!C.ok) rt_log("vk: colour adjustment off: its pipeline could not be created");
  }
  if (!C.ok) return VK_NULL_HANDLE;
  if (!ensure_output(&C, d, crop[2], crop[3])) return VK_NULL_HANDLE;
  // The slot's old view is destroyed without a wait, so the GPU must have finished the slot's
  // previous recording. The unsigned modulo keeps the index in range.
  VkImageView &sv = C.src_view[(unsigned)slot % COLOR_SLOTS];
  if (sv) vkDestroyImageView(d, sv, nullptr);
  sv = make_view(d, src, fmt);
  if (!sv) return VK_NULL_HANDLE;

  // The output's old contents are discarded by the UNDEFINED layout. Its source access is 0
  // because earlier reads need only an ordering, not a flush.
  const VkImageMemoryBarrier2 before[2] = {
      image_barrier(src, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT),
      // The last frame's readers of the output finish before it is written again.
      image_barrier(C.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0,
                    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT)};
  barriers(cb, before, 2);
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, C.pipe);
  VkDescriptorImageInfo src_info{C.sampler, sv, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo out_info{VK_NULL_HANDLE, C.view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w[2]{};
  for (int i = 0; i < 2; i++) {
    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[i].dstBinding = (u32)i;
    w[i].descriptorCount = 1;
  }
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[0].pImageInfo = &src_info;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  w[1].pImageInfo = &out_info;
  rec_push(C.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, C.layout, 0, 2, w);
  struct {
    i32 offset[2], size[2];
    float adj[4];
  } push{{crop[0], crop[1]}, {crop[2], crop[3]}, {C.adj[0], C.adj[1], C.adj[2], C.adj[3]}};
  // The block is two integer pairs and four floats; the size check catches padding or a changed
  // member.
  static_assert(sizeof push == 32);
  rc_vkCmdPushConstants(cb, C.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  // One group per 8 pixels each way, rounded up to cover the edges: 1920x1080 takes 240x135
  // groups, and a width of 1281 takes 161.
  rc_vkCmdDispatch(cb, (u32)(crop[2] + 7) / 8, (u32)(crop[3] + 7) / 8, 1);
  // Later work on src only has to wait for the shader's reads. The output's writes must also be
  // made visible to whatever reads it next.
  const VkImageMemoryBarrier2 after[2] = {
      image_barrier(src, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, 0,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0),
      image_barrier(C.img, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                    VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                    VK_ACCESS_2_MEMORY_READ_BIT)};
  barriers(cb, after, 2);
  return C.img;
}

// The GPU must no longer use these objects, as nothing here waits. Without a context only the
// state is reset.
void vk_color_release(void) {
  VkCtx *ctx = vk_ctx();
  if (ctx) {
    VkDevice d = ctx->device;
    for (VkImageView &v : C.src_view)
      if (v) vkDestroyImageView(d, v, nullptr);
    drop_output(&C, d);
    if (C.pipe) vkDestroyPipeline(d, C.pipe, nullptr);
    if (C.layout) vkDestroyPipelineLayout(d, C.layout, nullptr);
    if (C.dsl) vkDestroyDescriptorSetLayout(d, C.dsl, nullptr);
    if (C.sampler) vkDestroySampler(d, C.sampler, nullptr);
  }
  const u32 made = C.images_made;
  // Also clears tried and have, so the next recording retries the setup and rereads the settings.
  C = ColorPass{};
  C.images_made = made;
}
