// The present of one picture: a frame slot, a swapchain image, one command buffer that
// letterboxes the picture into it (with the optional passes), the menu, the copies for
// captures and shots, the submission, and the image queued for its flip.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/hack/hack.h"
#include "gfx/present/color/vk_color.h"
#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/gfx_window.h"
#include "gfx/present/hdrui/vk_hdr_ui.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

namespace {

// Five seconds. After a timeout the present is given up with the slot unchanged, so the next one
// waits on the same fence.
constexpr u64 kFenceWaitNs = 5000000000ull;
constexpr u64 kAcquireNs = 1000000000ull;
constexpr VkPipelineStageFlags2 kAll = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
constexpr VkPipelineStageFlags2 kXfer = VK_PIPELINE_STAGE_2_TRANSFER_BIT;

// Failed acquires in a row; a success or the third failure sets it back to 0.
int g_acq_fails GUARDED_BY(g_pl);
// Live settings last seen.
struct Watch {
  // 0 until the first look at the settings, which only records a baseline and marks nothing.
  int started;
  u32 version;
  char mode[16];
  int fg;
  int dlssg;
};
Watch g_watch GUARDED_BY(g_pl);
int scaler GUARDED_BY(g_pl);  // how the last picture reached the swapchain, told to the menu


// Re-reads the live settings when the store changed; marks the swapchain for re-creation when
// the present mode or the frame-generation wishes changed.
void watch_settings(void) REQUIRES(g_pl) {
  // An unchanged version means no string compares or hook calls on an ordinary frame.
  const u32 v = cfg_version();
  if (g_watch.started && v == g_watch.version) return;
  Watch now{};
  now.started = 1;
  now.version = v;
  snprintf(now.mode, sizeof now.mode, "%s", cfg_value("KZV_VK_PRESENT"));
  // Reduced to on or off, because the swapchain's image count depends only on that: going from 1
  // to 3 frames must not force a new swapchain.
  now.fg = gfx_present_hooks.fg_wanted() != 0;
  now.dlssg = gfx_present_hooks.dlssg_frames() != 0;
  if (g_watch.started) {
    gfx_window_apply_settings();
    if (strcmp(now.mode, g_watch.mode) != 0 || now.fg != g_watch.fg || now.dlssg != g_watch.dlssg)
      gfx_window_mark_dirty();
  }
  g_watch = now;
}

// Acquires a swapchain image into the slot's semaphore; false when this present stops.
bool acquire(VkDevice dev, int slot, u32 *idx) REQUIRES(g_pl) {
  // A failed acquire leaves the semaphore unsignalled, which is why the retry below can use the
  // same one.
  VkResult r = g_scf.acquire(dev, g_sc, kAcquireNs, g_acquire[slot], VK_NULL_HANDLE, idx);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    gfx_window_mark_dirty();
    if (!create_swapchain()) return false;
    r = g_scf.acquire(dev, g_sc, kAcquireNs, g_acquire[slot], VK_NULL_HANDLE, idx);
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    if (r == VK_ERROR_OUT_OF_DATE_KHR) gfx_window_mark_dirty();
    // Timeouts count here as well as errors. Two failures only skip their presents; the third asks
    // for a new swapchain.
    if (++g_acq_fails == 3) {
      rt_log("gfx: three acquires failed in a row (%d): making the swapchain again", (int)r);
      gfx_window_mark_dirty();
      g_acq_fails = 0;
    }
    return false;
  }
  g_acq_fails = 0;
  // A suboptimal acquire still delivers an image and signals the semaphore, so this present goes
  // on and the swapchain is remade at a later one.
  if (r == VK_SUBOPTIMAL_KHR) gfx_window_mark_dirty();
  return true;
}

// The picture as it stands between passes. A pass that makes a new image replaces image, fmt, size
// and crop together, so the next one can read them without knowing who ran before. The game flag
// stays set through this, so the replacements are read in layout GENERAL too.
struct Pic {
  VkImage image;
  VkFormat fmt;
  int w, h;
  int crop[4];
  int game;  // in layout GENERAL
};

