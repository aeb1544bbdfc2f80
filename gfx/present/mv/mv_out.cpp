// The output pass on the GPU: the motion-vector and bias images of a frame, computed in one
// dispatch recorded into the presenting command buffer, with the objects it needs for its life.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/present/gfx_compute_pass.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "mv_out_comp_spv.h"

namespace {

// Records the work that turns scene depth, object velocity and the current and previous pictures
// into motion-vector and bias images. The first record builds the pipeline; later ones reuse it
// and remake the images when the size changes, or the depth view when the depth image changes. The
// velocity pass has to run before the dispatch, which samples its result. All objects live in one
// static struct, and the caller receives handles that stay owned here.
struct Out {
  // tried is set before any work, so a failed set-up is not attempted again until mv_out_release
  // clears the struct.
  int tried, ok;
  const MvShared *sh;  // the push function and samplers, the debug view's
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkImage img[3];  // motion vectors, bias, velocity
  VmaAllocation a[3];
  VkImageView v[3];
  u32 w, h;
  VkImage depth_img;
  VkImageView depth_view;
};
Out o;  // present thread only

constexpr VkFormat kFmt[3] = {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT};

int setup(VkCtx *c) {
  if (o.tried) return o.ok;
  o.tried = 1;
  vk_device_on_end(mv_device_end);
  o.sh = mv_shared();
  if (!o.sh) return 0;
  VkDescriptorSetLayoutBinding b[8];
  for (u32 i = 0; i < 8; i++) {
    b[i] = VkDescriptorSetLayoutBinding{};
    b[i].binding = i;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    // Bindings 2 and 5 are the two images the shader writes. The types here must agree with the
    // descriptor writes in mv_out_record.
    b[i].descriptorType =
        i == 2 || i == 5 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  }
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // With push descriptors the bindings are written straight into the command buffer, so there is
  // no pool or set to keep alive per frame.
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 8;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(c->device, &li, nullptr, &o.dsl) != VK_SUCCESS) return 0;
  // 88 bytes are the 22 floats of pc in mv_out_record: 16 for the matrix, then two each for size,
  // jd and the flags.
  VkPushConstantRange r{VK_SHADER_STAGE_COMPUTE_BIT, 0, 88};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &o.dsl;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &r;
  if (vkCreatePipelineLayout(c->device, &pl, nullptr, &o.layout) != VK_SUCCESS) return 0;
  o.pipe = gfx_compute_pipeline(c->device, o.layout, mv_out_comp_spv, sizeof mv_out_comp_spv);
  o.ok = o.pipe != VK_NULL_HANDLE;
  return o.ok;
}

// Does not wait, so the GPU must be done with the images. Null handles are skipped and handles are
// cleared after use, which lets it undo a half-built set and be called twice.
void free_images(VkCtx *c) {
  for (int i = 0; i < 3; i++) {
    if (o.v[i]) vkDestroyImageView(c->device, o.v[i], nullptr);
    if (o.img[i]) vmaDestroyImage(c->vma, o.img[i], o.a[i]);
    o.img[i] = VK_NULL_HANDLE, o.v[i] = VK_NULL_HANDLE, o.a[i] = nullptr;
  }
  o.w = o.h = 0;
}

int images(VkCtx *c, u32 w, u32 h) {
  // Testing the first image is enough, because a failed build frees all three.
  if (o.img[0] && o.w == w && o.h == h) return 1;
  // Earlier presents may still read them.
  if (o.img[0]) vk_hooks.wait_device_idle(c->device);
  free_images(c);
  for (int i = 0; i < 3; i++) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = kFmt[i];
    ii.extent = {w, h, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               (i == 2 ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_STORAGE_BIT);
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    if (vmaCreateImage(c->vma, &ii, &ai, &o.img[i], &o.a[i], nullptr) != VK_SUCCESS) {
      o.img[i] = VK_NULL_HANDLE;
      free_images(c);
      return 0;
    }
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = o.img[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = kFmt[i];
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(c->device, &vi, nullptr, &o.v[i]) != VK_SUCCESS) {
      o.v[i] = VK_NULL_HANDLE;
      free_images(c);
      return 0;
    }
  }
  // The size is stored last, once all three images and views exist.
  o.w = w, o.h = h;
  return 1;
}

// Keeps one view of a depth image that belongs to someone else. When the image changes, the device
// must go idle before the old view is destroyed, as earlier presents may still sample it.
int depth_view(VkCtx *c, VkImage img, VkFormat f) {
  if (o.depth_view && o.depth_img == img) return 1;
  if (o.depth_view) {
    vk_hooks.wait_device_idle(c->device);
    vkDestroyImageView(c->device, o.depth_view, nullptr);
    o.depth_view = VK_NULL_HANDLE;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  // A sampled view of a combined depth-stencil image may select just one aspect, so stencil is
  // left out.
  vi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(c->device, &vi, nullptr, &o.depth_view) != VK_SUCCESS) {
    o.depth_view = VK_NULL_HANDLE;
    o.depth_img = VK_NULL_HANDLE;
    return 0;
  }
  o.depth_img = img;
  rt_log("mv: scene depth view for image %p", (void *)img);
  return 1;
}

