// The passes of one game picture: the copy of the picture, its luma pyramid, the flow from coarse
// to full resolution with a median after each level, and the made pictures in between.
#include <cstring>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Records the compute work that turns the game's picture and the one before it into in-between
// pictures. vk_fg_record copies the picture into the current half of a two-entry history, builds
// its luma levels, and, if the other half is valid, estimates flow from coarse to full and blends
// the made pictures. Each step goes through pass, which ends in a barrier, so the recording order
// is also the execution order. g_fg holds the images and the history index, which flips at the end
// of each successful recording.
constexpr VkPipelineStageFlags2 kAll = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
constexpr VkAccessFlags2 kRW = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

// Division rounded up for positive sizes: up(1080, 16) is 68, so a partial block at the edge still
// gets an entry.
int up(int v, int d) { return (v + d - 1) / d; }

// Both views cover the same 16 bytes, the size of the push constant range in the pipeline layout.
union Push {
  i32 i[4];
  float f[4];
};

Push ints(i32 a, i32 b) {
  Push p{};
  p.i[0] = a;
  p.i[1] = b;
  return p;
}

Push floats(float a, float b, float c, float d) {
  Push p{};
  p.f[0] = a;
  p.f[1] = b;
  p.f[2] = c;
  p.f[3] = d;
  return p;
}

