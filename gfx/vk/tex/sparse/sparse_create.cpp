// A sparse image for a texture in the virtual pools: the create info made sparse, the device's
// blocks checked against the console's tiles, the tables that take a page to its blocks, the
// memory of the levels outside the tiles, and every page bound to its slot.
#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_gen2.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

// Turns a texture's create info into a sparse image whose 64 KiB pages are bound to shared slots.
// Textures that cannot be sparse are turned away first, with 0, a null image and an empty tail.
// For the others a SparseImg is built, sp_layout fills its per-level offsets, the tail gets its
// memory, and the image is linked into sp and its tiled levels bound under sp_lock. The upload
// batch is opened before that lock and ended after its release.
constexpr VkImageCreateFlags kSparseFlags =
    VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT | VK_IMAGE_CREATE_SPARSE_ALIASED_BIT;
constexpr i32 kCube = 8, kCubeArray = 9;
constexpr u64 kMiB = 1ull << 20;

// The l < 32 test avoids shifting a u32 by its full width, which is undefined.
u32 level_size(u32 size, u32 l) { return l < 32 && (size >> l) > 1 ? size >> l : 1; }
u32 ceil_div(u32 a, u32 b) { return (a + b - 1) / b; }

// The refusals and failures of creation share one limit: 8 lines in all.
bool refusal_line(void) {
  // Takes sp_lock itself, so callers must not hold it.
  plat_mutex_lock(&sp_lock);
  const bool say = sp.n_refused_lines < 8;
  if (say) sp.n_refused_lines++;
  plat_mutex_unlock(&sp_lock);
  return say;
}

// Whether the texture is one the game maps page by page.
bool qualifies(const VkImageCreateInfo *ci, const qgx_texdesc *d, u64 addr) {
  // Shifted by 36 the address must be 8, so only 0x8000000000 to 0x8FFFFFFFFF passes.
  if (!sp_images_on() || (addr >> 36) != (SP_VIRT_LO >> 36) || !(d->flags & SP_TEX_FLAG)) return false;
  if (ci->imageType != VK_IMAGE_TYPE_2D || ci->samples != VK_SAMPLE_COUNT_1_BIT ||
      !(ci->usage & VK_IMAGE_USAGE_SAMPLED_BIT))
    return false;
  // An image that leaves out top levels no longer has the console's tiles.
  if (ci->extent.width != std::max(d->width, 1u) || ci->extent.height != std::max(d->height, 1u)) return false;
  return sp_sink->supported() != 0;
}

void log_made(const SparseImg *si) REQUIRES(sp_lock) {
  const i64 n = sp.n_images;
  // Logs counts up to 16, then only powers of two: 32, 64, 128.
  if (n > 16 && (n & (n - 1))) return;
  rt_log("vk: sparse image %lld: %#llx %ux%u layers %u VkFormat %d, QGX tile %ux%u (%u levels, %u pages a layer), "
         "Vulkan block %ux%u of %llu bytes, mip tail from level %u, %llu MiB of address space; %lld slots live",
         (long long)n, (unsigned long long)si->addr, si->w, si->h, si->layers, (int)si->fmt, si->ntw, si->nth, si->nnvn,
         si->stride, si->gw, si->gh, (unsigned long long)si->slot_size, si->tail_end,
         (unsigned long long)(si->va_size / kMiB), (long long)sp.n_slots);
}

}  // namespace

