// The motion-vector debug view: instead of the game's picture the presenter shows what a compute
// pass draws from the frame's motion inputs, and chosen frames are saved as PNG files with their
// error and colour sums. The samplers and the push-descriptor function made here serve the
// output and velocity passes as well.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/present/gfx_compute_pass.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "mv_debug_comp_spv.h"

namespace {

constexpr u64 kShotBytes = 33177600;  // 3840 x 2160 x 4
// Room for 64 words; write_waiting_shot reads words 0 to 6 and 8 to 14 of them.
constexpr u64 kStatBytes = 256;
constexpr u32 kViews = 8;

// All of the view's state. Zero means not made, which lets mv_debug_release destroy a partly built
// set and then reset it whole.
struct M {
  int tried, ok;
  // Usable as soon as its function pointer and both samplers exist, even when the debug pipeline
  // failed and ok is 0.
  MvShared sh;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkImage out, hist[2];
  VmaAllocation out_a, hist_a[2];
  VkImageView out_v, hist_v[2];
  // The size of out and both history images, and also the size that make_image works with.
  u32 w, h;
  // cur is the history image read in this frame, the other one is written; have_hist is 0 until a
  // frame has filled one.
  int cur, have_hist;
  // The velocity image the debug pass draws object motion into, of the camera's size.
  VkImage vel;
  VmaAllocation vel_a;
  VkImageView vel_v;
  u32 vw, vh;
  // The views made for each slot stay alive until the same slot comes round again, because
  // recorded commands still refer to them.
  VkImageView src_view[kViews], depth_view[kViews];
  VkBuffer shot_buf, stat_buf;
  VmaAllocation shot_a, stat_a;
  void *shot_map, *stat_map;
  // The frame of a shot that is recorded but not yet written out; 0 when none is waiting.
  u64 shot_frame;
  VkFormat last_fmt;
};
M m;  // present thread only

VkSampler sampler(VkDevice d, VkFilter f) {
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = f;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  VkSampler s = VK_NULL_HANDLE;
  return vkCreateSampler(d, &si, nullptr, &s) == VK_SUCCESS ? s : VK_NULL_HANDLE;
}

// A host-visible, mapped buffer; 0 when it cannot be made.
int host_buffer(VkCtx *c, u64 size, VkBufferUsageFlags usage, VkBuffer *b, VmaAllocation *a, void **map) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = usage;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  // Random host access asks for memory the CPU can read back well, and the mapping stays valid
  // until the buffer is destroyed.
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(c->vma, &bi, &ai, b, a, &info) != VK_SUCCESS) {
    *b = VK_NULL_HANDLE, *a = nullptr;
    return 0;
  }
  *map = info.pMappedData;
  return 1;
}

// Builds the fixed objects once and stops at the first failure. The samplers are made before the
// pipeline, so a pipeline that cannot be built still leaves mv_shared usable. ok is set by the
// last step and therefore stands for the whole chain.
void init(VkCtx *c) {
  if (m.tried) return;
  m.tried = 1;
  // Registered before the first object is made, so an attempt that stops halfway is covered too.
  vk_device_on_end(mv_device_end);
  m.sh.push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(c->device, "vkCmdPushDescriptorSetKHR");
  if (!m.sh.push) return;
  VkDescriptorSetLayoutBinding b[8];
  // Bindings 3 and 4 are the images written (the view and the next history), 5 is the buffer of
  // sums, and the rest are sampled. The descriptor writes in vk_mv_record repeat this same choice
  // and must agree with it.
  for (u32 i = 0; i < 8; i++) {
    b[i] = VkDescriptorSetLayoutBinding{};
    b[i].binding = i;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    b[i].descriptorType = i == 3 || i == 4 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                          : i == 5         ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                           : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  }
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 8;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(c->device, &li, nullptr, &m.dsl) != VK_SUCCESS) {
    m.dsl = VK_NULL_HANDLE;
    return;
  }
  // Must equal the size of the push block in vk_mv_record, which a static_assert there holds at
  // 112.
  VkPushConstantRange r{VK_SHADER_STAGE_COMPUTE_BIT, 0, 112};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &m.dsl;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &r;
  if (vkCreatePipelineLayout(c->device, &pl, nullptr, &m.layout) != VK_SUCCESS) {
    m.layout = VK_NULL_HANDLE;
    return;
  }
  m.sh.nearest = sampler(c->device, VK_FILTER_NEAREST);
  m.sh.linear = sampler(c->device, VK_FILTER_LINEAR);
  if (!m.sh.nearest || !m.sh.linear) return;
  m.pipe = gfx_compute_pipeline(c->device, m.layout, mv_debug_comp_spv, sizeof mv_debug_comp_spv);
  if (!m.pipe) return;
  // Without the shot buffer the view still runs; only the shots are off.
  if (g_mvcfg.shot_step &&
      !host_buffer(c, kShotBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &m.shot_buf, &m.shot_a, &m.shot_map))
    rt_log("mv: no buffer for debug shots: shots off");
  // Transfer destination is needed because the sums are zeroed with a fill command before each
  // shot.
  m.ok = host_buffer(c, kStatBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     &m.stat_buf, &m.stat_a, &m.stat_map);
}

