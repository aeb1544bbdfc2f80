// Copy regions resolved against a texture's image: block sizes from the format row, level and
// first layer from the view, sizes filled in for "the rest of the row", and every bound checked
// in 64 bits so that no offset plus size can wrap into range.
#include <algorithm>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/tex/tex.h"

namespace {

u32 shifted(u32 v, u32 level) { return level >= 32 ? 1u : std::max(1u, v >> level); }

// The extent from an offset: a size of 0 or less is the rest of the level from off.
u32 extent(i32 size, i32 off, u32 level_size) {
  if (size > 0) return (u32)size;
  return off >= 0 && (u64)off < level_size ? level_size - (u32)off : 0u;
}

}  // namespace

u32 sub_level_w(const Sub &s) { return shifted(s.img->width, s.level); }
u32 sub_level_h(const Sub &s) { return shifted(s.img->height, s.level); }
u32 sub_level_d(const Sub &s) { return s.img->type == VK_IMAGE_TYPE_3D ? shifted(s.img->depth, s.level) : 1u; }

void sub_layers(const Sub &s, VkImageSubresourceLayers *l, i32 *zoff, u32 *depth) {
  l->aspectMask = s.aspect == 2 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  l->mipLevel = s.level;
  if (s.img->type == VK_IMAGE_TYPE_3D) {
    l->baseArrayLayer = 0, l->layerCount = 1;
    *zoff = s.z, *depth = s.nz;
  } else {
    l->baseArrayLayer = s.layer0 + (u32)s.z, l->layerCount = s.nz;
    *zoff = 0, *depth = 1;
  }
}

u64 copy_bytes(u64 blocks, u64 bpb, u64 pitch, u64 hb, u64 nz) {
  u64 row = 0, rows = 0, body = 0, sum = 0;
  if (!nz || !hb) return 0;
  if (__builtin_mul_overflow(blocks, bpb, &row)) return 0;
  if (__builtin_mul_overflow(hb, nz - 1, &rows) || __builtin_add_overflow(rows, hb - 1, &rows)) return 0;
  if (__builtin_mul_overflow(pitch, rows, &body) || __builtin_add_overflow(row, body, &sum)) return 0;
  return sum;
}

int sub_resolve(const tex_t *t, const view_t *v, int has_view, const QGXcopyRegion *r, Sub *s, int decoded_ok) {
  *s = Sub{};
  const i32 fmt = t ? t->d.format : 0;
  TexVkFormat f{};
  const int row = t && tex_vk_format(fmt, &f);
  u32 bw = 1, bh = 1;
  if (decoded_ok && row && f.astc_bw) {
    s->bpb = (u32)qgx_fmt_bpb(fmt, &bw, &bh);
    s->astc_bw = f.astc_bw, s->astc_bh = f.astc_bh;
  } else if (!row || f.vk != f.ideal || f.expand_rgb || f.astc_bw) {
    xfer_warn(W_FORMAT, "copy of format %#x texture (decoded or expanded on upload): skipped", (unsigned)fmt);
    return 0;
  } else {
    s->bpb = (u32)qgx_fmt_bpb(fmt, &bw, &bh);
  }
  s->bw = bw, s->bh = bh;
  const VkTexImage *img = x_tex_get(t);
  if (!img || !s->bpb) {
    xfer_warn(W_FORMAT, "copy of format %#x texture without an image: skipped", (unsigned)fmt);
    return 0;
  }
  s->img = img;
  if (img->aspect == VK_IMAGE_ASPECT_COLOR_BIT) {
    s->aspect = 1;
  } else if (img->aspect == VK_IMAGE_ASPECT_DEPTH_BIT) {
    s->aspect = 2;
  } else {
    xfer_warn(W_FORMAT, "copy of depth-stencil format %#x texture: skipped", (unsigned)fmt);
    return 0;
  }
  u32 level = has_view && (v->flags & 1) ? v->base_level : 0u;
  s->layer0 = has_view && (v->flags & 2) ? v->min_layer : 0u;
  if (img->drop) {
    if (level < img->drop) return 0;  // a level the image left out: nothing to copy
    level -= img->drop;
  }
  s->level = level;
  s->x = r->xoffset, s->y = r->yoffset, s->z = r->zoffset;
  s->nz = r->depth > 0 ? (u32)r->depth : 1u;
  const u32 lw = shifted(img->width, level), lh = shifted(img->height, level);
  s->w = extent(r->width, s->x, lw);
  s->h = extent(r->height, s->y, lh);
  bool ok = level < img->levels && s->x >= 0 && s->y >= 0 && s->z >= 0 && s->w && s->h &&
            (u64)(u32)s->x + s->w <= lw && (u64)(u32)s->y + s->h <= lh;
  if (ok) {
    if (img->type == VK_IMAGE_TYPE_3D)
      ok = (u64)(u32)s->z + s->nz <= shifted(img->depth, level);
    else
      ok = (u64)s->layer0 + (u32)s->z + s->nz <= img->layers;
  }
  if (!ok) {
    xfer_warn(W_REGION, "copy region %d,%d,%d %ux%ux%u outside level %u of a %ux%u texture: skipped", s->x, s->y,
              s->z, s->w, s->h, s->nz, level, img->width, img->height);
    return 0;
  }
  return 1;
}