// Packs the levels of one layer one after another: 512x512 with 128x128 tiles and three levels has
// 16, 4 and 1 tiles, so tile0 is 0, 16, 20 and stride is 21. Tiles are counted over the nnvn
// console levels, blocks only over the nlev levels bound through slots.
int sp_layout(SparseImg *si) {
  if (si->nnvn > SP_MAX_LEVELS || si->nlev > si->nnvn || !si->ntw || !si->nth || !si->gw || !si->gh) return 0;
  u64 tiles = 0, blocks = 0;
  for (u32 l = 0; l < si->nnvn; l++) {
    const u32 lw = level_size(si->w, l), lh = level_size(si->h, l);
    si->tiles_x[l] = ceil_div(lw, si->ntw);
    si->tiles_y[l] = ceil_div(lh, si->nth);
    si->tile0[l] = (u32)tiles;
    tiles += (u64)si->tiles_x[l] * si->tiles_y[l];
  }
  for (u32 l = 0; l < si->nlev; l++) {
    const u32 lw = level_size(si->w, l), lh = level_size(si->h, l);
    si->bx[l] = ceil_div(lw, si->gw);
    si->blk0[l] = (u32)blocks;
    blocks += (u64)si->bx[l] * ceil_div(lh, si->gh);
  }
  // The sums are 64-bit so that overflow of the u32 tables shows here. Blocks are multiplied by
  // the layers because bound and dirty cover the whole image.
  if (tiles > UINT32_MAX || blocks * si->layers > UINT32_MAX) return 0;
  si->stride = (u32)tiles;
  si->nblk = (u32)blocks;
  return 1;
}

