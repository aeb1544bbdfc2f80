// Texture to texture: the GPU decode of ASTC into sparse BC7 images, then a copy, a resolve or a
// blit; only what Vulkan allows for the two formats is recorded, the rest is skipped and warned.
// Texture clears of whole subresources.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"

namespace {

constexpr int CRUMB_OP = 3;
std::atomic<int> sparse_lines{0};
int sparse_trace = -1;

bool is_bc7(VkFormat f) { return f == VK_FORMAT_BC7_UNORM_BLOCK || f == VK_FORMAT_BC7_SRGB_BLOCK; }

void trace(const p_copy_t2t *p) {
  if (sparse_trace < 0) {
    const char *v = cfg_get("KZV_SPARSE_TRACE");
    sparse_trace = v != nullptr;
  }
  const bool sparse = (p->src && (p->src->d.flags & QGX_TEXTURE_FLAGS_SPARSE)) ||
                      (p->dst && (p->dst->d.flags & QGX_TEXTURE_FLAGS_SPARSE));
  // The counter comes last in the chain, so only copies that would be logged use up the 8192
  // lines.
  if (!sparse_trace || !sparse || !p->src || !p->dst || sparse_lines.fetch_add(1) >= 8192) return;
  const qgx_texdesc &s = p->src->d, &d = p->dst->d;
  rt_log("sparse: copy %ux%ux%u fmt %#x flags %#x lv%u [%d,%d,%d %dx%dx%d] -> %#llx %ux%ux%u fmt %#x [%d,%d,%d "
         "%dx%dx%d] level %d layer %d",
         s.width, s.height, s.depth, (unsigned)s.format, (unsigned)s.flags, s.levels, p->sr.xoffset, p->sr.yoffset,
         p->sr.zoffset, p->sr.width, p->sr.height, p->sr.depth, (unsigned long long)p->dst->mem, d.width, d.height,
         d.depth, (unsigned)d.format, p->dr.xoffset, p->dr.yoffset, p->dr.zoffset, p->dr.width, p->dr.height,
         p->dr.depth, p->has_dv && (p->dv.flags & 1) ? (int)p->dv.base_level : -1,
         p->has_dv && (p->dv.flags & 2) ? (int)p->dv.min_layer : -1);
}

// The GPU decode of the source's ASTC region written as BC7 into the destination; 1 when done.
int astc_to_bc7(const p_copy_t2t *p, const Sub &s, const Sub &d) {
  VkImageSubresourceLayers l{};
  i32 zoff = 0;
  u32 depth = 1;
  sub_layers(d, &l, &zoff, &depth);
  // View flag 1 makes base_level count and flag 2 min_layer; without them level 0 and layer 0 are
  // used.
  const u32 slevel = p->has_sv && (p->sv.flags & 1) ? p->sv.base_level : 0u;
  // A z offset into an ASTC source counts in layers: layer0 of 2 with z of 3 starts at layer 5.
  const u32 slayer = s.layer0 + (u32)s.z;
  if (!vk_texture_astc_copy(p->src, slevel, slayer, s.nz, (u32)s.x, (u32)s.y, s.w, s.h, d.img,
                            VK_IMAGE_ASPECT_COLOR_BIT, d.level, l.baseArrayLayer, d.x, d.y, 1))
    return 0;
  x_tex_written(p->dst, &d);
  return 1;
}

// Step 2: an ASTC source into a sparse BC7 destination of the same block size.
int sparse_astc(const p_copy_t2t *p) {
  // A return of 0, here or below, has recorded nothing and lets copy_t2t go on with its ordinary
  // path.
  if (!p->src || !p->dst || !(p->dst->d.flags & QGX_TEXTURE_FLAGS_SPARSE)) return 0;
  TexVkFormat fs{}, fd{};
  if (!tex_vk_format(p->src->d.format, &fs) || !tex_vk_format(p->dst->d.format, &fd) || !fs.astc_bw ||
      fs.astc_bw != fd.astc_bw || fs.astc_bh != fd.astc_bh || p->src->d.target == QGX_TEXTURE_TARGET_3D)
    return 0;
  Sub d;
  if (!sub_resolve(p->dst, &p->dv, p->has_dv, &p->dr, &d, 1)) return 0;
  // The guest's sparse flag is not enough: the Vulkan image must itself be sparse and BC7, since
  // the decode writes BC7 blocks.
  if (!vk_sparse_is(d.img->image) || !is_bc7(d.img->format)) return 0;
  const u32 slevel = p->has_sv && (p->sv.flags & 1) ? p->sv.base_level : 0u;
  const qgx_texdesc &sd = p->src->d;
  const u32 levels = sd.levels ? sd.levels : 1u;
  if (slevel >= levels) return 0;
  // Each level halves the size and stops at 1: a width of 5 at level 3 shifts to 0 and is raised
  // to 1.
  const u32 lw = std::max(1u, sd.width >> slevel), lh = std::max(1u, sd.height >> slevel);
  const QGXcopyRegion &r = p->sr;
  // A width or height of 0 or less means up to the level's edge: a level 256 wide with offset 64
  // gives 192. The 64-bit type keeps the sums below from overflowing.
  const i64 w = r.width > 0 ? r.width : (i64)lw - r.xoffset, h = r.height > 0 ? r.height : (i64)lh - r.yoffset;
  // The region must lie inside the source level and have exactly the destination's size, because
  // the decode is given one width and height for both sides.
  if (r.xoffset < 0 || r.yoffset < 0 || w <= 0 || h <= 0 || r.xoffset + w > lw || r.yoffset + h > lh ||
      (u64)w != d.w || (u64)h != d.h)
    return 0;
  // Only the fields astc_to_bc7 reads are filled. img stays null, so this Sub must not reach copy,
  // blit or resolve, which read it.
  Sub s{};
  s.layer0 = p->has_sv && (p->sv.flags & 2) ? p->sv.min_layer : 0u;
  s.x = r.xoffset, s.y = r.yoffset, s.z = r.zoffset, s.w = (u32)w, s.h = (u32)h;
  s.nz = r.depth > 0 ? (u32)r.depth : 1u;
  return astc_to_bc7(p, s, d);
}

// A blit of src into dst's format needs these features; a filter needs linear filtering.
bool blit_ok(const Sub &s, const Sub &d, VkFilter *filter) {
  const VkFormatFeatureFlags fs = x_features(s.img->format), fd = x_features(d.img->format);
  if (!(fs & VK_FORMAT_FEATURE_BLIT_SRC_BIT) || !(fd & VK_FORMAT_FEATURE_BLIT_DST_BIT)) return false;
  // Vulkan has no blit between integer and other formats, nor between signed and unsigned
  // integers.
  if (vk_format_numeric(s.img->format) != vk_format_numeric(d.img->format)) return false;
  if (s.img->samples > 1 || d.img->samples > 1) return false;
  // Vulkan filters linearly only where the source format reports the feature; depth and integer
  // sources must use nearest. The filter is only lowered here, never raised to linear.
  if (s.aspect != 1 || !(fs & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) ||
      vk_format_numeric(s.img->format) != 0)
    *filter = VK_FILTER_NEAREST;
  return true;
}

void blit(VkExec *ex, const Sub &s, const Sub &d, VkFilter filter) {
  VkImageBlit b{};
  i32 sz = 0, dz = 0;
  u32 sd = 1, dd = 1;
  sub_layers(s, &b.srcSubresource, &sz, &sd);
  sub_layers(d, &b.dstSubresource, &dz, &dd);
  const bool s3 = s.img->type == VK_IMAGE_TYPE_3D, d3 = d.img->type == VK_IMAGE_TYPE_3D;
  if (s3 != d3) {
    // One image 3-D, the other layered: one blit per slice or layer.
    const u32 n = std::min(s.nz, d.nz);
    // A 3-D image has a single array layer, so its slices are picked by z offset and the other
    // side's by baseArrayLayer. A source of 3 slices from slice 4 onto 6 layers makes three blits:
    // z 4, 5 and 6 to the first three layers.
    for (u32 i = 0; i < n; i++) {
      VkImageBlit o = b;
      if (s3) {
        o.srcOffsets[0] = {s.x, s.y, sz + (i32)i}, o.srcOffsets[1] = {s.x + (i32)s.w, s.y + (i32)s.h, sz + (i32)i + 1};
        o.dstSubresource.baseArrayLayer = b.dstSubresource.baseArrayLayer + i, o.dstSubresource.layerCount = 1;
        o.dstOffsets[0] = {d.x, d.y, 0}, o.dstOffsets[1] = {d.x + (i32)d.w, d.y + (i32)d.h, 1};
      } else {
        o.srcSubresource.baseArrayLayer = b.srcSubresource.baseArrayLayer + i, o.srcSubresource.layerCount = 1;
        o.srcOffsets[0] = {s.x, s.y, 0}, o.srcOffsets[1] = {s.x + (i32)s.w, s.y + (i32)s.h, 1};
        o.dstOffsets[0] = {d.x, d.y, dz + (i32)i}, o.dstOffsets[1] = {d.x + (i32)d.w, d.y + (i32)d.h, dz + (i32)i + 1};
      }
      rc_vkCmdBlitImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, d.img->image, VK_IMAGE_LAYOUT_GENERAL, 1, &o,
                        filter);
    }
    return;
  }
  // Vulkan wants equal layer counts on both sides of a blit, so the smaller one is used.
  b.dstSubresource.layerCount = b.srcSubresource.layerCount = std::min(b.srcSubresource.layerCount,
                                                                       b.dstSubresource.layerCount);
  b.srcOffsets[0] = {s.x, s.y, sz}, b.srcOffsets[1] = {s.x + (i32)s.w, s.y + (i32)s.h, sz + (i32)sd};
  b.dstOffsets[0] = {d.x, d.y, dz}, b.dstOffsets[1] = {d.x + (i32)d.w, d.y + (i32)d.h, dz + (i32)dd};
  rc_vkCmdBlitImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, d.img->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                    filter);
}

