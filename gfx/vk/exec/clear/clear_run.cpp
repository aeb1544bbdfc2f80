// Attachment clears inside the pass and the barrier that back-to-back image clears share.
#include <cstdarg>
#include <cstdio>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/rec/vk_rec.h"

// Zero-initialised, so each call goes to the real function until a test fills its entry.
ClearSeams clear_seams;

void clr_resolve_rt(VkExec *ex) { clear_seams.resolve_rt ? clear_seams.resolve_rt(ex) : resolve_rt(ex); }
void clr_barrier(VkExec *ex) { clear_seams.barrier ? clear_seams.barrier(ex) : vk_exec_barrier(ex); }

// Text beyond 255 characters is cut. The seam is called ahead of the once-per-key warning, and the
// finished text goes through "%s" so that a percent sign in it is not formatted again.
void clr_warn(int key, const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (clear_seams.warn) clear_seams.warn(key, text);
  exec_warn_once(key, "%s", text);
}

namespace {

int clear_run_knob(void) {
  static const int k = [] {
    int v = rt_knob("CLEAR_RUN", "1");
    if (v != 1) rt_log("vk: a barrier before every image clear%s (KZV_CLEAR_RUN)", v == 2 ? " in the A blocks" : "");
    return v;
  }();
  return k;
}

// Layer ranges are half-open: 0+2 and 2+1 do not overlap, 0+2 and 1+1 do. The sums are 64-bit so
// they cannot wrap.
bool overlaps(const VkExecClr &c, VkImage img, u32 level, u32 layer0, u32 layers) {
  return c.img == img && c.level == level && (u64)layer0 < (u64)c.layer0 + c.layers &&
         (u64)c.layer0 < (u64)layer0 + layers;
}

}  // namespace

int whole_target(const VkExec *ex, const VkExecTarget *t) {
  if (ex->in_pass || t->is3d || t->blocks || t->width != ex->pass_w || t->height != ex->pass_h) return 0;
  if (!ex->has_scissor) return 1;
  const p_scissor &s = ex->scissor;
  // A scissor may start outside the target: x -8 with width 1928 still covers 1920 pixels.
  return s.x <= 0 && s.y <= 0 && (i64)s.x + s.w >= (i64)t->width && (i64)s.y + s.h >= (i64)t->height;
}

// The caller must record exactly one command next. Any other command makes recorded differ from
// clear_run_at, and the next clear gets its own barrier.
void clear_barrier(VkExec *ex, VkImage img, u32 level, u32 layer0, u32 layers) {
  const int k = clear_run_knob();
  const bool runs = k == 1 || (k == 2 && rt_ab());
  // A full list of eight also forces a barrier, which empties it before the append below.
  bool need = !runs || ex->barrier_at < 0 || ex->clear_run_at != ex->recorded || ex->nclr <= 0 || ex->nclr >= 8;
  for (int i = 0; !need && i < ex->nclr; i++) need = overlaps(ex->clr[i], img, level, layer0, layers);
  if (need) {
    clr_barrier(ex);
    ex->nclr = 0;
  }
  ex->clr[ex->nclr++] = {img, level, layer0, layers};
  ex->clear_run_at = ex->recorded + 1;
}

void clear_attachment(VkExec *ex, const VkClearAttachment *a) {
  clear_seams.pass_begin ? clear_seams.pass_begin(ex) : vk_exec_pass_begin(ex);
  const VkRect2D r = clear_seams.scissor ? clear_seams.scissor(ex) : vk_exec_scissor(ex);
  if (!r.extent.width || !r.extent.height) return;
  // pass_layers of 0 still clears one layer.
  const VkClearRect rect{r, 0, ex->pass_layers ? ex->pass_layers : 1};
  rc_vkCmdClearAttachments(ex->cb, 1, a, 1, &rect);
  ex->recorded++;
  // Bits 0 to 7 stand for the colour attachments, bit 8 for depth and stencil.
  ex->fb_dirty |= a->aspectMask & VK_IMAGE_ASPECT_COLOR_BIT ? 1u << a->colorAttachment : 0x100u;
}
