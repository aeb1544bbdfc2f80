// The per-present DLSS upscale: the picture copy, the motion-vector inputs, the frame's
// description and evaluation, and the compose pass that writes the result (and, with frame
// generation, the HUD-less and HUD images). Without a usable DLSS the record turns the jitter off
// and returns null, and the present scales by its own path (FSR 1 for "dlss").
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"

// Records one present's DLSS work into the caller's command buffer and returns the composed 8-bit
// image, or null when the caller must scale by its own path. A call checks state and settings,
// copies the cropped picture into one of two alternating inputs, gets depth and motion from
// dlss_mv_link, evaluates through the shim and dispatches a compute pass for the final image. D
// carries the state shared with setup and frame generation, while g_dg owns the images, views,
// queries and counters used here. Images are created on demand, and a change of size waits for the
// device before the old ones are freed.
bool dlss_compose_objects(VkDevice d);
bool dlss_make_image(VkFormat fmt, VkImageUsageFlags usage, u32 w, u32 h, DlssImage *img);
void dlss_free_image(DlssImage *img);

namespace {

u64 presented_frames(void) { return vk_hooks.exec_presented(); }

// The copy and the output can also be read and written by transfers, so an evaluation may copy
// between them.
constexpr VkImageUsageFlags kIn =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags kOut =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
// Also given as the usage of the motion-vector and bias images in the frame's description, so a
// change here alters what the shim is told about them.
constexpr VkImageUsageFlags kComp =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
// Indexed by the result of dlss_mode_for, 0 to 4, so the order must match the list of names there.
const char *const kModes[5] = {"dlaa", "quality", "balanced", "performance", "ultra"};
const char *const kModels[3] = {"cnn", "transformer", "transformer2"};

// An unset variable and one that is not a number both give 0, which leaves the knob off.
int env_knob(const char *name) {
  const char *v = getenv(name);
  return v ? atoi(v) : 0;
}
// -1 means not read yet. The record tests only g_always_reset and then fills all three, so they
// have to be put back to -1 together.
int g_always_reset = -1, g_skip_eval = -1, g_mask = -1;

// The new layout is always GENERAL, so no layout has to be tracked per image. Passing UNDEFINED as
// the old one gives up the contents, which is only right for an image about to be rewritten. The
// source access names writes alone because earlier reads need ordering but no flush.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from) {
  sync_barrier(cb, image, from, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
               VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
               VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

// Waits until nothing reads the images, through the bridge's wait when it has one.
void idle(VkCtx *c) { vk_wait_device_idle(c->device); }

// Keeps both picture copies at the crop's size. The size is stored only once both images exist, so
// a failed creation leaves 0x0 and the next call tries again. Clearing in_frame stops the record
// from offering a fresh, empty image as the previous picture.
bool sized_inputs(VkCtx *c, u32 w, u32 h) {
  if (g_dg.in[0].image && g_dg.in[1].image && g_dg.in_w == w && g_dg.in_h == h) return true;
  // Command buffers still running may read the old pair; with neither image there is nothing to
  // wait for.
  if (g_dg.in[0].image || g_dg.in[1].image) idle(c);
  dlss_free_image(&g_dg.in[0]);
  dlss_free_image(&g_dg.in[1]);
  g_dg.in_frame = 0;
  g_dg.in_w = g_dg.in_h = 0;
  if (!dlss_make_image(VK_FORMAT_R8G8B8A8_SRGB, kIn, w, h, &g_dg.in[0]) ||
      !dlss_make_image(VK_FORMAT_R8G8B8A8_SRGB, kIn, w, h, &g_dg.in[1]))
    return false;
  g_dg.in_w = w;
  g_dg.in_h = h;
  return true;
}

// The frame-generation images follow the output's size, so they are freed here too and their size
// is zeroed, which makes fg_images build them again. As with the inputs, the size is stored last
// so that a failure is retried.
bool sized_outputs(VkCtx *c, u32 w, u32 h) {
  if (g_dg.out.image && g_dg.comp.image && g_dg.w == w && g_dg.h == h) return true;
  idle(c);
  dlss_free_image(&g_dg.out);
  dlss_free_image(&g_dg.comp);
  for (int i = 0; i < 2; i++) {
    dlss_free_image(&g_dg.hudless[i]);
    dlss_free_image(&g_dg.ui[i]);
  }
  g_dg.fg_img_w = g_dg.fg_img_h = 0;
  g_dg.w = g_dg.h = 0;
  if (!dlss_make_image(VK_FORMAT_R16G16B16A16_SFLOAT, kOut, w, h, &g_dg.out) ||
      !dlss_make_image(VK_FORMAT_R8G8B8A8_UNORM, kComp, w, h, &g_dg.comp))
    return false;
  g_dg.w = w;
  g_dg.h = h;
  rt_log("dlss: output %ux%u", w, h);
  return true;
}

// Two sets are kept so that the set tagged last is not overwritten while the next one is composed.
// A failure only turns frame generation off for this frame; the upscale goes on.
bool fg_images(VkCtx *c, u32 w, u32 h) {
  // The images are tested as well as the size, because a failed creation returns with the old size
  // still stored.
  const bool all = g_dg.hudless[0].image && g_dg.hudless[1].image && g_dg.ui[0].image && g_dg.ui[1].image;
  if (all && g_dg.fg_img_w == w && g_dg.fg_img_h == h) return true;
  if (g_dg.hudless[0].image || g_dg.hudless[1].image || g_dg.ui[0].image || g_dg.ui[1].image) idle(c);
  for (int i = 0; i < 2; i++) {
    dlss_free_image(&g_dg.hudless[i]);
    dlss_free_image(&g_dg.ui[i]);
  }
  for (int i = 0; i < 2; i++)
    if (!dlss_make_image(VK_FORMAT_R8G8B8A8_UNORM, kComp, w, h, &g_dg.hudless[i]) ||
        !dlss_make_image(VK_FORMAT_R8G8B8A8_UNORM, kComp, w, h, &g_dg.ui[i]))
      return false;
  g_dg.fg_img_w = w;
  g_dg.fg_img_h = h;
  g_dg.fg_i = 0;
  return true;
}

// Slot s owns queries 2 * s and 2 * s + 1, so 16 slots fill the pool of 32. The pair from the
// slot's previous use is read without waiting and then reset; the record writes the second
// timestamp after the compose dispatch.
void timing_start(VkCtx *c, VkCommandBuffer cb, int s) {
  if (!g_dg.qp && !g_dg.qp_tried) {
    // Set before the attempt, so a failed creation is not repeated at every present.
    g_dg.qp_tried = 1;
    VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = 32;
    if (vkCreateQueryPool(c->device, &qi, nullptr, &g_dg.qp) != VK_SUCCESS) g_dg.qp = VK_NULL_HANDLE;
  }
  if (!g_dg.qp) return;
  // The bit is set once the slot has been started. If that record returned before its second
  // timestamp, the read gives not ready and the sample is left out.
  if (g_dg.qp_used & (1u << s)) {
    u64 t[2] = {0, 0};
    if (vkGetQueryPoolResults(c->device, g_dg.qp, 2 * s, 2, sizeof t, t, 8, VK_QUERY_RESULT_64_BIT) == VK_SUCCESS &&
        t[1] > t[0]) {
      // timestampPeriod is in nanoseconds per tick, so 1e-6 turns the product into milliseconds:
      // 2,000,000 ticks at a period of 1 add 2 ms.
      g_dg.ms_sum += (double)(t[1] - t[0]) * c->props.limits.timestampPeriod * 1e-6;
      if (++g_dg.ms_n == 600) {
        rt_log("dlss: %.3f ms GPU a frame for motion vectors, DLSS and compose (%ux%u to %ux%u, mean of 600)",
               g_dg.ms_sum / 600, g_dg.in_w, g_dg.in_h, g_dg.w, g_dg.h);
        g_dg.ms_sum = 0;
        g_dg.ms_n = 0;
      }
    }
  }
  rc_vkCmdResetQueryPool(cb, g_dg.qp, 2 * s, 2);
  rc_vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, g_dg.qp, 2 * s);
  g_dg.qp_used |= 1u << s;
}

// Keeps one view per slot and replaces it at each use, since src may be another image every time.
// The old view is destroyed at once, so a slot must not come round again while its earlier command
// buffer is still running.
VkImageView picture_view(VkCtx *c, int s, VkImage src, VkFormat fmt) {
  VkImageView &v = g_dg.src_view[s];
  if (v) {
    vk_hooks.destroy_note((u64)v);
    vkDestroyImageView(c->device, v, nullptr);
    v = VK_NULL_HANDLE;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = src;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Vulkan leaves the handle undefined on failure; null keeps the next use of the slot from
  // destroying it.
  if (vkCreateImageView(c->device, &vi, nullptr, &v) != VK_SUCCESS) v = VK_NULL_HANDLE;
  return v;
}

// An unset quality means "quality". A name that is set but unknown goes through, and dlss_mode_for
// then picks by the ratio of the widths.
int mode_now(u32 out_w, u32 in_w) {
  const char *q = cfg_get("KZV_DLSS_QUALITY");
  return dlss_mode_for(q ? q : "quality", out_w, in_w);
}

// Reads the setting only when the configuration's version has moved. Names other than "cnn" and
// "transformer2" give 1, the transformer.
void read_model(void) {
  const u32 v = cfg_version();
  if (v == D.seen) return;
  D.seen = v;
  const char *m = cfg_value("KZV_DLSS_MODEL");
  D.model = strcmp(m, "cnn") == 0 ? 0 : strcmp(m, "transformer2") == 0 ? 2 : 1;
}

}  // namespace

// A pointer, so that another counter can be put in. It has to grow by exactly one between
// neighbouring pictures, or the record will not use the previous copy.
u64 (*dlss_frame_counter)(void) = presented_frames;

// The environment's knobs are read again after a shutdown.
void dlss_record_forget_knobs(void) { g_always_reset = g_skip_eval = g_mask = -1; }

// Expects src in GENERAL and returns an image in GENERAL. Null may come after commands were
// already recorded, so cb stays in use either way. crop holds x, y, width and height inside src;
// rect may be null, which stands for the whole output.
VkImage vk_dlss_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4], int pic_w,
                       int pic_h, int out_w, int out_h, int rect[4]) {
  if (!D.ok) {
    // Jitter that no DLSS pass resolves would show as a shaking picture.
    dlss_mv_link.set_jitter(0);
    return VK_NULL_HANDLE;
  }
  const char *up = cfg_get("KZV_UPSCALER");
  const int dlss = up && strcmp(up, "dlss") == 0;
  dlss_mv_link.set_jitter(dlss);
  if (!dlss) return VK_NULL_HANDLE;
  VkCtx *c = vk_ctx();
  if (!c || !src || out_w <= 0 || out_h <= 0 || crop[2] <= 0 || crop[3] <= 0) return VK_NULL_HANDLE;
  // -1 is untried and 0 is a failure, which is kept until the state is reset so that creation is
  // not repeated at every present.
  if (D.inited < 0) D.inited = dlss_compose_objects(c->device) ? 1 : 0;
  if (D.inited == 0) return VK_NULL_HANDLE;
  if (g_always_reset < 0) {
    g_always_reset = env_knob("KZV_DLSS_ALWAYS_RESET") >= 1;
    g_skip_eval = env_knob("KZV_DLSS_SKIPEVAL") >= 1;
    g_mask = env_knob("KZV_DLSS_MASK");
  }
  read_model();
  // The copy moves raw bytes into an R8G8B8A8_SRGB image, so the source must have the same channel
  // order and width; UNORM and SRGB differ only in how the bytes are read.
  if (fmt != VK_FORMAT_R8G8B8A8_UNORM && fmt != VK_FORMAT_R8G8B8A8_SRGB) {
    if (g_dg.fmt_said++ == 0) rt_log("dlss: the game's picture is format %d, not RGBA8: not upscaled by DLSS", (int)fmt);
    return VK_NULL_HANDLE;
  }
  if (!sized_inputs(c, (u32)crop[2], (u32)crop[3])) return VK_NULL_HANDLE;
  // The blank image is bound when a frame has no bias view. It is cleared once, and later frames
  // rely on it keeping its zeros.
  if (!g_dg.blank_ready) {
    barrier(cb, g_dg.blank.image, VK_IMAGE_LAYOUT_UNDEFINED);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    rc_vkCmdClearColorImage(cb, g_dg.blank.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &r);
    barrier(cb, g_dg.blank.image, VK_IMAGE_LAYOUT_GENERAL);
    g_dg.blank_ready = 1;
  }

  // The picture's copy and the motion-vector inputs.
  const u32 b = g_dg.in_n & 1;
  barrier(cb, src, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, g_dg.in[b].image, VK_IMAGE_LAYOUT_UNDEFINED);
  VkImageCopy cp{};
  cp.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  cp.srcOffset = {crop[0], crop[1], 0};
  cp.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  cp.extent = {(u32)crop[2], (u32)crop[3], 1};
  rc_vkCmdCopyImage(cb, src, VK_IMAGE_LAYOUT_GENERAL, g_dg.in[b].image, VK_IMAGE_LAYOUT_GENERAL, 1, &cp);
  barrier(cb, g_dg.in[b].image, VK_IMAGE_LAYOUT_GENERAL);
  const u64 counter = dlss_frame_counter();
  // The other copy is the previous picture only if it was made exactly one present earlier. With
  // in_frame 41 a counter of 42 passes it, while 43 means a picture was missed and null goes
  // instead. An in_frame of 0 means there is no copy yet.
  const VkImageView prev = g_dg.in_frame && counter == g_dg.in_frame + 1 ? g_dg.in[b ^ 1].view : VK_NULL_HANDLE;
  // The views are lent for the frame_inputs call only and taken back right after, so the link does
  // not keep one that a later resize destroys.
  dlss_mv_link.set_pictures(g_dg.in[b].view, prev);
  VkMvFrame mv{};
  // The link counts 8 slots while the queries and views here count 16: slot 9 is 1 for the link
  // and 9 below.
  const int have_mv = dlss_mv_link.frame_inputs(cb, slot & 7, crop, &mv);
  dlss_mv_link.set_pictures(VK_NULL_HANDLE, VK_NULL_HANDLE);
  // Advanced even when the frame has no motion vectors, because the copy is recorded and can serve
  // as the next frame's previous picture.
  g_dg.in_n += 1;
  g_dg.in_frame = counter;
  const u32 n = vk_dlssg_frames();
  if (!have_mv) {
    // mv holds no usable frame number here, so the present counter names the frame.
    if (n) sl_shim_fg_clear_tags(cb, (u32)counter, (u32)out_w, (u32)out_h, rect);
    return VK_NULL_HANDLE;
  }
  // Equal sizes pass, which is a ratio of 1; being smaller in just one direction is enough to
  // refuse.
  if ((u32)out_w < mv.w || (u32)out_h < mv.h) {
    dlss_mv_link.set_jitter(0);
    if (n) sl_shim_fg_clear_tags(cb, (u32)mv.frame, (u32)out_w, (u32)out_h, rect);
    if (g_dg.smaller++ == 0)
      rt_log("dlss: window %ux%u smaller than the picture %ux%u: not upscaled by DLSS", out_w, out_h, mv.w, mv.h);
    return VK_NULL_HANDLE;
  }
  if (!sized_outputs(c, (u32)out_w, (u32)out_h)) return VK_NULL_HANDLE;
  const int s = slot & 15;
  timing_start(c, cb, s);
  const VkImageView pv = picture_view(c, s, src, fmt);
  if (!pv) return VK_NULL_HANDLE;

  // The frame's description and the evaluation.
  SlShimFrame f{};
  f.fg = n != 0;
  if (f.fg) {
    // A null rect, or a width or height below 1, falls back to the whole output at 0, 0.
    f.bb_rect[0] = rect ? rect[0] : 0;
    f.bb_rect[1] = rect ? rect[1] : 0;
    f.bb_rect[2] = rect && rect[2] >= 1 ? rect[2] : out_w;
    f.bb_rect[3] = rect && rect[3] >= 1 ? rect[3] : out_h;
    if (!fg_images(c, (u32)out_w, (u32)out_h)) f.fg = 0;
  }
  f.frame_index = (u32)mv.frame;
  // Such a frame is evaluated with its history reset, and frame generation skips it.
  f.ortho = std::fabs(mv.cam[10][3]) > 0.5f;
  // History is kept only for an unbroken run: after frame 100 was evaluated, 101 may use it and
  // 102 resets. sl_eval_frame moves only on success, so a failed evaluation makes the next frame
  // reset as well.
  f.reset = !(mv.reset == 0 && mv.frame == g_dg.sl_eval_frame + 1 && !f.ortho && mv.color_view) || g_always_reset;
  f.mode = mode_now((u32)out_w, mv.w);
  f.model = D.model;
  f.in_w = mv.w;
  f.in_h = mv.h;
  f.out_w = (u32)out_w;
  f.out_h = (u32)out_h;
  f.depth = {mv.depth, mv.depth_view, mv.depth_fmt, mv.w, mv.h,
             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT};
  f.mvec = {mv.mv, mv.mv_view, VK_FORMAT_R16G16_SFLOAT, mv.w, mv.h, kComp};
  f.color_in = {g_dg.in[b].image, g_dg.in[b].view, VK_FORMAT_R8G8B8A8_SRGB, mv.w, mv.h, kIn};
  f.color_out = {g_dg.out.image, g_dg.out.view, VK_FORMAT_R16G16B16A16_SFLOAT, (u32)out_w, (u32)out_h, kOut};
  f.bias = {mv.bias, mv.bias_view, VK_FORMAT_R16_SFLOAT, mv.w, mv.h, kComp};
  if (!dlss_describe_camera(mv, &f)) {
    if (f.fg) sl_shim_fg_clear_tags(cb, f.frame_index, f.out_w, f.out_h, rect);
    return VK_NULL_HANDLE;
  }
  barrier(cb, g_dg.out.image, VK_IMAGE_LAYOUT_UNDEFINED);
  if (!g_skip_eval) {
    if (!sl_shim_evaluate(cb, &f)) {
      if (f.fg) sl_shim_fg_clear_tags(cb, f.frame_index, f.out_w, f.out_h, rect);
      if (D.fails++ < 4) rt_log("dlss: frame %llu not upscaled by DLSS", (unsigned long long)mv.frame);
      return VK_NULL_HANDLE;
    }
    g_dg.sl_eval_frame = mv.frame;
  }

  // Frame generation's outputs are written when the frame has what they need.
  const u32 fb = g_dg.fg_i & 1;
  // The HUD-less image is made from the scene colour, so without that view there is nothing to
  // tag. A skipped evaluation or an orthographic frame is ruled out too.
  const bool outputs =
      f.fg && !g_skip_eval && !f.ortho && g_dg.hudless[fb].image && g_dg.ui[fb].image && mv.color_view != VK_NULL_HANDLE;
  if (f.fg && !outputs) {
    sl_shim_fg_clear_tags(cb, f.frame_index, f.out_w, f.out_h, f.bb_rect);
    g_dg.skips++;
    // Logs skips 1 to 8, then every 600th, so a long menu does not flood the log.
    if (g_dg.skip_lines < 8 || g_dg.skips % 600 == 0) {
      g_dg.skip_lines++;
      rt_log("dlss: frame generation skipped (ortho=%d hudless_src=%d, %llu skips so far)", f.ortho,
             mv.color_view != VK_NULL_HANDLE, (unsigned long long)g_dg.skips);
    }
  }

  // Compose.
  barrier(cb, g_dg.out.image, VK_IMAGE_LAYOUT_GENERAL);
  barrier(cb, g_dg.comp.image, VK_IMAGE_LAYOUT_UNDEFINED);
  if (outputs) {
    barrier(cb, g_dg.hudless[fb].image, VK_IMAGE_LAYOUT_UNDEFINED);
    barrier(cb, g_dg.ui[fb].image, VK_IMAGE_LAYOUT_UNDEFINED);
  }
  const VkImageView bias = mv.bias_view ? mv.bias_view : g_dg.blank.view;
  const VkImageView scene = mv.color_view ? mv.color_view : g_dg.in[b].view;
  // The index is the binding number. With the evaluation skipped, the plain copy takes the place
  // of the DLSS output at binding 0.
  const VkImageView views[8] = {g_skip_eval ? g_dg.in[b].view : g_dg.out.view,
                                pv,
                                g_dg.comp.view,
                                bias,
                                scene,
                                g_dg.in[b].view,
                                outputs ? g_dg.hudless[fb].view : g_dg.comp.view,
                                outputs ? g_dg.ui[fb].view : g_dg.comp.view};
  VkDescriptorImageInfo ii[8];
  VkWriteDescriptorSet w[8];
  for (u32 i = 0; i < 8; i++) {
    // Bindings 2, 6 and 7 are the images the shader writes; storage images take no sampler, and
    // the rest are read through the linear one.
    const bool storage = i == 2 || i == 6 || i == 7;
    ii[i] = {storage ? VK_NULL_HANDLE : g_dg.linear, views[i], VK_IMAGE_LAYOUT_GENERAL};
    w[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[i].pImageInfo = &ii[i];
  }
  // Without the outputs bindings 6 and 7 repeat binding 2; the shader then leaves them alone.
  PFN_vkCmdBindPipeline bind = (PFN_vkCmdBindPipeline)sl_shim_device_proc(c->device, "vkCmdBindPipeline");
  // Pipeline, descriptors and constants are set after the evaluation, which records into the same
  // command buffer and may leave other compute state bound.
  if (bind) bind(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_dg.pipe);
  else rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_dg.pipe);
  rec_push(g_dg.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_dg.layout, 0, 8, w);
  // Ten floats, 40 bytes, whose order the shader depends on. The last one tells it whether
  // bindings 6 and 7 are real outputs.
  const float pc[10] = {(float)crop[0], (float)crop[1], (float)crop[2], (float)crop[3], (float)pic_w,
                        (float)pic_h,   (float)out_w,   (float)out_h,   (float)g_mask,  outputs ? 1.0f : 0.0f};
  rc_vkCmdPushConstants(cb, g_dg.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, pc);
  // Sizes are rounded up to whole groups of 8x8 pixels: 1920x1080 takes 240 by 135 groups, and a
  // width of 1366 takes 171.
  rc_vkCmdDispatch(cb, ((u32)out_w + 7) / 8, ((u32)out_h + 7) / 8, 1);
  barrier(cb, g_dg.comp.image, VK_IMAGE_LAYOUT_GENERAL);
  if (outputs) {
    barrier(cb, g_dg.hudless[fb].image, VK_IMAGE_LAYOUT_GENERAL);
    barrier(cb, g_dg.ui[fb].image, VK_IMAGE_LAYOUT_GENERAL);
    f.hudless = {g_dg.hudless[fb].image, g_dg.hudless[fb].view, VK_FORMAT_R8G8B8A8_UNORM, f.out_w, f.out_h, kComp};
    f.ui = {g_dg.ui[fb].image, g_dg.ui[fb].view, VK_FORMAT_R8G8B8A8_UNORM, f.out_w, f.out_h, kComp};
    if (sl_shim_tag_fg(cb, &f)) {
      // vk_dlssg_present uses this flag up and pauses frame generation without it. fg_i advances
      // only after a successful tag, so a set that was not tagged is written again.
      D.fg_tagged = 1;
      D.fg_in_w = f.in_w;
      D.fg_in_h = f.in_h;
      D.fg_out_w = f.out_w;
      D.fg_out_h = f.out_h;
      g_dg.fg_i += 1;
    }
  }
  if (g_dg.qp) rc_vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, g_dg.qp, 2 * s + 1);
  D.last_bias = mv.bias_view;
  // Keeps the index inside kModels; the mode is already 0 to 4.
  const int mode = f.mode, model = f.model >= 0 && f.model < 3 ? f.model : 1;
  if (!g_dg.first_done) {
    g_dg.first_done = 1;
    rt_log("dlss: first frame upscaled (%ux%u to %ux%u, quality %s, model %s)", f.in_w, f.in_h, f.out_w, f.out_h,
           kModes[mode], kModels[model]);
  } else if (mode != g_dg.logged_mode || model != g_dg.logged_model) {
    rt_log("dlss: quality %s, model %s (%ux%u to %ux%u)", kModes[mode], kModels[model], f.in_w, f.in_h, f.out_w,
           f.out_h);
    g_dg.logged_mode = mode;
    g_dg.logged_model = model;
  }
  D.frames += 1;
  return g_dg.comp.image;
}