// One pass: the pipeline, its five descriptors (b and c fall back to a, the mask to a's view),
// the constants, a dispatch over the output and a barrier so the next pass sees its writes.
void pass(VkCommandBuffer cb, VkPipeline pipe, const FgImg *a, const FgImg *b, const FgImg *c, const FgImg *out,
          int ow, int oh, const Push &pc) {
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
  const VkImageView mask = g_fg_mask ? g_fg_mask : a->view;
  VkDescriptorImageInfo ii[5] = {{g_fg.sampler, a->view, VK_IMAGE_LAYOUT_GENERAL},
                                 {g_fg.sampler, (b ? b : a)->view, VK_IMAGE_LAYOUT_GENERAL},
                                 {g_fg.sampler, (c ? c : a)->view, VK_IMAGE_LAYOUT_GENERAL},
                                 {VK_NULL_HANDLE, out->view, VK_IMAGE_LAYOUT_GENERAL},
                                 {g_fg.sampler, mask, VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet w[5];
  // Binding 3 is the output and the only storage image; these types must match the set layout made
  // in layouts().
  for (u32 i = 0; i < 5; ++i) {
    w[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = i == 3 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[i].pImageInfo = &ii[i];
  }
  rec_push(g_fg.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_fg.layout, 0, 5, w);
  rc_vkCmdPushConstants(cb, g_fg.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 16, &pc);
  // One group per 8 x 8 pixels, rounded up: a 68-row output gets 9 groups, so the last 4 rows are
  // covered.
  rc_vkCmdDispatch(cb, (u32)up(ow, 8), (u32)up(oh, 8), 1);
  rc_memory_barrier(cb, kAll, VK_ACCESS_2_MEMORY_WRITE_BIT, kAll, kRW);
}

// The crop clamped to the picture; null means the whole picture. 0 when nothing is left.
int clamp_crop(int w, int h, const int *crop, int out[4]) {
  if (!crop) {
    out[0] = out[1] = 0;
    out[2] = w;
    out[3] = h;
    return w > 0 && h > 0;
  }
  int x = crop[0] < 0 ? 0 : crop[0], y = crop[1] < 0 ? 0 : crop[1];
  int cw = crop[2], ch = crop[3];
  // The sum is taken in 64 bits so that a huge crop cannot overflow. With w = 1920, x = 1900 and
  // cw = 100 the width becomes 20; an x beyond the picture gives a negative width, which the
  // return value rejects.
  if ((i64)x + cw > w) cw = w - x;
  if ((i64)y + ch > h) ch = h - y;
  out[0] = x;
  out[1] = y;
  out[2] = cw;
  out[3] = ch;
  return cw >= 1 && ch >= 1;
}

}  // namespace

// Returns how many pictures it stored, made ones first and the game's copy last, or 0 when nothing
// was recorded. The caller's array needs room for made + 1 entries, at most 4.
int vk_fg_record(VkCommandBuffer cb, VkImage picture, int w, int h, const int *crop, int made, VkImage *pictures,
                 int *out_w, int *out_h) {
  if (!g_fg.tried) fg_setup();
  if (!g_fg.ok || !picture) return 0;
  int cr[4];
  if (!clamp_crop(w, h, crop, cr)) return 0;
  if (!fg_images(cr[2], cr[3])) return 0;
  // Must come after fg_images, which clears have_prev when it makes new images; their previous
  // half has no content yet. The limit of 3 is the number of made images.
  const int k = g_fg.have_prev ? (made < 0 ? 0 : made > 3 ? 3 : made) : 0;
  FgImg *all[kFgImages];
  fg_image_list(all);
  // New images start in an undefined layout and are moved to GENERAL once; they stay there from
  // then on.
  if (g_fg.fresh) {
    for (FgImg *i : all)
      sync_barrier(cb, i->img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, kAll, 0, kAll, kRW);
    g_fg.fresh = 0;
  }
  const int cur = g_fg.cur, prev = cur ^ 1;
  // The flow and made images are shared by all slots, so the passes of earlier submissions must
  // finish before they are overwritten.
  rc_memory_barrier(cb, kAll, VK_ACCESS_2_MEMORY_WRITE_BIT, kAll, kRW);
  sync_barrier(cb, picture, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, kAll, VK_ACCESS_2_MEMORY_WRITE_BIT,
               VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  // Source and destination have equal size, so nothing is scaled; a blit also converts the
  // picture's format to that of the copy.
  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[0] = {cr[0], cr[1], 0};
  b.srcOffsets[1] = {cr[0] + cr[2], cr[1] + cr[3], 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.dstOffsets[1] = {cr[2], cr[3], 1};
  rc_vkCmdBlitImage(cb, picture, VK_IMAGE_LAYOUT_GENERAL, g_fg.pic[cur].img, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                    VK_FILTER_NEAREST);
  // The game may write its picture again once the copy has read it.
  sync_barrier(cb, picture, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
               0, kAll, 0);
  rc_memory_barrier(cb, kAll, VK_ACCESS_2_MEMORY_WRITE_BIT, kAll, kRW);

  const int pw = cr[2], ph = cr[3], gw = g_fg.gw, gh = g_fg.gh;
  // For 1920 x 1080: quarter size 480 x 270, vector grid 120 x 68, coarse grid 60 x 34.
  const int qw = up(pw, 4), qh = up(ph, 4), cw = up(gw, 2), ch = up(gh, 2);
  const Push med = ints(0, 4);
  // The luma levels are built even when k is 0, because the next picture needs them as its
  // previous set.
  pass(cb, g_fg.luma, &g_fg.pic[cur], nullptr, nullptr, &g_fg.lf[cur], pw, ph, ints(1, 1));
  pass(cb, g_fg.luma, &g_fg.lf[cur], nullptr, nullptr, &g_fg.lq[cur], qw, qh, ints(0, 4));
  pass(cb, g_fg.luma, &g_fg.lq[cur], nullptr, nullptr, &g_fg.le[cur], gw, gh, ints(0, 4));
  if (k > 0) {
    const float l = g_fg.lambda, bi = g_fg.bias;
    // Each level's median result seeds the next level's search. The first constant is the scale of
    // the luma level against the picture: 16, 4, then 1.
    pass(cb, g_fg.coarse, &g_fg.le[prev], &g_fg.le[cur], nullptr, &g_fg.fl[0], cw, ch, floats(16, l, bi, 0));
    pass(cb, g_fg.median, &g_fg.fl[0], nullptr, nullptr, &g_fg.fl[1], cw, ch, med);
    pass(cb, g_fg.fine, &g_fg.lq[prev], &g_fg.lq[cur], &g_fg.fl[1], &g_fg.fl[2], gw, gh, floats(4, l, bi, 0));
    pass(cb, g_fg.median, &g_fg.fl[2], nullptr, nullptr, &g_fg.fl[3], gw, gh, med);
    pass(cb, g_fg.full, &g_fg.lf[prev], &g_fg.lf[cur], &g_fg.fl[3], &g_fg.fl[4], gw, gh, floats(1, l, bi, 0));
    pass(cb, g_fg.median, &g_fg.fl[4], nullptr, nullptr, &g_fg.fl[5], gw, gh, med);
    // Made pictures are evenly spaced in time: k = 3 gives 0.25, 0.5 and 0.75. The texel step uses
    // 16 * gh, not ph, since the vector grid covers whole blocks: 68 rows span 1088 lines for a
    // 1080-line picture.
    for (int j = 0; j < k; ++j)
      pass(cb, g_fg.synth, &g_fg.pic[prev], &g_fg.pic[cur], &g_fg.fl[5], &g_fg.made[j], pw, ph,
           floats((float)(j + 1) / (float)(k + 1), 1.0f / (16.0f * gw), 1.0f / (16.0f * gh), g_fg_mask ? 1.0f : 0.0f));
  }
  for (int j = 0; j < k; ++j) pictures[j] = g_fg.made[j].img;
  pictures[k] = g_fg.pic[cur].img;
  *out_w = pw;
  *out_h = ph;
  g_fg.have_prev = 1;
  // This picture's half becomes the previous one, and the older half is overwritten next time.
  g_fg.cur = prev;
  return k + 1;
}

// Levels 0 and 1 are on the half-size grid, 2 to 5 on the full vector grid. On null the two sizes
// are left unset.
VkImage vk_fg_flow(int level, int *gw, int *gh) {
  if (level < 0 || level > 5 || !g_fg.fl[level].img) return VK_NULL_HANDLE;
  *gw = level < 2 ? up(g_fg.gw, 2) : g_fg.gw;
  *gh = level < 2 ? up(g_fg.gh, 2) : g_fg.gh;
  return g_fg.fl[level].img;
}

// Only the handle is kept, and it is used by passes recorded from now on; null makes pass bind the
// first input's view instead.
void vk_fg_set_mask(VkImageView mask) { g_fg_mask = mask; }