void copy(VkExec *ex, const Sub &s, const Sub &d) {
  VkImageCopy c{};
  i32 sz = 0, dz = 0;
  u32 sd = 1, dd = 1;
  sub_layers(s, &c.srcSubresource, &sz, &sd);
  sub_layers(d, &c.dstSubresource, &dz, &dd);
  const bool s3 = s.img->type == VK_IMAGE_TYPE_3D, d3 = d.img->type == VK_IMAGE_TYPE_3D;
  u32 depth = 1;
  if (s3 && d3) {
    depth = std::min(sd, dd);
  } else if (s3 || d3) {
    // A 3-D image against a layered one: the slices are the layers.
    depth = std::min(s3 ? sd : c.srcSubresource.layerCount, d3 ? dd : c.dstSubresource.layerCount);
    (s3 ? c.dstSubresource : c.srcSubresource).layerCount = depth;
  } else {
    c.srcSubresource.layerCount = c.dstSubresource.layerCount =
        std::min(c.srcSubresource.layerCount, c.dstSubresource.layerCount);
  }
  c.srcOffset = {s.x, s.y, sz};
  c.dstOffset = {d.x, d.y, dz};
  u32 w = s.w, h = s.h;
  // Vulkan wants compressed extents in whole blocks or ending at the level's edge: a width of 10
  // in blocks of 4 becomes (10 + 3) / 4 * 4 = 12, but stays 10 at offset 0 when either level is 10
  // wide. ASTC sources keep their size unchanged.
  if (!s.astc_bw && (s.bw > 1 || s.bh > 1)) {
    // Whole blocks, but not past either level's edge.
    w = (u32)std::min<u64>({((u64)w + s.bw - 1) / s.bw * s.bw, sub_level_w(s) - (u64)s.x, sub_level_w(d) - (u64)d.x});
    h = (u32)std::min<u64>({((u64)h + s.bh - 1) / s.bh * s.bh, sub_level_h(s) - (u64)s.y, sub_level_h(d) - (u64)d.y});
  }
  c.extent = {w, h, depth};
  rc_vkCmdCopyImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, d.img->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
}

