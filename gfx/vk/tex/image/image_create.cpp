// A texture entry and its Vulkan image: format, type, size, levels, usage and flags the console
// texture needs, whether views of other formats are allowed, memory, the public head, and the
// image's first state.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/tex_int.h"

namespace {

// Values of the description's target field. create_tex turns T_BUFFER away before an image is
// described, and T_2D, T_2DMS and T_RECT take the default case in geometry: a 2D image with one
// layer.
enum : i32 {
  T_1D = 0, T_2D = 1, T_3D = 2, T_1D_ARRAY = 3, T_2D_ARRAY = 4, T_2DMS = 5, T_2DMS_ARRAY = 6, T_RECT = 7,
  T_CUBE = 8, T_CUBE_ARRAY = 9, T_BUFFER = 10,
};
// create_tex adds this usage only when the device's feedback mode is VK_FEEDBACK_LAYOUT, and
// check_usage may take it out again.
constexpr VkImageUsageFlags kFeedbackUsage = VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;

// One counter for each kind of message given to log_limited; refused storage and refused feedback
// usage share g_refused.
std::atomic<int> g_no_format, g_lacks, g_extended, g_refused;
std::atomic<u32> g_last_flags, g_last_list;  // tests

// The range is half open: TEX_GPU_ONLY_HI itself is outside.
bool gpu_only(u64 addr) { return addr >= TEX_GPU_ONLY_LO && addr < TEX_GPU_ONLY_HI; }

// v must not be 0, for which __builtin_clz is undefined; geometry passes an extent of at least 1.
// For example 1024 gives 10 and 1023 gives 9.
u32 floor_log2(u32 v) { return 31u - (u32)__builtin_clz(v); }

// The image's shape: step by step what the console texture needs.
struct Shape {
  VkImageCreateInfo ci;
  // After view_formats, ci.pNext may point to this list and the list to view below, both inside
  // the same Shape. A Shape must therefore not be copied from then on, and has to outlive the
  // creation of the image.
  VkImageFormatListCreateInfo list;
  VkFormat view[2];
  // drop is the number of top levels left out. listed is set both when a format list is chained
  // and when the mutable flag was removed because the format has no sRGB twin.
  u8 drop, block_views, fb_usage, listed;
};

// Fills type, extent, levels, layers and samples. It runs first because the later steps decide
// flags and usage from these values.
void geometry(const tex_t *t, Shape *s) {
  const qgx_texdesc &d = t->d;
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  VkImageCreateInfo &ci = s->ci;
  u32 w = d.width ? d.width : 1, h = d.height ? d.height : 1, depth = 1, layers = 1;
  VkImageType type = VK_IMAGE_TYPE_2D;
  switch (d.target) {
    case T_1D: type = VK_IMAGE_TYPE_1D, h = 1; break;
    case T_1D_ARRAY: type = VK_IMAGE_TYPE_1D, h = 1, layers = L.layers; break;
    case T_3D: type = VK_IMAGE_TYPE_3D, depth = d.depth ? d.depth : 1; break;
    case T_2D_ARRAY: case T_2DMS_ARRAY: case T_CUBE: case T_CUBE_ARRAY: layers = L.layers; break;
    default: break;
  }
  if (!layers) layers = 1;
  const u32 big = std::max(w, std::max(h, depth));
  // The level count is held between 1 and a full chain for the largest side: 256x64 with 12 levels
  // asked for gives min(12, 1 + 8) = 9, and 0 levels count as 1.
  u32 levels = std::min(std::max(d.levels, 1u), 1 + floor_log2(big));
  if (big == 1) levels = 1;
  u32 samples = 1;
  // A sample count Vulkan has no bit for (the game's record is not trusted) counts as one.
  if (d.samples >= 2 && d.samples <= 64 && !(d.samples & (d.samples - 1))) samples = (u32)d.samples, levels = 1;

  // Very large 2D textures lose top levels where the device cannot hold them.
  const i64 limit = tex_max_limit();
  const u32 side = std::max(w, h);
  // With a limit of 4096, a 16384x8192 texture of 15 levels gets drop 2, since 16384 >> 2 is 4096,
  // and becomes a 4096x2048 image with 13 levels.
  if (type == VK_IMAGE_TYPE_2D && samples == 1 && side >= 8192 && limit > 0) {
    u32 drop = 0;
    while ((side >> drop) > (u64)limit) drop++;
    // At least one level has to remain, so a texture with a single level drops nothing and keeps
    // its full extent even over the limit.
    drop = std::min(drop, std::min(levels - 1, 15u));
    w = std::max(w >> drop, 1u);
    h = std::max(h >> drop, 1u);
    levels -= drop;
    // The public head carries the drop, as image level 0 now stands for level drop of the console
    // texture.
    s->drop = (u8)drop;
  }
  ci.imageType = type;
  ci.extent = {w, h, depth};
  ci.mipLevels = levels;
  ci.arrayLayers = layers;
  ci.samples = (VkSampleCountFlagBits)samples;
}

// Builds usage from what the format's features allow. Needs the samples, layers and extent that
// geometry has set.
void usage_and_flags(const tex_t *t, const TexVkFormat *f, Shape *s) {
  VkImageCreateInfo &ci = s->ci;
  VkFormatFeatureFlags feat = 0;
  tex_format_features(f->vk, &feat);
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (f->depth || f->stencil) {
    if (feat & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) ci.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  } else {
    if (feat & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Storage on multisampled images is a separate device feature in Vulkan, so only single-sample
    // images ask for it.
    if ((feat & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) && ci.samples == VK_SAMPLE_COUNT_1_BIT)
      ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Colour images start out open to views of any compatible format; view_formats may narrow this
    // to a list or take it away. Depth and stencil images never get the flag here.
    ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  const i32 target = t->d.target;
  // Vulkan accepts the cube flag only for square single-sample 2D images with at least 6 layers. A
  // cube target that misses one of these is still created, and view_type_of then gives it a plain
  // or array view.
  if ((target == T_CUBE || target == T_CUBE_ARRAY) && ci.arrayLayers >= 6 && ci.extent.width == ci.extent.height &&
      ci.samples == VK_SAMPLE_COUNT_1_BIT)
    ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Without this flag the slices of a 3D image could not be bound as 2D colour attachments.
  if (ci.imageType == VK_IMAGE_TYPE_3D && (ci.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT))
    ci.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
}

// Uncompressed views of the blocks of a 4x4 block format (copies and storage writes of blocks).
void block_views(const tex_t *t, const TexKey *k, const TexVkFormat *f, Shape *s) {
  u32 bw = 0, bh = 0;
  // Only an image in its ideal format qualifies. When another format was substituted, its blocks
  // need not match those of the console format.
  if (f->depth || f->stencil || s->ci.samples != VK_SAMPLE_COUNT_1_BIT || f->vk != f->ideal) return;
  if ((t->d.flags & 0x20) && gpu_only(k->addr)) return;
  if (!qgx_fmt_bpb(t->d.format, &bw, &bh) || bw != 4 || bh != 4) return;
  // The changes go into a copy, so a refusal by block_views_ok leaves the shape as it was and
  // creation goes on without block views.
  VkImageCreateInfo ci = s->ci;
  ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Block texel views also need MUTABLE_FORMAT, which usage_and_flags has set for colour formats.
  // EXTENDED_USAGE permits the colour attachment usage that the compressed format itself lacks but
  // the uncompressed view format can have.
  ci.flags |= VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  if (ci.imageType == VK_IMAGE_TYPE_3D) ci.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  if (!block_views_ok(&ci)) return;
  s->ci = ci;
  s->block_views = 1;
}

// Narrows the formats that views may have, which can let a driver keep image compression it would
// give up for a freely mutable image. An early return leaves the image open to all compatible
// formats. Otherwise it allows the format and its sRGB twin, or the format alone when there is no
// twin.
void view_formats(const TexVkFormat *f, Shape *s) {
  VkImageCreateInfo &ci = s->ci;
  // Images with block views have to stay freely mutable, because their uncompressed view formats
  // would not be in a list of the format and its twin.
  if (!(ci.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) || s->block_views ||
      !(ci.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT))
    return;
  if ((ci.usage & VK_IMAGE_USAGE_STORAGE_BIT) && !format_list_storage()) return;
  if (!format_list_on()) return;
  const VkFormat twin = vk_srgb_twin(f->vk);
  if (twin) {
    s->view[0] = f->vk;
    s->view[1] = twin;
    s->list = VkImageFormatListCreateInfo{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
    s->list.viewFormatCount = 2;
    s->list.pViewFormats = s->view;
    // The chain points into the caller's Shape, not to a copy.
    ci.pNext = &s->list;
  } else {
    // Without a twin no other view format is expected, so the image becomes immutable and needs no
    // list.
    ci.flags &= ~VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  s->listed = 1;
}

// Usage the device refuses is left out (storage first keeps itself with EXTENDED_USAGE when it
// can); creation goes on even when the check still fails.
void check_usage(const tex_t *t, const TexVkFormat *f, Shape *s) {
  VkImageCreateInfo &ci = s->ci;
  if (usage_ok(&ci)) return;
  const unsigned qfmt = (unsigned)t->d.format;
  if ((ci.usage & VK_IMAGE_USAGE_STORAGE_BIT) && (ci.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) &&
      !(ci.flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT)) {
    // EXTENDED_USAGE moves the usage requirement from the image's format to that of each view, so
    // an sRGB image without storage support can still be written through its UNORM twin.
    ci.flags |= VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    if (usage_ok(&ci)) {
      log_limited(&g_extended, "texture format %#x (VkFormat %d): storage kept with EXTENDED_USAGE", qfmt, (int)f->vk);
      return;
    }
    // The flag did not help, so it goes before storage is left out; the next attempt then differs
    // from the first by the usage alone.
    ci.flags &= ~VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  }
  if (ci.usage & VK_IMAGE_USAGE_STORAGE_BIT) {
    log_limited(&g_refused, "texture format %#x (VkFormat %d): usage %#x refused with usage %#x; left out", qfmt,
                (int)f->vk, (unsigned)ci.usage, 8u);
    ci.usage &= ~VK_IMAGE_USAGE_STORAGE_BIT;
    if (usage_ok(&ci)) return;
  }
  // Reached when the image had no storage usage or when leaving storage out was not enough. The
  // result is not checked again.
  if (ci.usage & kFeedbackUsage) {
    log_limited(&g_refused, "texture format %#x (VkFormat %d): usage %#x refused with usage %#x; left out", qfmt,
                (int)f->vk, (unsigned)ci.usage, (unsigned)kFeedbackUsage);
    ci.usage &= ~kFeedbackUsage;
    // Cleared together with the usage bit, so that fill_head does not publish a usage the image
    // lacks.
    s->fb_usage = 0;
  }
}

VkImageAspectFlags aspect_of(const TexVkFormat *f) {
  if (f->depth && f->stencil) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  if (f->depth) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (f->stencil) return VK_IMAGE_ASPECT_STENCIL_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Cube views depend on the flag that was granted, not on the target alone: a T_CUBE of 6 layers
// that is not square gets a 2D array view. Array targets keep an array view even with one layer,
// and other 2D targets with two or more layers get one too.
VkImageViewType view_type_of(i32 target, const VkImageCreateInfo &ci) {
  const bool cube = ci.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  if (target == T_1D) return VK_IMAGE_VIEW_TYPE_1D;
  if (target == T_1D_ARRAY) return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
  if (target == T_3D) return VK_IMAGE_VIEW_TYPE_3D;
  if (target == T_CUBE && cube) return VK_IMAGE_VIEW_TYPE_CUBE;
  if (target == T_CUBE_ARRAY && cube) return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  if (target == T_2D_ARRAY || target == T_2DMS_ARRAY || ci.arrayLayers >= 2) return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  return VK_IMAGE_VIEW_TYPE_2D;
}

// Publishes what was created, not what was asked for, so it must run after check_usage has settled
// the usage. It leaves image, bound and addr alone, as those are already set by then.
void fill_head(Tex *e, const Shape &s) {
  VkTexImage &p = e->pub;
  const VkImageCreateInfo &ci = s.ci;
  const qgx_texdesc &d = e->t.d;
  p.format = e->f.vk;
  p.type = ci.imageType;
  p.view_type = view_type_of(d.target, ci);
  p.usage = ci.usage;
  p.aspect = aspect_of(&e->f);
  p.width = ci.extent.width;
  p.height = ci.extent.height;
  p.depth = ci.extent.depth;
  p.levels = ci.mipLevels;
  p.layers = ci.arrayLayers;
  p.samples = (u32)ci.samples;
  p.drop = s.drop;
  p.alpha_one = e->f.alpha_one;
  memcpy(p.chan, e->f.chan, 4);
  tex_desc_swizzle(&d, p.swz);
  p.mirrored = (u8)tex_mirrored(&e->t);
  p.block_views = s.block_views;
  p.listed = s.listed;
  p.twin = vk_srgb_twin(e->f.vk);
  p.fb_usage = s.fb_usage;
}

}  // namespace

// Returns a new entry that the caller has to register and later destroy. Null means no device, a
// buffer target, a format that is missing or unsupported, or a failed image creation; only running
// out of host memory is fatal.
Tex *create_tex(const tex_t *t, const TexKey *k, int defer_init) {
  VkCtx *c = vk_ctx();
  if (!c || t->d.target == T_BUFFER) return nullptr;
  TexVkFormat f;
  if (!tex_vk_format(t->d.format, &f)) {
    log_limited(&g_no_format, "texture format %#x has no Vulkan format: %s", (unsigned)t->d.format, f.reason);
    return nullptr;
  }
  // May replace f.vk by RGBA8 or BC1, so it has to come before the support check and before the
  // format is copied into the create info.
  if (f.astc_bc7 == 1) astc_choice(t, k, &f);
  if (!tex_vk_format_supported(&f)) {
    log_limited(&g_lacks, "texture format %#x: VkFormat %d lacks features %#x", (unsigned)t->d.format, (int)f.vk,
                (unsigned)f.need);
    return nullptr;
  }

  Shape s{};
  s.ci = VkImageCreateInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  s.ci.format = f.vk;
  s.ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  s.ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  s.ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  geometry(t, &s);
  usage_and_flags(t, &f, &s);
  block_views(t, k, &f, &s);
  // Added before check_usage so that a device which refuses it still gets an image. Images with
  // block views go without it.
  if (!s.block_views && c->feedback == VK_FEEDBACK_LAYOUT &&
      (s.ci.usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))) {
    s.ci.usage |= kFeedbackUsage;
    s.fb_usage = 1;
  }
  view_formats(&f, &s);
  check_usage(t, &f, &s);

  // Zeroed memory matters: sparse, alloc, bound and bound_to keep their zero unless a later step
  // sets them.
  auto *e = static_cast<Tex *>(calloc(1, sizeof(Tex)));
  if (!e) rt_fatal("vk: out of memory for a texture");
  e->key = *k;
  e->t = *t;
  // The storage's size follows from the description, not from the game's copy of the layout.
  qgx_tex_layout(&e->t.d, &e->t.L);
  e->f = f;
  e->seen = e->checked = tex_submit_epoch.load(std::memory_order_relaxed);
  e->pub.addr = k->addr;

  // A texture the game maps page by page in a virtual pool becomes a sparse image; any other (or
  // one the device cannot make sparse) gets its memory whole.
  VkResult r = VK_SUCCESS;
  // The guest address and storage size are passed on, and sparse_tail receives what init_image
  // later has to zero.
  if (vk_sparse_create(&s.ci, &t->d, k->addr, tex_storage_size(e), &e->pub.image, &e->sparse_tail)) e->sparse = 1;
  else r = image_memory(c, e, &s.ci);
  if (r != VK_SUCCESS) {
    creation_failed(r, t, &s.ci);
    free(e);
    return nullptr;
  }
  fill_head(e, s);
  g_last_flags.store(s.ci.flags, std::memory_order_relaxed);
  g_last_list.store(s.ci.pNext ? s.list.viewFormatCount : 0, std::memory_order_relaxed);
  // With defer_init the image is still in the UNDEFINED layout on return, and the caller must have
  // init_image recorded before any other use.
  if (!defer_init) {
    VkCommandBuffer cb = vk_upload_begin();
    init_image(e, cb);
    vk_upload_end();
  }
  return e;
}

VkImageCreateFlags tex_image_test_last_flags(void) { return g_last_flags.load(); }
u32 tex_image_test_last_list(void) { return g_last_list.load(); }
