// Texels between the caller's buffer and a texture's Vulkan image. Writes go into the shared upload
// batch and never wait; reads take their own staging buffer, send the batch and wait for it.
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/texels/texels_int.h"
#include "gfx/vk/tex/vk_astc.h"

namespace {

std::atomic<u64> n_copies;

constexpr u64 kFlushStaging = 64ull << 20;

int aspect_of(const Tex *e, VkImageAspectFlags *aspect) {
  if (!e->f.depth && !e->f.stencil) {
    *aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    return 1;
  }
  switch (e->t.d.format) {
    case 49: *aspect = VK_IMAGE_ASPECT_STENCIL_BIT; return 1;
    case 50: case 52: *aspect = VK_IMAGE_ASPECT_DEPTH_BIT; return 1;
    default: break;
  }
  log_limited(&n_log_ds, "texels of packed depth-stencil format %#x are not copied", (unsigned)e->t.d.format);
  return 0;
}

u32 level_size(u32 size, u32 lv) { return std::max(size >> lv, 1u); }

// Whether the region lies inside image level lv and the image's layers or slices, in the units
// the image stores: blocks for block-compressed images, texels for decoded ASTC. Images that
// re-encode decoded ASTC as 4x4 blocks also need offsets on those blocks.
int region_fits(const Tex *e, const QGXcopyRegion *r, const Region *g, u32 lv) {
  const VkTexImage &im = e->pub;
  const u64 lw = level_size(im.width, lv), lh = level_size(im.height, lv);
  const u64 bw = e->f.astc_bw ? 1 : (u64)g->bw, bh = e->f.astc_bw ? 1 : (u64)g->bh;
  const u64 x = (u64)r->xoffset / bw, y = (u64)r->yoffset / bh;
  const u64 w = ((u64)r->width + bw - 1) / bw, h = ((u64)r->height + bh - 1) / bh;
  if (x + w > (lw + bw - 1) / bw || y + h > (lh + bh - 1) / bh) return 0;
  if (e->f.astc_bc7 && (r->xoffset % 4 || r->yoffset % 4)) return 0;
  const u64 first = g->is3d ? (u64)r->zoffset : (u64)g->layer0 + (u64)r->zoffset;
  const u64 count = g->is3d ? level_size(im.depth, lv) : im.layers;
  return first + (u64)g->nz <= count;
}

// How one slice is laid out in staging and which extent it covers.
struct Slice {
  u64 bytes;     // staging bytes of one slice
  u64 row;       // staging bytes of one row
  u32 ew, eh;    // copy extent
  u32 texel;     // widened texel bytes (0 unless widened)
};

// ASTC that the GPU decodes is written as its raw blocks.
bool astc_raw(const Tex *e) { return e->f.astc_bw && vk_astc_gpu(); }

Slice slice_of(const Tex *e, const QGXcopyRegion *r, const Region *g, u32 lv, bool raw) {
  Slice s{};
  s.ew = (u32)r->width;
  s.eh = (u32)r->height;
  s.row = g->wb;
  if (raw) {
    s.bytes = g->wb * g->hb;
    return s;
  }
  if (e->f.astc_bw) {
    s.row = (u64)r->width * 4;
  } else if (g->bw > 1 || g->bh > 1) {
    // A region at the right or bottom edge ends at the level's edge, not at its last block's.
    s.ew = (u32)std::min<u64>((u64)g->bw * (g->wb / (u64)g->bpb), level_size(e->pub.width, lv) - (u64)r->xoffset);
    s.eh = (u32)std::min<u64>((u64)g->bh * g->hb, level_size(e->pub.height, lv) - (u64)r->yoffset);
  } else if (e->f.expand_rgb) {
    s.texel = (u32)g->bpb / 3 * 4;
    s.row = (u64)r->width * s.texel;
  }
  s.bytes = s.row * (e->f.astc_bw ? (u64)r->height : g->hb);
  return s;
}

void copy_regions(const Tex *e, const QGXcopyRegion *r, const Region *g, u32 lv, const Slice &s,
                  VkImageAspectFlags aspect, VkBufferImageCopy *out) {
  for (i32 z = 0; z < g->nz; z++) {
    VkBufferImageCopy &c = out[z];
    c = VkBufferImageCopy{};
    c.bufferOffset = (u64)z * s.bytes;
    c.imageSubresource = {aspect, lv, g->is3d ? 0 : g->layer0 + (u32)r->zoffset + (u32)z, 1};
    c.imageOffset = {r->xoffset, r->yoffset, g->is3d ? r->zoffset + z : 0};
    c.imageExtent = {s.ew, s.eh, 1};
  }
  n_copies.fetch_add((u64)g->nz, std::memory_order_relaxed);
}

// The caller's rows of slice z into staging.
void fill_slice(const Tex *e, const QGXcopyRegion *r, const Region *g, const Slice &s, const u8 *src, u8 *dst,
                bool raw) {
  if (e->f.astc_bw && !raw) {
    u8 *blocks = (u8 *)malloc(g->wb * g->hb);
    if (!blocks) rt_fatal("vk: out of memory for a texel write");
    for (u64 y = 0; y < g->hb; y++) memcpy(blocks + y * g->wb, src + y * g->row, g->wb);
    const u64 t0 = perf_begin();
    astc_decode_ldr_mt(blocks, r->width, r->height, e->f.astc_bw, e->f.astc_bh, e->f.astc_srgb != 0, dst);
    perf_end(PERF_ASTC, t0);
    vk_upload_work((u64)r->width * (u64)r->height);
    free(blocks);
    return;
  }
  for (u64 y = 0; y < g->hb; y++) {
    if (s.texel) expand_rgb(e->t.d.format, src + y * g->row, dst + y * s.row, (size_t)r->width);
    else memcpy(dst + y * s.row, src + y * g->row, g->wb);
  }
}

void not_decoded(const Tex *e) {
  log_limited(&n_log_astc, "WriteTexels of ASTC texture %#llx not decoded on the GPU: left as it was",
              (unsigned long long)e->pub.addr);
}

// The GPU decode of the raw blocks of every slice (one region each) into the image.
int record_astc(const Tex *e, VkCommandBuffer cb, VkBuffer sb, const QGXcopyRegion *r, const Region *g, u32 lv,
                const Slice &s, VkImageAspectFlags aspect, const VkBufferImageCopy *copies) {
  auto *ar = (VkAstcRegion *)calloc((size_t)g->nz, sizeof(VkAstcRegion));
  if (!ar) rt_fatal("vk: out of memory for a texel write");
  for (i32 z = 0; z < g->nz; z++) {
    const VkBufferImageCopy &c = copies[z];
    ar[z] = VkAstcRegion{(u64)z * s.bytes, (u32)r->width, (u32)r->height, 1, lv, c.imageSubresource.baseArrayLayer,
                         c.imageOffset, level_size(e->pub.width, lv), level_size(e->pub.height, lv)};
  }
  const int ok = vk_astc_record(cb, sb, s.bytes * (u64)g->nz, ar, (u32)g->nz, e->f.astc_bw, e->f.astc_bh,
                                e->f.astc_srgb, e->pub.image, aspect, e->f.astc_bc7, VK_NULL_HANDLE);
  free(ar);
  return ok;
}

int write_image(Tex *e, const QGXcopyRegion *r, const Region *g, u32 lv, VkImageAspectFlags aspect, const u8 *buf)
    REQUIRES(tex_lock) {
  const bool raw = astc_raw(e);
  if (e->f.astc_bc7 && !raw) {
    // Re-encoding needs the GPU encoder, which records from ASTC blocks; decoded texels cannot
    // take its place.
    not_decoded(e);
    return 1;
  }
  const Slice s = slice_of(e, r, g, lv, raw);
  VkBufferImageCopy *regions = (VkBufferImageCopy *)calloc((size_t)g->nz, sizeof(VkBufferImageCopy));
  if (!regions) rt_fatal("vk: out of memory for a texel write");
  copy_regions(e, r, g, lv, s, aspect, regions);
  vk_upload_flush_over(kFlushStaging);
  VkBuffer sb = VK_NULL_HANDLE;
  void *map = nullptr;
  VkCommandBuffer cb = vk_upload_begin_staging(s.bytes * (u64)g->nz, &sb, &map);
  for (i32 z = 0; z < g->nz; z++)
    fill_slice(e, r, g, s, buf + (u64)z * g->img, (u8 *)map + (u64)z * s.bytes, raw);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  if (!raw) rc_vkCmdCopyBufferToImage(cb, sb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, (u32)g->nz, regions);
  else if (!record_astc(e, cb, sb, r, g, lv, s, aspect, regions)) not_decoded(e);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
  // The slots of a sparse image now hold texels only the GPU has (a capture takes them).
  if (e->sparse)
    vk_sparse_written(e->pub.image, lv, g->is3d ? 0 : g->layer0 + (u32)r->zoffset, g->is3d ? 1 : (u32)g->nz,
                      (u32)r->xoffset, (u32)r->yoffset, s.ew, s.eh);
  free(regions);
  return 1;
}

int read_image(Tex *e, const QGXcopyRegion *r, const Region *g, u32 lv, VkImageAspectFlags aspect, u8 *buf)
    REQUIRES(tex_lock) {
  const Slice s = slice_of(e, r, g, lv, false);
  VkBufferImageCopy *regions = (VkBufferImageCopy *)calloc((size_t)g->nz, sizeof(VkBufferImageCopy));
  if (!regions) rt_fatal("vk: out of memory for a texel read");
  copy_regions(e, r, g, lv, s, aspect, regions);
  VkBuffer sb = VK_NULL_HANDLE;
  VmaAllocation sa = nullptr;
  const u8 *map = (const u8 *)vk_staging(s.bytes * (u64)g->nz, &sb, &sa);
  VkCommandBuffer cb = vk_upload_begin();
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  rc_vkCmdCopyImageToBuffer(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, sb, (u32)g->nz, regions);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  VkCtx *c = vk_ctx();
  vmaInvalidateAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  for (i32 z = 0; z < g->nz; z++) {
    for (u64 y = 0; y < g->hb; y++) {
      const u8 *from = map + (u64)z * s.bytes + y * s.row;
      u8 *to = buf + (u64)z * g->img + y * g->row;
      if (s.texel) shrink_rgb(e->t.d.format, from, to, (size_t)r->width);
      else memcpy(to, from, g->wb);
    }
  }
  vmaDestroyBuffer(c->vma, sb, sa);
  free(regions);
  return 1;
}

}  // namespace