int vk_sparse_create(const VkImageCreateInfo *ci0, const qgx_texdesc *d, u64 addr, u64 size, VkImage *image,
                     VkSparseTail *tail) {
  *image = VK_NULL_HANDLE;
  *tail = VkSparseTail{};
  if (!qualifies(ci0, d, addr)) return 0;

  VkImageCreateInfo ci = *ci0;
  // The sparse flags cleared here return on the next line, so a non-cube image only loses cube
  // compatibility.
  if (d->target != kCube && d->target != kCubeArray) ci.flags &= ~(VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT | kSparseFlags);
  ci.flags |= kSparseFlags;
  ci.usage &= ~VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;

  VkSparseImageFormatProperties props[4];
  const u32 nprops = sp_sink->format_props(&ci, props, 4);
  if (!nprops || (props[0].flags & VK_SPARSE_IMAGE_FORMAT_NONSTANDARD_BLOCK_SIZE_BIT)) {
    if (refusal_line())
      rt_log("vk: sparse: VkFormat %d usage %#x has no standard sparse blocks", (int)ci.format, (unsigned)ci.usage);
    return 0;
  }
  const u32 gw = props[0].imageGranularity.width, gh = props[0].imageGranularity.height;
  i32 lay[4];
  qgx_sparse_tile_layout(d, lay);
  const u32 nnvn = (u32)std::max(lay[0], 0), ntw = (u32)std::max(lay[1], 0), nth = (u32)std::max(lay[2], 0);
  // A console tile must split into whole Vulkan blocks: 128 texels divide into blocks of 64 but
  // not of 96. Negative tile sizes were clamped to 0 above and are refused here too.
  if (!gw || !gh || !ntw || !nth || ntw % gw || nth % gh || nnvn > SP_MAX_LEVELS) {
    if (refusal_line())
      rt_log("vk: sparse: QGX tile %ux%u is not whole Vulkan blocks of %ux%u (VkFormat %d)", ntw, nth, gw, gh,
             (int)ci.format);
    return 0;
  }

  VkImage img = VK_NULL_HANDLE;
  SparseImageInfo info{};
  const VkResult r = sp_sink->image_create(&ci, &img, &info);
  if (r != VK_SUCCESS) {
    if (refusal_line()) {
      const u64 need = sp_sink->image_size(&ci);
      plat_mutex_lock(&sp_lock);
      const u64 va = sp.sparse_va;
      const i64 live = sp.n_images;
      plat_mutex_unlock(&sp_lock);
      rt_log("vk: sparse: vkCreateImage failed (%d; VkFormat %d %ux%u layers %u levels %u, %llu MiB of address space; "
             "%llu MiB in %lld sparse images live, device sparse address space %llu MiB)",
             (int)r, (int)ci.format, ci.extent.width, ci.extent.height, ci.arrayLayers, ci.mipLevels,
             (unsigned long long)(need / kMiB), (unsigned long long)(va / kMiB), (long long)live,
             (unsigned long long)(sp_sink->address_space() / kMiB));
    }
    return 0;
  }

  auto *si = static_cast<SparseImg *>(calloc(1, sizeof(SparseImg)));
  if (!si) rt_fatal("vk: out of memory (sparse table)");
  si->img = img;
  si->addr = addr;
  si->size = size;
  si->aspect = props[0].aspectMask;
  si->fmt = ci.format;
  si->w = ci.extent.width;
  si->h = ci.extent.height;
  si->layers = ci.arrayLayers;
  si->ntw = ntw, si->nth = nth, si->gw = gw, si->gh = gh;
  si->nnvn = nnvn;
  si->nmips = ci.mipLevels;
  si->va_size = info.size;
  si->slot_size = info.alignment;
  si->type_bits = info.type_bits;
  si->has_tail_req = info.has_tail_req;
  si->tail_req = info.tail_req;
  const u32 tail_lod = info.has_tail_req ? info.tail_req.imageMipTailFirstLod : si->nmips;
  // With 10 levels, a mip tail from level 7 and 5 tiled levels, tail_end is 7 and nlev 5: levels 0
  // to 4 go through slots, and 5 to 9 use the tail memory.
  si->tail_end = std::min(tail_lod, si->nmips);
  si->nlev = std::min(nnvn, si->tail_end);
  if (!sp_layout(si)) rt_fatal("vk: out of memory (sparse table)");
  const u64 nblocks = (u64)si->layers * si->nblk;
  // Asks for at least one element, since calloc of zero may return null and look like a failure. A
  // null entry means not resident.
  si->bound = static_cast<Slot **>(calloc(nblocks ? nblocks : 1, sizeof(Slot *)));
  si->dirty = static_cast<u8 *>(calloc(nblocks ? nblocks : 1, 1));
  if (!si->bound || !si->dirty) rt_fatal("vk: out of memory (sparse table)");

  // The batch first: making slots puts their zeros and contents there, and its lock comes first.
  VkCommandBuffer cb = sp_sink->batch_begin();
  plat_mutex_lock(&sp_lock);
  sp_maps_ready();
  tail_alloc(si);
  plat_mutex_unlock(&sp_lock);
  // Runs without sp_lock because the queue lock it takes must be acquired first. The image is not
  // in sp.images yet, so sp_find cannot reach it.
  if (si->tail_pending && sp_order_on()) tail_bind_now(si);

  plat_mutex_lock(&sp_lock);
  si->next = sp.images;
  sp.images = si;
  if (si->tail_pending) sp.ntail_pending++;
  sp.sparse_va += si->va_size;
  sp.n_images++;
  sp_live.fetch_add(1, std::memory_order_release);
  // Goes from the smallest level to the largest, so the coarse levels ask for slots before the
  // budget can run out.
  for (u32 l = si->nlev; l-- > 0;)
    for (u32 a = 0; a < si->layers; a++) {
      // With stride 21 and tile0 16, layer 1 starts at page 37, which is addr + 0x250000.
      const u64 lo = addr + ((u64)a * si->stride + si->tile0[l]) * SP_PAGE;
      bind_range(si, lo, lo + (u64)si->tiles_x[l] * si->tiles_y[l] * SP_PAGE, cb);
    }
  log_made(si);
  // The size reported is one layer of level nlev in whole blocks, and 0 when no tail memory was
  // allocated.
  if (si->tail_alloc.alloc) {
    const u32 lw = level_size(si->w, si->nlev), lh = level_size(si->h, si->nlev);
    *tail = VkSparseTail{si->nlev, si->aspect, (u64)ceil_div(lw, gw) * ceil_div(lh, gh) * si->slot_size};
  } else {
    *tail = VkSparseTail{si->nlev, si->aspect, 0};
  }
  plat_mutex_unlock(&sp_lock);
  sp_sink->batch_end();
  *image = img;
  return 1;
}