// A 2D image of M's size with its view; 1 when both were made.
int make_image(VkCtx *c, VkFormat f, VkImageUsageFlags usage, VkImage *img, VmaAllocation *a, VkImageView *v) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = f;
  ii.extent = {m.w, m.h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(c->vma, &ii, &ai, img, a, nullptr) != VK_SUCCESS) {
    *img = VK_NULL_HANDLE, *a = nullptr;
    return 0;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = *img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // A failed view takes its image down too, so callers find both handles or neither.
  if (vkCreateImageView(c->device, &vi, nullptr, v) != VK_SUCCESS) {
    vmaDestroyImage(c->vma, *img, *a);
    *img = VK_NULL_HANDLE, *a = nullptr, *v = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// Accepts null handles and nulls what it destroys, so it may run on a partly made or already
// dropped image. The view goes before the image it refers to.
void drop_image(VkCtx *c, VkImage *img, VmaAllocation *a, VkImageView *v) {
  if (*v) vkDestroyImageView(c->device, *v, nullptr);
  if (*img) vmaDestroyImage(c->vma, *img, *a);
  *img = VK_NULL_HANDLE, *a = nullptr, *v = VK_NULL_HANDLE;
}

void drop_images(VkCtx *c) {
  drop_image(c, &m.out, &m.out_a, &m.out_v);
  for (int i = 0; i < 2; i++) drop_image(c, &m.hist[i], &m.hist_a[i], &m.hist_v[i]);
}

// The out and history images at the crop's size; a new size starts a new history.
int images(VkCtx *c, u32 w, u32 h) {
  // Testing out alone is enough, since the three images are made together or all dropped.
  if (m.out && m.w == w && m.h == h) return 1;
  vk_hooks.wait_device_idle(c->device);  // earlier presents may still read them
  drop_images(c);
  m.w = w, m.h = h;
  m.have_hist = 0;
  m.cur = 0;
  const VkImageUsageFlags u = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  // A new history is cleared before it is read, hence transfer destination as well.
  const VkImageUsageFlags hu = u | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (make_image(c, VK_FORMAT_R8G8B8A8_UNORM, u, &m.out, &m.out_a, &m.out_v) &&
      make_image(c, VK_FORMAT_R16G16B16A16_SFLOAT, hu, &m.hist[0], &m.hist_a[0], &m.hist_v[0]) &&
      make_image(c, VK_FORMAT_R16G16B16A16_SFLOAT, hu, &m.hist[1], &m.hist_a[1], &m.hist_v[1]))
    return 1;
  // One failure drops the whole set and zeroes the size, so the next call starts afresh.
  drop_images(c);
  m.w = m.h = 0;
  return 0;
}

// The velocity image at the camera's size (the velocity pass draws into it).
int vel_image(VkCtx *c, u32 w, u32 h) {
  if (m.vel && m.vw == w && m.vh == h) return 1;
  if (m.vel) {
    vk_hooks.wait_device_idle(c->device);
    drop_image(c, &m.vel, &m.vel_a, &m.vel_v);
  }
  // make_image takes its size from m.w and m.h, so they are lent to the velocity image for one
  // call and put back. Without the restore, images() would see a changed crop size on the next
  // frame and throw the history away.
  const u32 ow = m.w, oh = m.h;
  m.w = w, m.h = h;
  const int ok = make_image(c, VK_FORMAT_R16G16B16A16_SFLOAT,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, &m.vel, &m.vel_a,
                            &m.vel_v);
  m.w = ow, m.h = oh;
  // The size is recorded on success alone; after a failure m.vel is null, so the next call tries
  // again.
  if (ok) m.vw = w, m.vh = h;
  return ok;
}

VkImageView make_view(VkCtx *c, VkImage img, VkFormat f, VkImageAspectFlags aspect) {
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  return vkCreateImageView(c->device, &vi, nullptr, &v) == VK_SUCCESS ? v : VK_NULL_HANDLE;
}

void drop_view(VkCtx *c, VkImageView *v) {
  if (!*v) return;
  // The hook is told while the handle still exists, before the driver can hand out the same value
  // for a new view.
  vk_hooks.destroy_note((u64)(uintptr_t)*v);
  vkDestroyImageView(c->device, *v, nullptr);
  *v = VK_NULL_HANDLE;
}

int has_stencil(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// One image barrier from `from` to general: all earlier writes made visible to all later access.
void barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  // All commands on both sides lets the one helper serve transfer, graphics and compute work, at
  // the price of no overlap between them.
  b.srcStageMask = b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  d.imageMemoryBarrierCount = 1;
  d.pImageMemoryBarriers = &b;
  rc_vkCmdPipelineBarrier2(cb, &d);
}

// The shot recorded by an earlier call, written once the GPU has finished it.
void write_waiting_shot(VkCtx *c) {
  if (!m.shot_frame) return;
  // The shot was recorded by an earlier call, whose command buffer must have been submitted by now
  // for this wait to cover it. The stall is paid just on calls with a shot waiting.
  vk_hooks.wait_device_idle(c->device);
  // Mapped memory may not be coherent, so the CPU's view is refreshed before it reads. m.w and m.h
  // must still be the shot's size here.
  vmaInvalidateAllocation(c->vma, m.shot_a, 0, (VkDeviceSize)m.w * m.h * 4);
  vmaInvalidateAllocation(c->vma, m.stat_a, 0, kStatBytes);
  const u32 *words = (const u32 *)m.stat_map;
  u64 st[7];
  // Each sum is 64 bits split over two words, the low half at i and the high half at 8 + i. Words
  // 2 and 10 holding 5 and 1 give 4294967301.
  for (int i = 0; i < 7; i++) st[i] = words[i] | (u64)words[8 + i] << 32;
  mv_shot_write(m.shot_frame, (const u8 *)m.shot_map, m.w, m.h, st, m.last_fmt);
  m.shot_frame = 0;
}

// The picture before the HUD of frame f, when the ring holds it.
VkImageView scene_view(u64 f) {
  plat_mutex_lock(&g_mv.ml);
  // The ring has three entries, so frame 100 uses entry 1. The stored frame number is compared
  // because the entry may hold another frame's picture.
  const int i = (int)(f % 3);
  const VkImageView v = g_ring.ok && g_mv.ring_frame[i] == f ? g_ring.v[i] : VK_NULL_HANDLE;
  plat_mutex_unlock(&g_mv.ml);
  return v;
}

}  // namespace

// Runs init on first use, even with the debug view off. init decides about the shot buffer from
// g_mvcfg at that moment, so the settings have to be read before this is called. Null means no
// device yet, or no push function or samplers.
const MvShared *mv_shared(void) {
  VkCtx *c = vk_ctx();
  if (!c) return nullptr;
  init(c);
  return m.sh.push && m.sh.nearest && m.sh.linear ? &m.sh : nullptr;
}

// Records the whole debug frame into cb: it prepares the images, has the velocity pass draw object
// motion, dispatches the compute pass over the crop and, on chosen frames, copies the result for a
// shot. A null result means there is no debug picture to show for this frame.
VkImage vk_mv_record(VkCommandBuffer cb, u32 slot, VkImage src, VkFormat fmt, const int *crop) {
  if (vk_mv_armed.load(std::memory_order_acquire) <= 0 || g_mvcfg.debug <= 0 || !crop) return VK_NULL_HANDLE;
  VkCtx *c = vk_ctx();
  if (!c) return VK_NULL_HANDLE;
  init(c);
  // Has to come before images(), which may change the m.w and m.h that describe the waiting shot,
  // and before a new shot overwrites the buffer.
  write_waiting_shot(c);
  // A private copy taken under the lock, so the camera cannot change while this frame is recorded.
  // A frame number of 0 means no camera was found.
  const MvCam cam = mv_ready_camera();
  if (!m.ok || !cam.frame || crop[2] <= 0 || crop[3] <= 0) return VK_NULL_HANDLE;
  const u32 w = (u32)crop[2], h = (u32)crop[3];
  if (!images(c, w, h) || !vel_image(c, cam.w, cam.h)) return VK_NULL_HANDLE;

  // Slot 9 shares entry 1 with slot 1. The views are remade on each call because the source and
  // depth images can differ, so the slot's earlier commands must have finished by now.
  const u32 s = slot % kViews;
  drop_view(c, &m.src_view[s]);
  drop_view(c, &m.depth_view[s]);
  m.src_view[s] = make_view(c, src, fmt, VK_IMAGE_ASPECT_COLOR_BIT);
  // A sampled view of a depth-stencil image may name just one of the two aspects.
  m.depth_view[s] = make_view(c, cam.depth, cam.dfmt, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (!m.src_view[s] || !m.depth_view[s]) return VK_NULL_HANDLE;

  double cm[4][4], ci[4][4], p[4][4];
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      // Offsets are in bytes, 16 per row and 4 per element: row 2, column 1 of the first matrix
      // lies at 48 + 32 + 4 = 84.
      cm[r][k] = mv_f(cam.r, 48 + 16 * r + 4 * k);
      p[r][k] = mv_f(cam.r, 384 + 16 * r + 4 * k);
    }
  // A singular matrix has no inverse to reproject with, so the frame goes without a debug view.
  if (!mv_invert(cm, ci)) return VK_NULL_HANDLE;
  // Must match the shader's push block byte for byte: 64 for the matrix, 16 for the crop, 24 for
  // six integers and 8 for jd make 112. Fields not set below stay zero.
  struct {
    float m[16];
    i32 crop[4];
    i32 view, flipy, zmode, shot, srgb, parity;
    float jd[2];
  } pc{};
  static_assert(sizeof pc == 112);
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      // Multiplies p by the inverse of cm, which undoes the first transform and applies the
      // second. The sum is kept in double and rounded once at the end.
      double sum = 0;
      for (int j = 0; j < 4; j++) sum += p[r][j] * ci[j][k];
      // Stored column by column, as GLSL lays out a mat4 by default: row 1, column 2 goes to index
      // 9.
      pc.m[4 * k + r] = (float)sum;
    }
  for (int i = 0; i < 4; i++) pc.crop[i] = crop[i];
  pc.view = g_mvcfg.debug;
  pc.flipy = g_mvcfg.flipy;
  pc.zmode = g_mvcfg.zmode;
  // Sampling an sRGB view yields linear values while out is plain UNORM, so the shader is told
  // which kind it reads.
  pc.srgb = fmt == VK_FORMAT_B8G8R8A8_SRGB || fmt == VK_FORMAT_R8G8B8A8_SRGB;
  pc.parity = cam.frame % 2 == 0;
  float jx, jy, px, py;
  vk_mv_jitter_px(cam.frame, &jx, &jy);
  vk_mv_jitter_px(cam.frame - 1, &px, &py);
  // The change of jitter from the previous frame to this one. cam.frame is not 0 here, so the
  // frame number minus one cannot wrap.
  pc.jd[0] = jx - px, pc.jd[1] = jy - py;
  m.last_fmt = fmt;

  // A barrier on a combined depth-stencil image has to name both aspects unless separate layouts
  // are enabled.
  const VkImageAspectFlags daspect =
      VK_IMAGE_ASPECT_DEPTH_BIT | (has_stencil(cam.dfmt) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
  // The two history images swap roles each frame, so the pass never reads the image it is writing.
  const int nxt = 1 - m.cur;
  barrier(cb, src, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, cam.depth, daspect, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, m.out, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED);
  barrier(cb, m.hist[m.cur], VK_IMAGE_ASPECT_COLOR_BIT,
          m.have_hist ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED);
  barrier(cb, m.hist[nxt], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED);
  if (!m.have_hist) {
    // A new history (first frame, or a new size) starts empty rather than with whatever the new
    // image's memory held.
    const VkClearColorValue none{{0.0f, 0.0f, 0.0f, 0.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    rc_vkCmdClearColorImage(cb, m.hist[m.cur], VK_IMAGE_LAYOUT_GENERAL, &none, 1, &range);
  }
  barrier(cb, m.vel, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED);

  // Without a shot setting the step is 0 and mv_shot_due answers no.
  const int shot = m.shot_buf && mv_shot_due(cam.frame, g_mvcfg.shot_lo, g_mvcfg.shot_hi, g_mvcfg.shot_step);
  if (shot) {
    // The sums must start from zero for each shot, or they would carry over the previous one's.
    rc_vkCmdFillBuffer(cb, m.stat_buf, 0, kStatBytes, 0);
    pc.shot = 1;
  }
  // Makes the history clear and the buffer fill above visible to the passes that follow; no other
  // barrier comes between them and the dispatch.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  // Leaving here does not touch cur or have_hist, so the next call starts from the same history
  // state.
  if (!mv_vel_pass(cb, m.sh.push, m.sh.nearest, cam.frame, m.depth_view[s], m.vel_v, cam.w, cam.h, mv_f(cam.r, 224),
                   mv_f(cam.r, 228)))
    return VK_NULL_HANDLE;
  barrier(cb, m.vel, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);

  const VkImageView hist_in = m.hist_v[m.cur];
  const VkImageView scene = scene_view(cam.frame);
  // The index is the binding number. Storage images take no sampler, entry 5 stays empty because
  // that binding is a buffer, and entry 7 falls back to the history so that it holds a valid view
  // when the ring lacks this frame.
  const VkDescriptorImageInfo ii[8] = {
      {m.sh.nearest, m.depth_view[s], VK_IMAGE_LAYOUT_GENERAL},
      {m.sh.nearest, m.src_view[s], VK_IMAGE_LAYOUT_GENERAL},
      {m.sh.linear, hist_in, VK_IMAGE_LAYOUT_GENERAL},
      {VK_NULL_HANDLE, m.out_v, VK_IMAGE_LAYOUT_GENERAL},
      {VK_NULL_HANDLE, m.hist_v[nxt], VK_IMAGE_LAYOUT_GENERAL},
      {},
      {m.sh.nearest, m.vel_v, VK_IMAGE_LAYOUT_GENERAL},
      {m.sh.nearest, scene ? scene : hist_in, VK_IMAGE_LAYOUT_GENERAL},
  };
  const VkDescriptorBufferInfo bi{m.stat_buf, 0, kStatBytes};
  VkWriteDescriptorSet wr[8];
  for (u32 i = 0; i < 8; i++) {
    wr[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr[i].dstBinding = i;
    wr[i].descriptorCount = 1;
    wr[i].descriptorType = i == 3 || i == 4 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                           : i == 5         ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                            : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    if (i == 5)
      wr[i].pBufferInfo = &bi;
    else
      wr[i].pImageInfo = &ii[i];
  }
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, m.pipe);
  rec_push(m.sh.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, m.layout, 0, 8, wr);
  rc_vkCmdPushConstants(cb, m.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
  // Rounds up so that the right and bottom edges are covered: a width of 1921 gives 241 groups of
  // eight.
  rc_vkCmdDispatch(cb, (w + 7) / 8, (h + 7) / 8, 1);
  barrier(cb, m.out, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, m.hist[nxt], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, src, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, cam.depth, daspect, VK_IMAGE_LAYOUT_GENERAL);
  // The image just written becomes the next frame's input.
  m.cur = nxt;
  m.have_hist = 1;

  // A 3840 x 2160 crop fills the buffer exactly; a larger one is shown but not copied, since the
  // copy would run past the end.
  if (shot && (u64)w * h * 4 <= kShotBytes) {
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {w, h, 1};
    rc_vkCmdCopyImageToBuffer(cb, m.out, VK_IMAGE_LAYOUT_GENERAL, m.shot_buf, 1, &r);
    barrier(cb, m.out, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
    // The copy and the sums become readable by the host once the work is done.
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    // Marks the shot as waiting; the next call to get as far as write_waiting_shot saves it.
    m.shot_frame = cam.frame;
  }
  // Returned in GENERAL layout, which the caller's next barrier or copy has to start from.
  return m.out;
}

MvDebugState mv_debug_state(void) {
  return MvDebugState{m.tried, m.ok, m.have_hist, m.cur, m.w, m.h, m.out, {m.hist[0], m.hist[1]}, m.shot_frame,
                      m.shot_buf != VK_NULL_HANDLE};
}

// Does not wait for the GPU, so the device must be idle. Null checks let it clean up after an init
// that stopped partway.
void mv_debug_release(void) {
  VkCtx *c = vk_ctx();
  if (c) {
    drop_images(c);
    drop_image(c, &m.vel, &m.vel_a, &m.vel_v);
    for (u32 i = 0; i < kViews; i++) drop_view(c, &m.src_view[i]), drop_view(c, &m.depth_view[i]);
    if (m.shot_buf) vmaDestroyBuffer(c->vma, m.shot_buf, m.shot_a);
    if (m.stat_buf) vmaDestroyBuffer(c->vma, m.stat_buf, m.stat_a);
    if (m.pipe) vkDestroyPipeline(c->device, m.pipe, nullptr);
    if (m.layout) vkDestroyPipelineLayout(c->device, m.layout, nullptr);
    if (m.dsl) vkDestroyDescriptorSetLayout(c->device, m.dsl, nullptr);
    if (m.sh.nearest) vkDestroySampler(c->device, m.sh.nearest, nullptr);
    if (m.sh.linear) vkDestroySampler(c->device, m.sh.linear, nullptr);
  }
  // Clears tried as well, so a later call to init builds everything again.
  m = M{};
}