int image_texels(Tex *e, const QGXcopyRegion *r, const Region *g, u8 *buf, int write) {
  if (!write && e->f.astc_bw) {
    log_limited(&n_log_astc, "ReadTexels of ASTC texture %#llx: the image holds decoded RGBA8; zeros returned",
                (unsigned long long)e->pub.addr);
    return 0;
  }
  VkImageAspectFlags aspect = 0;
  if (!aspect_of(e, &aspect)) return 0;
  // Levels the image leaves out take writes without effect and read as nothing.
  if (g->level < e->pub.drop) return write;
  const u32 lv = g->level - e->pub.drop;
  if (lv >= e->pub.levels || !e->pub.image) return 0;
  if (!region_fits(e, r, g, lv)) {
    log_limited(&n_log_outside, "texels %d,%d,%d %dx%dx%d are outside level %u (%ux%u, %u layers) of texture %#llx: not copied",
                r->xoffset, r->yoffset, r->zoffset, r->width, r->height, r->depth, g->level,
                level_size(e->pub.width, lv), level_size(e->pub.height, lv), e->pub.layers,
                (unsigned long long)e->pub.addr);
    return 0;
  }
  return write ? write_image(e, r, g, lv, aspect, buf) : read_image(e, r, g, lv, aspect, buf);
}

u64 texels_test_copies(void) { return n_copies.load(std::memory_order_relaxed); }