void resolve(VkExec *ex, const Sub &s, const Sub &d) {
  VkImageResolve r{};
  i32 sz = 0, dz = 0;
  u32 sd = 1, dd = 1;
  sub_layers(s, &r.srcSubresource, &sz, &sd);
  sub_layers(d, &r.dstSubresource, &dz, &dd);
  r.srcSubresource.layerCount = r.dstSubresource.layerCount =
      std::min(r.srcSubresource.layerCount, r.dstSubresource.layerCount);
  // Multisampled images are 2-D in Vulkan, so the z offsets are 0 and the depth is 1; only layers
  // vary.
  r.srcOffset = {s.x, s.y, 0};
  r.dstOffset = {d.x, d.y, 0};
  r.extent = {s.w, s.h, 1};
  rc_vkCmdResolveImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, d.img->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
}

}  // namespace

void copy_t2t(VkExec *ex, const p_copy_t2t *p) {
  trace(p);
  // Tried first, as it works from the source's descriptor without a sub_resolve of the source; a
  // result of 1 means the copy is complete.
  if (sparse_astc(p)) return;
  Sub s, d;
  if (!sub_resolve(p->src, &p->sv, p->has_sv, &p->sr, &s, 1) || !sub_resolve(p->dst, &p->dv, p->has_dv, &p->dr, &d, 1))
    return;
  const VkFormat sf = s.img->format, df = d.img->format;
  if (s.astc_bw || d.astc_bw) {
    if (!s.astc_bw || !d.astc_bw || s.astc_bh != d.astc_bh) {
      xfer_warn(W_FORMAT, "copy between ASTC textures decoded to VkFormat %d and %d (or ASTC and not): skipped", sf, df);
      return;
    }
    // These are the formats the ASTC data was decoded to. When they differ, a BC7 destination can
    // still be filled by decoding the source on the GPU; if that fails too, the pair is skipped
    // below.
    if (is_bc7(df) && sf != df && astc_to_bc7(p, s, d)) return;
    if (sf != df) {
      xfer_warn(W_FORMAT, "copy between ASTC textures decoded to VkFormat %d and %d (or ASTC and not): skipped", sf, df);
      return;
    }
  }
  const u32 ss = std::max(1u, s.img->samples), ds = std::max(1u, d.img->samples);
  const bool same_size = s.w == d.w && s.h == d.h && s.nz == d.nz;
  // Four samples to one with equal size and format is a resolve; four to two, or four to one with
  // a change of size, is skipped below.
  const bool resolving = ss > 1 && ds == 1 && same_size && sf == df;
  // Only colour images resolve.
  if ((ss != ds && !resolving) || (resolving && s.aspect != 1)) {
    xfer_warn(W_COPY, "texture copy between %u and %u samples: skipped", ss, ds);
    return;
  }
  // None of the three commands turns colour into depth or back, and Vulkan blits depth only
  // between identical formats.
  if (s.aspect != d.aspect || (s.aspect == 2 && sf != df)) {
    xfer_warn(W_COPY, "texture copy between formats %#x and %#x: skipped", (unsigned)p->src->d.format,
              (unsigned)p->dst->d.format);
    return;
  }
  VkFilter filter = s.aspect == 1 && (p->flags & QGX_COPY_FLAGS_LINEAR_FILTER_BIT) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // Equal size and format take the exact copy, and anything scaled or converted goes to blit.
  // blit_ok is asked before the barrier, so a skipped copy neither ends the render pass nor
  // records a command.
  const bool copying = !resolving && same_size && sf == df;
  if (!resolving && !copying && !blit_ok(s, d, &filter)) {
    xfer_warn(W_COPY, "texture copy between formats %#x and %#x: skipped", (unsigned)p->src->d.format,
              (unsigned)p->dst->d.format);
    return;
  }
  // The barrier comes first because it also ends the render pass, in which none of the three
  // commands may be recorded; the crumb then encloses only the transfer itself.
  x_barrier(ex);
  const u32 mark = vk_hooks.crumb_op(ex->cb, "image copy, blit or resolve", s.w, s.h);
  if (resolving)
    resolve(ex, s, d);
  else if (copying)
    copy(ex, s, d);
  else
    blit(ex, s, d, filter);
  vk_hooks.crumb_end(ex->cb, CRUMB_OP, mark);
  ex->recorded++;
  x_tex_written(p->dst, &d);
}

