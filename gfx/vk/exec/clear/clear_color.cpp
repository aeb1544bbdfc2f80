// CLEAR_COLOR: an image clear of a whole target outside any pass, else an attachment clear within
// the scissor.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

namespace {

// KZV_CLEAR_CENSUS: the first 2000 colour clears are logged.
std::atomic<int> census_left{-1};

// census_left is -1 until the setting is read; the first call turns it into 2000 or 0, and at 0
// later calls return after one load.
void census(const VkExec *ex, const VkExecTarget *t, int whole) {
  int left = census_left.load(std::memory_order_relaxed);
  if (left < 0) {
    const char *v = cfg_get("KZV_CLEAR_CENSUS");
    left = v && atoi(v) ? 2000 : 0;
    census_left.store(left, std::memory_order_relaxed);
  }
  if (!left) return;
  census_left.store(left - 1, std::memory_order_relaxed);
  // The logged rectangle is the area the clear covers: the full target for an image clear, the
  // scissor for an attachment clear.
  const VkRect2D r = whole ? VkRect2D{{0, 0}, {t->width, t->height}}
                           : (clear_seams.scissor ? clear_seams.scissor(ex) : vk_exec_scissor(ex));
  rt_log("clear: f%llu %ux%u level %u layers %u+%u vk fmt %d qgx %#x %s, rect %ux%u%s",
         (unsigned long long)vk_exec_presented_frames(), t->width, t->height, t->level, t->base_layer, t->layers,
         (int)t->format, (unsigned)t->qgx_format, whole ? "image clear" : "attachment clear", r.extent.width,
         r.extent.height, t->width <= 512 && t->height <= 512 ? " (small: no DCC)" : "");
}

}  // namespace

void clear_color(VkExec *ex, const p_clear_color *p) {
  // Counted ahead of the early returns, so the frame's clear count includes clears that are then
  // skipped.
  vk_exec_count(&vk_exec_frame_cur->clears);
  if (ex->render_disabled) return;
  // Has to come before the checks below, which read pass_ncolor and the color array.
  clr_resolve_rt(ex);
  // The index is checked unsigned: a negative one names no target.
  if ((u32)p->index >= ex->pass_ncolor || (u32)p->index >= 8 || !ex->color[p->index].image) {
    clr_warn(5, "colour clear of target %d, which is not bound or not renderable: skipped", p->index);
    return;
  }
  // Only the low four bits are channels. Neither Vulkan clear command honours a colour write mask,
  // so a partial mask such as 0x7 would overwrite all four channels and is skipped.
  const u32 mask = (u32)p->mask & 0xF;
  if (!mask) return;
  if (mask != 0xF) {
    clr_warn(6, "colour clear with channel mask %#x is not replayed: skipped", mask);
    return;
  }
  const VkExecTarget *t = &ex->color[p->index];
  VkClearColorValue value;
  static_assert(sizeof value == sizeof p->rgba);
  // Copied as raw bits: the image's format decides whether Vulkan reads the union as float, signed
  // or unsigned.
  memcpy(&value, p->rgba, sizeof value);
  // Decided before clear_attachment can open a pass, since whole_target answers 0 while one is
  // open.
  const int whole = whole_target(ex, t);
  census(ex, t, whole);
  if (!whole) {
    VkClearAttachment a{};
    a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    a.colorAttachment = (u32)p->index;
    a.clearValue.color = value;
    clear_attachment(ex, &a);
    return;
  }
  clear_barrier(ex, t->image, t->level, t->base_layer, t->layers);
  const u32 crumb = vk_hooks.crumb_op(ex->cb, "colour clear", t->width, t->height);
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, t->level, 1, t->base_layer, t->layers};
  rc_vkCmdClearColorImage(ex->cb, t->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
  vk_hooks.crumb_end(ex->cb, 3, crumb);
  // clear_barrier set clear_run_at to recorded + 1, so exactly one increment here lets the next
  // image clear join the run.
  ex->recorded++;
  vk_texture_gpu_written(t->tex);
}
