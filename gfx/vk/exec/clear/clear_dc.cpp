// Layered depth clears: a layered depth target the game clears layer by layer, one pass per
// layer, is cleared whole at the first layer's clear; the later layers' clears are then skipped
// while nothing else touched those layers.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

// One per thread, so it needs no locking; the counters below are shared between threads and
// therefore atomic.
thread_local ExecDC DC;
std::atomic<u64> dc_cnt[4];
std::atomic<u64> dc_mid;

namespace {

// 1 applies the whole clear everywhere, 2 only while rt_ab() holds, and other values turn it off.
// The knob is read once per process.
int depth_clear_all_knob(void) {
  static const int k = [] {
    int v = rt_knob("DEPTH_CLEAR_ALL", "1");
    if (v != 1)
      rt_log("vk: layered depth clears clear every layer at once %s (KZV_DEPTH_CLEAR_ALL)",
             v == 2 ? "in the B blocks" : "off");
    return v;
  }();
  return k;
}

// A negative count means the list overflowed and cannot prove an image new, so the answer is yes
// and the clear stays layer by layer.
bool seen_before(VkImage img) {
  if (DC.nseen < 0) return true;
  for (int i = 0; i < DC.nseen; i++)
    if (DC.seen[i] == img) return true;
  return false;
}

}  // namespace

// Slot 3 is the default, being either the match or the least recently used entry to replace. With
// A B C D, asking for C gives C A B D; asking for E instead gives E A B C and forgets D's mask.
// The pointer is good only until the next call, which may reorder the slots.
u32 *dc_seq(VkImage img) {
  if (DC.seq[0].img == img) return &DC.seq[0].done;
  int at = 3;
  for (int i = 1; i < 3; i++)
    if (DC.seq[i].img == img) {
      at = i;
      break;
    }
  auto e = DC.seq[at];
  if (e.img != img) e = {img, 0};
  for (int i = at; i > 0; i--) DC.seq[i] = DC.seq[i - 1];
  DC.seq[0] = e;
  return &DC.seq[0].done;
}

// Returning 0 leaves the caller to clear just this layer. With four layers, clearing layer 0
// clears all of them and sets pending to 0xE and done to 0x1; the clear of layer 1 then records
// nothing and leaves 0xC and 0x3.
int clear_layered(VkExec *ex, const VkExecTarget *t, float depth) {
  const int k = depth_clear_all_knob();
  if (!(k == 1 || (k == 2 && rt_ab()))) return 0;
  const VkTexImage *im = t->img;
  // The 32-layer limit comes from the one-bit-per-layer u32 masks.
  if (t->layers != 1 || !im || im->levels != 1 || im->layers < 2 || im->layers > 32 || t->base_layer >= im->layers ||
      (depth != 0.0f && depth != 1.0f))
    return 0;
  if (seen_before(t->image)) {
    dc_cnt[3].fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  const u32 mask = 1u << t->base_layer;
  u32 *done = dc_seq(t->image);
  if (DC.img == t->image && DC.depth == depth && (DC.pending & mask)) {
    DC.pending &= ~mask;
    *done |= mask;
    dc_cnt[1].fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  // An empty mask, or a layer cleared a second time, starts a new sequence.
  if (!*done || (*done & mask)) {
    clr_barrier(ex);
    if (!ex->in_pass && vk_hooks.pt_on()) vk_hooks.pt_mark(ex->cb, vk_pt_key_depth_clear(t->width, t->height, 1));
    const u32 crumb = vk_hooks.crumb_op(ex->cb, "depth clear", t->width, t->height);
    const VkClearDepthStencilValue v{depth, 0};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, im->layers};
    rc_vkCmdClearDepthStencilImage(ex->cb, t->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
    vk_hooks.crumb_end(ex->cb, 3, crumb);
    ex->recorded++;
    vk_texture_gpu_written(t->tex);
    // Shifting a u32 by 32 is undefined, so 32 layers are a separate case; 6 layers give 0x3F.
    const u32 all = im->layers == 32 ? 0xFFFFFFFFu : (1u << im->layers) - 1;
    DC.img = t->image;
    DC.depth = depth;
    DC.pending = all & ~mask;
    DC.dropped_by = nullptr;
    *done = mask;
    dc_cnt[2].fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  const u64 n = dc_mid.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n <= 32 || n % 64 == 0) {
    const char *why = DC.img != t->image ? "another image's clear"
                      : DC.depth != depth ? "another depth"
                      : DC.dropped_by     ? DC.dropped_by
                                          : "?";
    rt_log("vk: layered depth clear of layer %u in the middle of a sequence (layers %#x cleared, pending dropped by "
           "%s): this layer only, f%llu (%llu so far)",
           t->base_layer, *done, why, (unsigned long long)vk_exec_presented_frames(), (unsigned long long)n);
  }
  *done |= mask;
  return 0;
}

// Only counts; the tracking is unchanged. The null test keeps a null handle from matching an unset
// DC.img.
void vk_exec_dc_read(VkImage img) {
  if (img && DC.img == img && DC.pending) dc_cnt[0].fetch_add(1, std::memory_order_relaxed);
}

void vk_exec_dc_stats(u64 *reads, u64 *skipped, u64 *ahead, u64 *by_layer) {
  *reads = dc_cnt[0].exchange(0);
  *skipped = dc_cnt[1].exchange(0);
  *ahead = dc_cnt[2].exchange(0);
  *by_layer = dc_cnt[3].exchange(0);
}

// The done masks stay, so the next clear of a layer not yet done is handled as mid-sequence and
// logs this reason. Only the pointer is kept, so the text must outlive the tracking.
void dc_drop(const char *why) {
  DC.pending = 0;
  DC.dropped_by = why;
}

// The list is borrowed, not copied. A null list becomes empty unless the count is negative, which
// still signals overflow.
void dc_seen(const VkImage *seen, int nseen) {
  DC.seen = seen;
  DC.nseen = seen || nseen < 0 ? nseen : 0;
}

// Layers drawn to no longer hold the cleared value, so their own clear must be recorded. Layer 2
// with 3 layers drops bits 0x1C.
void dc_rendered(VkImage img, u32 layer0, u32 layers) {
  if (img != DC.img || layer0 >= 32) return;
  // Compared by subtraction so that a huge layer count cannot wrap layer0 + layers.
  const u32 n = layers < 32 - layer0 ? layers : 32 - layer0;
  const u32 bits = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1) << layer0;
  DC.pending &= ~bits;
}