void clear_tex(VkExec *ex, const p_clear_tex *p) {
  Sub s;
  if (!sub_resolve(p->tex, &p->view, p->has_view, &p->r, &s, 0)) return;
  const u32 lw = sub_level_w(s), lh = sub_level_h(s);
  const int fmt_change = p->has_view && (p->view.flags & 4) && p->view.format != p->tex->d.format;
  const bool is3d = s.img->type == VK_IMAGE_TYPE_3D;
  // Vulkan's image clears take whole subresources in the image's own format, with no rectangle and
  // no channel mask, so a narrower clear or one through another view format is skipped.
  if (s.x || s.y || s.w != lw || s.h != lh || (p->mask & 15) != 15 || fmt_change ||
      (is3d && (s.z || s.nz != sub_level_d(s)))) {
    xfer_warn(W_CLEAR, "texture clear of region %d,%d %ux%u mask %#x (level %ux%u, view format change %d): skipped", s.x,
              s.y, s.w, s.h, (unsigned)p->mask, lw, lh, fmt_change);
    return;
  }
  VkImageSubresourceLayers l{};
  i32 zoff = 0;
  u32 depth = 1;
  sub_layers(s, &l, &zoff, &depth);
  const VkImageSubresourceRange range{l.aspectMask, l.mipLevel, 1, l.baseArrayLayer, l.layerCount};
  if (s.aspect == 1) {
    // The clear value is a union of float and integer words that Vulkan reads by the image's
    // format; a value of the wrong kind would have its bits reinterpreted.
    if ((vk_format_numeric(s.img->format) != 0) != (p->is_uint != 0)) {
      xfer_warn(W_CLEAR, "texture clear value kind (uint %d) does not match format %d: skipped", p->is_uint,
                s.img->format);
      return;
    }
    VkClearColorValue c;
    memcpy(&c, p->c, sizeof c);
    x_barrier(ex);
    rc_vkCmdClearColorImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &range);
  } else {
    VkClearDepthStencilValue v{};
    // Only the depth comes from the payload; the stencil value keeps the 0 of the initialiser.
    memcpy(&v.depth, p->c, sizeof v.depth);
    x_barrier(ex);
    rc_vkCmdClearDepthStencilImage(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
  }
  ex->recorded++;
  x_tex_written(p->tex, nullptr);
}