// From GENERAL to GENERAL no layout changes, but the barrier still orders earlier writes before
// later reads and writes.
void to_general(VkCommandBuffer cb, VkImage img, VkImageLayout from) {
  sync_barrier(cb, img, from, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
               VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
               VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

}  // namespace

int mv_out_record(VkCommandBuffer cb, const MvOutArgs *a, MvOutImages *out) {
  VkCtx *c = vk_ctx();
  if (!c || !setup(c)) return 0;
  const MvCam &cam = *a->cam;
  if (!images(c, cam.w, cam.h) || !depth_view(c, cam.depth, cam.dfmt)) return 0;
  // Makes everything written earlier on the queue, scene depth included, visible to the passes
  // below.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  // UNDEFINED drops the old contents, so nothing in these images carries over from the frame
  // before.
  for (int i = 0; i < 3; i++) to_general(cb, o.img[i], VK_IMAGE_LAYOUT_UNDEFINED);
  // The objects' own motion; pixels without an object follow the camera.
  if (!mv_vel_pass(cb, o.sh->push, o.sh->nearest, cam.frame, o.depth_view, o.v[2], cam.w, cam.h, mv_f(cam.r, 224),
                   mv_f(cam.r, 228)))
    return 0;
  // The compute shader samples the velocity image at binding 1, so the attachment writes must land
  // first.
  to_general(cb, o.img[2], VK_IMAGE_LAYOUT_GENERAL);

  // Entries stand in binding order. Without a previous picture the current one fills the slot, so
  // the descriptor stays valid, and has_prev and has_scene tell the shader separately.
  VkDescriptorImageInfo ii[8] = {
      {o.sh->nearest, o.depth_view, VK_IMAGE_LAYOUT_GENERAL}, {o.sh->nearest, o.v[2], VK_IMAGE_LAYOUT_GENERAL},
      {VK_NULL_HANDLE, o.v[0], VK_IMAGE_LAYOUT_GENERAL},  {o.sh->nearest, a->cur, VK_IMAGE_LAYOUT_GENERAL},
      {o.sh->linear, a->prev ? a->prev : a->cur, VK_IMAGE_LAYOUT_GENERAL},
      {VK_NULL_HANDLE, o.v[1], VK_IMAGE_LAYOUT_GENERAL},  {o.sh->nearest, a->scene_cur, VK_IMAGE_LAYOUT_GENERAL},
      {o.sh->linear, a->scene_prev ? a->scene_prev : a->scene_cur, VK_IMAGE_LAYOUT_GENERAL},
  };
  VkWriteDescriptorSet w[8];
  for (u32 i = 0; i < 8; i++) {
    w[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType =
        i == 2 || i == 5 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[i].pImageInfo = &ii[i];
  }
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.pipe);
  rec_push(o.sh->push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.layout, 0, 8, w);
  float pc[22];
  for (int i = 0; i < 16; i++) pc[i] = a->m[i];
  pc[16] = (float)cam.w, pc[17] = (float)cam.h;
  pc[18] = a->jd[0], pc[19] = a->jd[1];
  pc[20] = a->has_prev, pc[21] = a->has_scene;
  rc_vkCmdPushConstants(cb, o.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, pc);
  // One group per 8 pixels each way, rounded up so the edge is covered: 1920x1080 gives 240x135
  // groups, and a height of 1081 gives 136.
  rc_vkCmdDispatch(cb, (cam.w + 7) / 8, (cam.h + 7) / 8, 1);
  to_general(cb, o.img[0], VK_IMAGE_LAYOUT_GENERAL);
  to_general(cb, o.img[1], VK_IMAGE_LAYOUT_GENERAL);
  // These handles hold until the next size change or mv_out_release; the caller must not destroy
  // them.
  out->mv = o.img[0];
  out->mv_view = o.v[0];
  out->bias = o.img[1];
  out->bias_view = o.v[1];
  out->depth_view = o.depth_view;
  return 1;
}

// The device must be idle by now, as nothing here waits. Clearing the struct also resets tried, so
// a later record can set up again.
void mv_out_release(void) {
  VkCtx *c = vk_ctx();
  if (c) {
    free_images(c);
    if (o.depth_view) vkDestroyImageView(c->device, o.depth_view, nullptr);
    if (o.pipe) vkDestroyPipeline(c->device, o.pipe, nullptr);
    if (o.layout) vkDestroyPipelineLayout(c->device, o.layout, nullptr);
    if (o.dsl) vkDestroyDescriptorSetLayout(c->device, o.dsl, nullptr);
  }
  o = Out{};
}
