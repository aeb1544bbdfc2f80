// The calls the transfer ops make into other components, each replaceable by a test, and the
// one-time warnings of the transfers.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "cpu/exports.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"

// Its members start null, being in static storage, and a null member sends the call to the real
// component.
XferSeams xfer_seams;

namespace {

// One flag per key, not per text: different messages under one key share it.
std::atomic<int> warned[XW_N];

struct Written {
  u64 addr, size;
};

void written_cb(void *arg) {
  Written *w = static_cast<Written *>(arg);
  vk_gpu_written(w->addr, w->size);
  free(w);
}

}  // namespace

void xfer_warn(int key, const char *fmt, ...) {
  if (key < 0 || key >= XW_N) return;
  va_list ap;
  va_start(ap, fmt);
  if (xfer_seams.warn) {
    char text[256];
    va_list aq;
    // vsnprintf uses up its va_list, so the test hook formats a copy and ap stays valid for
    // exec_vlog_once below. The hook's text is cut to 255 characters.
    va_copy(aq, ap);
    vsnprintf(text, sizeof text, fmt, aq);
    va_end(aq);
    xfer_seams.warn(key, text);
  }
  exec_vlog_once(&warned[key], fmt, ap);
  va_end(ap);
}

int x_resolve(u64 addr, u64 size, VkMemSpan *out) {
  return xfer_seams.resolve ? xfer_seams.resolve(addr, size, out) : vk_mem_resolve(addr, size, out);
}

void x_barrier(VkExec *ex) {
  if (xfer_seams.barrier) return xfer_seams.barrier(ex);
  // Vulkan allows no image copy, blit or image clear inside a render pass, so the pass ends before
  // the barrier.
  vk_exec_pass_end(ex);
  vk_exec_barrier(ex);
}

VkTexImage *x_tex_get(const tex_t *t) { return xfer_seams.tex_get ? xfer_seams.tex_get(t) : vk_texture_get(t); }

void x_tex_written(const tex_t *t, const Sub *s) {
  if (xfer_seams.tex_written) return xfer_seams.tex_written(t, s);
  vk_texture_gpu_written(t);
  // Without a region only the texture as a whole is noted; clear_tex calls it this way.
  if (!s) return;
  VkImageSubresourceLayers l{};
  i32 zoff = 0;
  u32 depth = 1;
  sub_layers(*s, &l, &zoff, &depth);
  vk_sparse_written(s->img->image, s->level, l.baseArrayLayer, l.layerCount, (u32)s->x, (u32)s->y, s->w, s->h);
}

void x_completion(u64 fence, void (*fn)(void *), void *arg) {
  if (xfer_seams.completion) return xfer_seams.completion(fence, fn, arg);
  vk_completion_add(fence, fn, arg);
}

u64 x_fence_done(void) { return xfer_seams.fence_done ? xfer_seams.fence_done() : vk_sync_fence_done(); }

VkFormatFeatureFlags x_features(VkFormat f) {
  if (xfer_seams.features) return xfer_seams.features(f);
  const VkCtx *c = vk_ctx();
  // Without a device no feature is reported, so blit_ok refuses the blit.
  if (!c) return 0;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(c->phys, f, &p);
  return p.optimalTilingFeatures;
}

void *x_alloc(size_t n) {
  void *p = malloc(n);
  if (!p) rt_fatal("vk: out of memory");
  return p;
}

u64 x_now(void) { return xfer_seams.now ? xfer_seams.now() : rt_ticks(); }

void x_pick(VkMemSpan *sp) {
  if (vk_mirror_on && !xfer_seams.resolve) vk_mem_pick(sp);
}

void note_gpu_write(VkExec *ex, u64 addr, u64 size) {
  if (!size) return;
  if (xfer_seams.gpu_write) return xfer_seams.gpu_write(ex, addr, size);
  // The snapshot drop comes before the window test, so it also happens for texture window
  // addresses, which get no pending mark and no callback.
  vk_usnap_drop(addr, size);
  if (in_tex_window(addr)) return;
  wpage_note(ex, addr, size, "copy, clear or counter");
  vk_mem_gpu_pending(addr, size);
  // The range is marked pending now and reported as written only when ex->fence completes;
  // written_cb then frees the note.
  Written *w = static_cast<Written *>(x_alloc(sizeof(Written)));
  *w = Written{addr, size};
  x_completion(ex->fence, written_cb, w);
}