// Draws the picture into the rectangle of the swapchain image (TRANSFER_DST_OPTIMAL).
int record_picture(VkCommandBuffer cb, int slot, Pic p, VkImage dst, VkImageView dst_view, const GfxRect &r)
    REQUIRES(g_pl) {
  const u32 mark = vk_hooks.crumb_op(cb, "present scaling", (u32)r.w, (u32)r.h);
  // 2 when FSR drew the picture, 1 when the crop and the rectangle differ in size, 0 when they
  // match.
  int scaler;
  // FSR ends with a blit into the swapchain image as well.
  const bool blit = sc_blit_dst_ok(g_sc_fmt);
  if (p.game && blit && vk_fsr_record(cb, slot, p.image, p.fmt, p.w, p.h, p.crop, dst, r.x, r.y, r.w, r.h)) {
    scaler = 2;
  } else if (!blit) {
    scaler = (r.w != p.crop[2] || r.h != p.crop[3]) ? 1 : 0;
    sc_draw_picture(cb, slot, p.image, p.game ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, p.fmt,
                    p.crop, dst, dst_view, g_sc_fmt, r);
  } else {
    scaler = (r.w != p.crop[2] || r.h != p.crop[3]) ? 1 : 0;
    VkImageLayout src_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    if (p.game) {
      src_layout = VK_IMAGE_LAYOUT_GENERAL;
      // The layout stays the same; the barrier is here to make earlier writes to the picture
      // visible to the blit's read.
      sync_barrier(cb, p.image, src_layout, src_layout, kAll, VK_ACCESS_2_MEMORY_WRITE_BIT, kXfer,
                   VK_ACCESS_2_TRANSFER_READ_BIT);
    }
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {p.crop[0], p.crop[1], 0};
    // The second offset is an end corner, not a size: a crop of {440, 0, 2560, 1440} gives (440,
    // 0) to (3000, 1440).
    b.srcOffsets[1] = {p.crop[0] + p.crop[2], p.crop[1] + p.crop[3], 1};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstOffsets[0] = {r.x, r.y, 0};
    b.dstOffsets[1] = {r.x + r.w, r.y + r.h, 1};
    rc_vkCmdBlitImage(cb, p.image, src_layout, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, VK_FILTER_LINEAR);
    if (p.game)
      sync_barrier(cb, p.image, src_layout, src_layout, kXfer, VK_ACCESS_2_TRANSFER_READ_BIT, kAll,
                   VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  }
  vk_hooks.crumb_end(cb, 3, mark);
  return scaler;
}

// Draws the menu over the image (TRANSFER_DST_OPTIMAL on entry); the layout it leaves.
VkImageLayout record_menu(VkCommandBuffer cb, u32 idx) REQUIRES(g_pl) {
  const VkImage img = g_sc_img[idx];
  VkImageView target = g_sc_view[idx];
  // On an HDR swapchain the menu is drawn into a target of its own and composed over the picture
  // afterwards.
  if (g_sc_hdr) {
    target = vk_hdr_ui_target(cb, g_sc_ext.width, g_sc_ext.height);
    // Nothing has touched the image yet, so the layout reported is the one it came in with; the
    // caller's next barrier depends on that.
    if (!target) return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  }
  sync_barrier(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kXfer,
               VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
               VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  att.imageView = target;
  att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // The separate HDR target starts empty, while the swapchain image already holds the picture and
  // must keep it.
  att.loadOp = g_sc_hdr ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, g_sc_ext};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &att;
  rc_vkCmdBeginRendering(cb, &ri);
  gfx_present_hooks.menu_overlay_draw(cb);
  rc_vkCmdEndRendering(cb);
  if (g_sc_hdr) vk_hdr_ui_compose(cb, g_sc_view[idx], g_sc_fmt, g_sc_ext.width, g_sc_ext.height);
  return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

// Presents one picture, or a black image when src is null. The early returns come before the
// slot's fence is reset and before g_frame moves, so a skipped present leaves the slot ready for
// the next try.
void present_locked(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop, int defer)
    REQUIRES(g_pl) {
  if (src) gfx_shot_withdraw();
  // Older images are flipped first unless this picture may queue behind them. With g_ahead at 4, a
  // defer of 2 joins up to three waiting images; with four waiting, all are flipped first.
  if (g_flip_n && !(defer == 2 && g_flip_n < g_ahead))
    while (g_flip_n) flip_one_locked();
  if (gfx_hdr_cfg_changed()) gfx_window_mark_dirty();
  const int minimized = wsys_minimized();
  // Marks set up to here are served now; those set further down wait for the next present.
  if (!minimized && (!g_sc || gfx_window_dirty())) create_swapchain();
  if (minimized || !g_sc) return;
  // Turbo may leave presents out, but never one a capture waits for.
  if (!gfx_shot_capturing() && turbo_drop_present(kern_now_ns())) return;

  VkCtx *c = vk_ctx();
  VkDevice dev = c->device;
  const int slot = (int)(g_frame % (unsigned)g_frames);
  // The slot's command buffer may be recorded again only after the GPU has finished its last use.
  if (vkWaitForFences(dev, 1, &g_fence[slot], VK_TRUE, kFenceWaitNs) != VK_SUCCESS) {
    rt_log("gfx: present fence wait timed out");
    return;
  }
  u32 idx = 0;
  if (!acquire(dev, slot, &idx)) return;
  // Reset only once an image is in hand: had acquire failed after a reset, no submission would
  // signal the fence and the next wait would run into its timeout.
  vkResetFences(dev, 1, &g_fence[slot]);
  gfx_shot_publish(slot);

  Pic p{src, fmt, w, h, {0, 0, w, h}, layout == VK_IMAGE_LAYOUT_GENERAL};
  if (src) {
    sc_clamp_crop(crop, w, h, p.crop);
    if (gfx_aspect() != 0.0f && gfx_present_hooks.movie_playing()) {
      // Cuts a movie picture to its 16:9 middle when an aspect is set. A 3440x1440 crop gives cut
      // = 2560, so x moves right by 440 and the width becomes 2560. Narrower crops stay as they
      // are.
      const int cut = 16 * p.crop[3] / 9;
      if (cut < p.crop[2]) {
        p.crop[0] += (p.crop[2] - cut) / 2;
        p.crop[2] = cut;
      }
    }
  }
  watch_settings();

  const VkImage img = g_sc_img[idx];
  // In HDR the format is that of the menu's own target, not the swapchain's. The scaler value is
  // from the last picture drawn, since this one is recorded further down.
  MenuTarget mt{c->instance, c->phys, dev, c->gfx_family, c->gfx_queue,
                g_sc_hdr ? VK_FORMAT_R8G8B8A8_UNORM : g_sc_fmt, g_sc_ext.width, g_sc_ext.height,
                p.crop[2], p.crop[3], scaler};
  char path[1024] = {0};
  int menu = 0;
  // An image whose view could not be made gets no menu, as there is nothing to render into.
  if (src && g_sc_view[idx])
    menu = gfx_present_hooks.menu_overlay_frame(__atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED), &mt, path, sizeof path);
  // A path given by the menu goes first; otherwise one waiting for this frame is taken.
  if (!path[0]) gfx_shot_take_path(g_frame, path, sizeof path);
  const ShotImage si{img, g_sc_ext.width, g_sc_ext.height, g_sc_fmt, g_sc_hdr, slot};
  const int what = src ? gfx_shot_prepare(&si, path[0] != 0) : 0;

  VkCommandBuffer cb = g_cb[slot];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  u32 mark = vk_hooks.crumb_op(cb, "present: swapchain image transition", g_sc_ext.width, g_sc_ext.height);
  // UNDEFINED drops the old contents, which is fine because the clear or the picture covers the
  // whole image. The source stage matches the stage of the acquire wait, so the transition cannot
  // run before the image is available.
  sync_barrier(cb, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kAll, 0, kXfer,
               VK_ACCESS_2_TRANSFER_WRITE_BIT);
  GfxRect r{};
  // Fitted to the visible part, which can be smaller than the image itself.
  gfx_fit_rect(p.crop[2], p.crop[3], (int)g_sc_vis.width, (int)g_sc_vis.height, &r);
  // The clear is needed when the picture leaves some of the image uncovered: 1920x1080 in
  // 1920x1200 gives y = 60, so there are bars above and below.
  if (!src || r.x != 0 || r.y != 0 || (u32)r.w != g_sc_ext.width || (u32)r.h != g_sc_ext.height) {
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    rc_vkCmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // Orders the picture's transfer writes after the clear, which could otherwise land on top of
    // them.
    sync_barrier(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kXfer,
                 VK_ACCESS_2_TRANSFER_WRITE_BIT, kXfer, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  }
  vk_hooks.crumb_end(cb, 3, mark);

  if (src) {
    // These passes run on a game picture and an SDR swapchain only. A debug view from mv_record
    // takes the place of DLSS, and the colour pass then works on whichever image resulted.
    if (p.game && !g_sc_hdr) {
      if (VkImage mv = gfx_present_hooks.mv_record(cb, slot, p.image, p.fmt, p.crop)) {
        p.image = mv;
        p.fmt = VK_FORMAT_R8G8B8A8_UNORM;
        // The view's whole size: the debug view has the crop's size.
        p.w = p.crop[2];
        p.h = p.crop[3];
        p.crop[0] = p.crop[1] = 0;
      } else if (!g_dlss_done) {
        int rect[4] = {r.x, r.y, r.w, r.h};
        if (VkImage up = gfx_present_hooks.dlss_record(cb, slot, p.image, p.fmt, p.crop, p.w, p.h, r.w, r.h, rect)) {
          p.image = up;
          p.fmt = VK_FORMAT_R8G8B8A8_UNORM;
          // The upscaled image already has the rectangle's size, so the crop becomes all of it and
          // record_picture has nothing left to scale.
          p.w = p.crop[2] = r.w;
          p.h = p.crop[3] = r.h;
          p.crop[0] = p.crop[1] = 0;
        }
      }
      if (VkImage col = vk_color_record(cb, slot, p.image, p.fmt, p.crop)) {
        p.image = col;
        p.fmt = VK_FORMAT_R16G16B16A16_SFLOAT;
        p.w = p.crop[2];
        p.h = p.crop[3];
        p.crop[0] = p.crop[1] = 0;
      }
    }
    scaler = record_picture(cb, slot, p, img, g_sc_view[idx], r);
  }
  if (sc_test_hooks.after_blit) sc_test_hooks.after_blit(cb, img, g_sc_ext.width, g_sc_ext.height, g_sc_fmt);

  mark = vk_hooks.crumb_op(cb, "present: overlay and hand-off to the display", g_sc_ext.width, g_sc_ext.height);
  // These three follow the last use of the image, so that the closing barrier starts from its real
  // layout, stage and access whichever optional steps ran.
  VkImageLayout at = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  VkPipelineStageFlags2 at_stage = kXfer;
  VkAccessFlags2 at_access = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  if (menu) {
    at = record_menu(cb, idx);
    if (at == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) {
      at_stage = kAll;
      at_access = VK_ACCESS_2_MEMORY_WRITE_BIT;
    }
  }
  if (what) {
    at = gfx_shot_record(cb, &si, what, at, at_stage, at_access);
    at_stage = kAll;
    at_access = VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT;
  }
  vk_hooks.crumb_end(cb, 3, mark);
  // No destination access is needed: the render-done semaphore, which the flip waits on, orders
  // the present after this work.
  sync_barrier(cb, img, at, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, at_stage, at_access,
               VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0);
  vkEndCommandBuffer(cb);

  gfx_present_hooks.dlssg_present(gfx_present_hooks.dlssg_frames(), g_sc_hdr);

  VkSemaphoreSubmitInfo waits[2]{};
  waits[0] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, g_acquire[slot], 0, kAll, 0};
  u32 nwait = 1;
  VkSemaphore fg_sem = VK_NULL_HANDLE;
  u64 fg_value = 0;
  if (gfx_present_hooks.fg_inputs_take(&fg_sem, &fg_value) && fg_sem)
    waits[nwait++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, fg_sem, fg_value, kAll, 0};
  // Chosen by image and not by slot, since the present waits on it and it is free again only when
  // that image comes back from an acquire.
  VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, g_render_done[idx], 0, kAll, 0};
  VkCommandBufferSubmitInfo cbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cb, 0};
  VkSubmitInfo2 si2{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si2.waitSemaphoreInfoCount = nwait;
  si2.pWaitSemaphoreInfos = waits;
  si2.commandBufferInfoCount = 1;
  si2.pCommandBufferInfos = &cbi;
  si2.signalSemaphoreInfoCount = 1;
  si2.pSignalSemaphoreInfos = &signal;
  vk_queue_lock();
  VkResult sr = vkQueueSubmit2(c->gfx_queue, 1, &si2, g_fence[slot]);
  if (sr != VK_SUCCESS) {
    rt_log("gfx: present submit failed (%d)", (int)sr);
    // Nothing of the failed batch ran, so this one consumes the acquire semaphore and signals the
    // slot's fence. Without it the next wait on this slot would time out.
    VkSubmitInfo2 empty{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    empty.waitSemaphoreInfoCount = 1;
    empty.pWaitSemaphoreInfos = waits;
    const VkResult er = vkQueueSubmit2(c->gfx_queue, 1, &empty, g_fence[slot]);
    if (er != VK_SUCCESS) rt_log("gfx: the empty batch after it failed too (%d)", (int)er);
  }
  vk_queue_unlock();
  if (sr != VK_SUCCESS) {
    // The image is not queued, because its render-done semaphore will not be signalled and a flip
    // would wait on it.
    gfx_window_mark_dirty();
  } else {
    g_flip_q[g_flip_n++] = idx;
    // Other values of defer leave the image queued for vk_present_flip or vk_present_flip_id.
    if (defer == 0)
      while (g_flip_n) flip_one_locked();
  }
  // Moves on after a failed submit as well, as the slot's fence was handed to the empty batch.
  g_frame++;
  // The copies are read only once the fence says the GPU made them.
  if (sr == VK_SUCCESS && (what || path[0])) gfx_shot_finish(g_fence[slot], &si, path);
}

}  // namespace

// Common entry of the three calls below. A defer of 0 flips at once, 1 flips older images and
// leaves this one queued, and 2 queues it behind older ones while there is room.
void present_image(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop, int defer) {
  if (!sc_have_display()) return;
  gfx_window_start();
  plat_rmutex_lock(&g_pl);
  present_locked(src, layout, fmt, w, h, crop, defer);
  plat_rmutex_unlock(&g_pl);
}

void vk_present_image(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop) {
  present_image(src, layout, fmt, w, h, crop, 0);
}
void vk_present_blit(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop) {
  present_image(src, layout, fmt, w, h, crop, 1);
}
void vk_present_blit_ahead(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop) {
  present_image(src, layout, fmt, w, h, crop, 2);
}

// Reads 0 to 2, because the third failure in a row resets the count under the same lock.
int sc_test_acquire_failures(void) {
  plat_rmutex_lock(&g_pl);
  const int v = g_acq_fails;
  plat_rmutex_unlock(&g_pl);
  return v;
}
