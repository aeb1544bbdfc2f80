// A texture or image handle, with the shader resource that reads it, as a descriptor image: a
// cached view of the right type, levels, layers, aspect, format and swizzle, the slot's sampler
// (or its point twin for depth) and the layout; a dummy of the resource's kind where no view fits.
#include <algorithm>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/tex/tex.h"

namespace {

// -1 until the setting is read, then the number of leading levels to leave out: 0, 1 for half or 2
// for quarter.
int quality_drop = -1;

// Threads that race here read the same setting and store the same value, so relaxed atomics are
// enough.
int quality(void) {
  int q = __atomic_load_n(&quality_drop, __ATOMIC_RELAXED);
  if (q < 0) {
    const char *v = cfg_get("KZV_TEX_QUALITY");
    q = v && strcmp(v, "half") == 0 ? 1 : v && strcmp(v, "quarter") == 0 ? 2 : 0;
    __atomic_store_n(&quality_drop, q, __ATOMIC_RELAXED);
  }
  return q;
}

// Must agree with layout_for in the memo, which works out the layout again on a hit: in check mode
// a difference is fatal.
int in_fbl(const VkExec *ex, VkImage image) {
  if (!ex) return 0;
  for (int i = 0; i < ex->nfbl && i < 9; i++)
    if (ex->fbl_img[i] == image) return 1;
  return 0;
}

// Vulkan makes cube views only from cube-compatible 2D images, which is judged here by the image's
// own view type. Plain, array and multisampled 2D views share the default case.
int type_fits(VkImageViewType vt, const VkTexImage *img) {
  switch (vt) {
    case VK_IMAGE_VIEW_TYPE_1D:
    case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
      return img->type == VK_IMAGE_TYPE_1D;
    case VK_IMAGE_VIEW_TYPE_3D:
      return img->type == VK_IMAGE_TYPE_3D;
    case VK_IMAGE_VIEW_TYPE_CUBE:
    case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
      return img->type == VK_IMAGE_TYPE_2D &&
             (img->view_type == VK_IMAGE_VIEW_TYPE_CUBE || img->view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    default:
      return img->type == VK_IMAGE_TYPE_2D;
  }
}

// Storage format code 11 asks for R32_UINT texels over any 32-bit texel colour format.
int wants_r32(const GfxShaderRes *r, const VkTexImage *img, VkImageAspectFlags aspect) {
  return r && r->format == 11 && img->format != VK_FORMAT_R32_UINT && texel32(img->format) &&
         aspect == VK_IMAGE_ASPECT_COLOR_BIT;
}

// A view's format counts only when it equals what vk_srgb_twin gives for the image's format. Any
// other returns UNDEFINED, which callers take as keeping the format they have.
VkFormat twin_of_view(const VkTexImage *img, const view_t &v, int hv) {
  if (!hv || !(v.flags & QGX_VIEW_FORMAT)) return VK_FORMAT_UNDEFINED;
  TexVkFormat f{};
  if (!tex_vk_format(v.format, &f) || f.vk == VK_FORMAT_UNDEFINED) return VK_FORMAT_UNDEFINED;
  return f.vk == vk_srgb_twin(img->format) ? f.vk : VK_FORMAT_UNDEFINED;
}

// The view of img for r, or null (a dummy shows instead).
VkImageView view_for(const GfxShaderRes *r, const VkTexImage *img, const view_t &v, int hv, int storage,
                     VkImageAspectFlags *aspect_out) REQUIRES(tex_lock) {
  const u32 type = r ? r->type : 0;
  VkImageViewType vt = res_view_type(type);
  if (!type_fits(vt, img)) return VK_NULL_HANDLE;

  // Levels.
  const int has_lv = hv && (v.flags & QGX_VIEW_LEVELS) && v.nlevels;
  i64 base = has_lv ? v.base_level : 0;
  i64 count = has_lv ? v.nlevels : 0;  // 0: all
  // View levels are numbered as if the dropped ones were still there, so the range moves down by
  // drop. Base 1, count 3 and drop 2 give base 0 and count 2; a range wholly inside the dropped
  // levels shows one level from level 0.
  if (img->drop) {
    const i64 nb = std::max<i64>(base - img->drop, 0);
    if (count) {
      const i64 nc = base + count - img->drop - nb;
      count = nc > 0 ? nc : 1;
    }
    base = nb;
  }
  if (base >= (i64)img->levels) return VK_NULL_HANDLE;
  // Storage shows the base level alone. A count that runs past the end is cut: base 2 and count 4
  // in a 5-level image give 3 levels.
  i64 g = storage ? 1 : (count && base + count <= (i64)img->levels) ? count : (i64)img->levels - base;
  // Quality applies only to sampled images that are not attachments and whose view names no
  // levels. It backs off until a level remains and the shorter side is at least 32: with quarter,
  // 256x256 starts at level 2 but 64x64 at level 1.
  if (!storage && !has_lv &&
      !(img->usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))) {
    i64 d = quality();
    while (d > 0 && (d >= g || (std::min(img->width, img->height) >> d) < 32)) d--;
    base += d;
    g -= d;
  }

  // Layers: the view's base and count must lie inside the image.
  u32 layer0 = 0, layers = 1;
  if (vt != VK_IMAGE_VIEW_TYPE_3D) {
    u64 req = img->layers;
    if (hv && (v.flags & QGX_VIEW_LAYERS)) {
      layer0 = v.min_layer;
      if (layer0 >= img->layers) return VK_NULL_HANDLE;
      req = v.nlayers ? v.nlayers : img->layers - layer0;
    }
    // Cannot wrap, because layer0 was found to be below img->layers above.
    const u64 avail = std::min<u64>(req, img->layers - layer0);
    switch (vt) {
      case VK_IMAGE_VIEW_TYPE_1D:
      case VK_IMAGE_VIEW_TYPE_2D:
        layers = 1;
        break;
      case VK_IMAGE_VIEW_TYPE_CUBE:
        layers = 6;
        break;
      case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
        // Whole cubes only: 13 available layers give 12, and fewer than 6 give 0, which the check
        // below turns into a dummy.
        layers = (u32)(avail / 6 * 6);
        break;
      default:
        layers = (u32)avail;
    }
    if (layers == 0 || (u64)layer0 + layers > img->layers) {
      warn_once(W_VIEW_RANGE, "a view of %u layers from layer %u of a %u-layer image shows the dummy of its kind",
                layers, layer0, img->layers);
      return VK_NULL_HANDLE;
    }
    // Changed only after the layer count is fixed, so that a storage cube still covers exactly its
    // 6 faces, and a cube array whole cubes, rather than all available layers.
    if (storage && (vt == VK_IMAGE_VIEW_TYPE_CUBE || vt == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY))
      vt = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  }

  const VkImageAspectFlags aspect = vk_exec_view_aspect(img, &v, hv);
  *aspect_out = aspect;

  // Codes 2 to 5 are r, g, b, a and 0 and 1 are the constants. Storage keeps this identity order,
  // as Vulkan requires of storage image descriptors.
  u8 sw[4] = {2, 3, 4, 5};
  if (!storage) {
    memcpy(sw, hv && (v.flags & QGX_VIEW_SWIZZLE) ? v.swz : img->swz, 4);
    for (u8 &c : sw) {
      // The constant replaces alpha before the channel remap, which skips codes below 2 and so
      // leaves it alone. With chan {4, 3, 2, 5}, code 2 becomes 4.
      if (img->alpha_one && c == 5) c = 1;
      if (c >= 2 && c <= 5 && img->chan[0]) c = img->chan[c - 2];
    }
  }
  VkFormat f = img->format;
  if (storage && wants_r32(r, img, aspect)) {
    if (img->listed)
      warn_once(W_LISTED_R32, "a storage view of a listed image (format %d) wants R32_UINT texels: its own format is used",
                (int)img->format);
    else f = VK_FORMAT_R32_UINT;
  } else if (!storage) {
    if (VkFormat t = twin_of_view(img, v, hv)) f = t;
  }

  // The key is compared as bytes, so it is filled from the final values, after the level shift and
  // the cube change, and must describe the same view as ci.
  ViewKey k{};
  k.image = img->image;
  k.format = f;
  k.type = vt;
  k.aspect = aspect;
  k.level0 = (u32)base;
  k.levels = (u32)g;
  k.layer0 = layer0;
  k.layers = layers;
  memcpy(&k.swz, sw, 4);
  VkImageViewUsageCreateInfo use{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  use.usage = storage ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT;
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  // Without this a view inherits the image's whole usage, parts of which another format may not
  // support.
  if (img->block_views || f != img->format) ci.pNext = &use;
  ci.image = img->image;
  ci.viewType = vt;
  ci.format = f;
  ci.components = {swz_of(sw[0]), swz_of(sw[1]), swz_of(sw[2]), swz_of(sw[3])};
  ci.subresourceRange = {aspect, (u32)base, (u32)g, layer0, layers};
  return view_cached(&k, &ci);
}

}  // namespace

// A descriptor may show only one of depth and stencil. For an image with both, depth wins unless
// the view's mode bits (6 and 7 of flags) hold 1.
VkImageAspectFlags vk_exec_view_aspect(const VkTexImage *img, const view_t *v, int hv) {
  const VkImageAspectFlags a = img->aspect;
  if (hv && v && (v->flags & QGX_VIEW_DSMODE) && ((v->flags >> 6) & 3) == 1 && (a & VK_IMAGE_ASPECT_STENCIL_BIT))
    return VK_IMAGE_ASPECT_STENCIL_BIT;
  if (a & VK_IMAGE_ASPECT_DEPTH_BIT) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (a & VK_IMAGE_ASPECT_STENCIL_BIT) return VK_IMAGE_ASPECT_STENCIL_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// The view stays null until every check passes, and a null view at the end selects a dummy. Image
// is also null for a dummy, except where a bound storage image cannot be shown. Sampled results
// are what the memo stores.
void tex_info_full(VkExec *ex, const GfxShaderRes *r, u64 h, int storage, int separate, VkDescriptorImageInfo *out,
                   VkImage *image) {
  // A storage descriptor carries no sampler, so it takes the separate path throughout.
  separate |= storage;
  const u32 type = r ? r->type : 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler samp = VK_NULL_HANDLE;
  *image = VK_NULL_HANDLE;
  // The low 20 bits of a handle are the texture slot and the next 12 the sampler slot: 0x300005 is
  // texture 5 with sampler 3.
  const int sslot = (int)((u32)h >> 20);
  VkTexImage *img = nullptr;
  view_t v{};
  int hv = 0;
  if (h) img = vk_texture_by_id_locked((int)(h & 0xFFFFF), &v, &hv);
  if (!img) {
    if (h && !separate) samp = vk_sampler_by_id_locked(sslot);
  } else {
    const int ms_res = (type & RES_MS) != 0;
    // A multisampled resource and a single-sampled image, or the reverse, cannot be paired, so the
    // dummy shows.
    if (ms_res == (img->samples > 1)) {
      if (storage && (img->samples > 1 || !(img->usage & VK_IMAGE_USAGE_STORAGE_BIT))) {
        // Shown as a storage dummy, yet the image counts as bound for storage.
        *image = img->image;
        vk_texture_storage_bound_locked(img);
      } else {
        VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        view = view_for(r, img, v, hv, storage, &aspect);
        if (view) {
          *image = img->image;
          if (storage) {
            vk_texture_storage_bound_locked(img);
          } else if (in_fbl(ex, img->image)) {
            layout = VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
          }
          if (!separate) {
            const int stencil_of_ds = aspect == VK_IMAGE_ASPECT_STENCIL_BIT &&
                                      (img->aspect & VK_IMAGE_ASPECT_DEPTH_BIT);
            // Only a depth read without comparison takes the point twin. Colour images, shadow
            // resources and the stencil side of a depth-stencil image keep the slot's own sampler.
            samp = !(img->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) || (type & RES_SHADOW) || stencil_of_ds
                       ? vk_sampler_by_id_locked(sslot)
                       : vk_sampler_point_by_id_locked(sslot);
          }
        }
      }
    }
  }
  if (!view) {
    const int k = dummy_index(type);
    if (!storage) {
      view = Z.img[k].view;
    } else {
      const u32 code = r ? r->format : 0;
      // These codes and the multisampled kinds use the dummy's ready-made storage view; the rest
      // need one in the format of the code.
      view = code == 0 || code == 25 || code >= 40 || k == DV_2D_MS || k == DV_2D_MS_ARRAY ? Z.img[k].sview
                                                                                        : storage_dummy(k, code);
    }
  }
  // Reached with no sampler when the slot gave none or no view fitted. For separate bindings the
  // choice is discarded below.
  if (!samp) samp = (type & RES_SHADOW) ? Z.samp_shadow : Z.samp;
  *out = VkDescriptorImageInfo{separate ? VK_NULL_HANDLE : samp, view, layout};
}

void desc_test_reread_quality(void) { __atomic_store_n(&quality_drop, -1, __ATOMIC_RELAXED); }

// Repeats the format choice of view_for, so the two must change together. Takes the texture lock
// itself, unlike tex_info_full, and gives 0 for a null handle or one without a texture.
int vk_exec_res_numeric(u64 h, const GfxShaderRes *r, int storage) {
  if (!h) return 0;
  view_t v{};
  int hv = 0;
  vk_texture_lock();
  const VkTexImage *img = vk_texture_by_id_locked((int)(h & 0xFFFFF), &v, &hv);
  VkFormat f = VK_FORMAT_UNDEFINED;
  if (img) {
    f = img->format;
    if (storage) {
      if (wants_r32(r, img, vk_exec_view_aspect(img, &v, hv)) && !img->listed) f = VK_FORMAT_R32_UINT;
    } else if (VkFormat t = twin_of_view(img, v, hv)) {
      f = t;
    }
  }
  vk_texture_unlock();
  return img ? vk_format_numeric(f) : 0;
}
