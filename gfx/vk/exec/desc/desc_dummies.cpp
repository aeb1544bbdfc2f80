// The zero buffer, the default samplers and the dummy images that show where a descriptor has
// nothing of its own, so that no descriptor is ever null.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_thread.h"

// Shared by all threads. The ready member tells whether the rest is filled in; dummies_init sets
// it last.
DrawZ Z;

// Indexed by the DV_ kinds, so the rows must keep their order. A row gives image type, view type,
// layers, samples and create flags; cube views need six layers and the cube-compatible flag.
const DummyInfo dinfo[DV_N_] = {
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, 1, VK_SAMPLE_COUNT_1_BIT, 0},
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, 1, VK_SAMPLE_COUNT_1_BIT, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, VK_SAMPLE_COUNT_1_BIT, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, VK_SAMPLE_COUNT_1_BIT, 0},
    {VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 1, VK_SAMPLE_COUNT_1_BIT, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 6, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 6, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, VK_SAMPLE_COUNT_4_BIT, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, VK_SAMPLE_COUNT_4_BIT, 0},
};

namespace {

// Indexed by the texture format code, and its length is the bound in tex_format_of. Codes 0 and 25
// both give R8G8B8A8_UNORM, so they share one entry in the table of storage dummies.
const VkFormat k_tex_format[40] = {
    VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_R8_UNORM,           VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_UINT,             VK_FORMAT_R8_SINT,            VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R16_UNORM,           VK_FORMAT_R16_SNORM,          VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SINT,            VK_FORMAT_R32_SFLOAT,         VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,            VK_FORMAT_R8G8_UNORM,         VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_UINT,           VK_FORMAT_R8G8_SINT,          VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_UNORM,        VK_FORMAT_R16G16_SNORM,       VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SINT,         VK_FORMAT_R32G32_SFLOAT,      VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32_SINT,         VK_FORMAT_R8G8B8A8_UNORM,     VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_UINT,       VK_FORMAT_R8G8B8A8_SINT,      VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SINT,   VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,   VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UINT_PACK32,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,
};

// Storage dummies of a particular format.
struct StorageDummy {
  // Nonzero once the entry owns an image; di and fmt are its key and mean nothing before that.
  int used;
  int di;
  VkFormat fmt;
  DummyImg d;
};
constexpr int SD_N = 48;
// Held over the search and the creation in storage_dummy. A thread that needs tex_lock as well
// must take that one first.
PlatMutex sd_lock ACQUIRED_AFTER(tex_lock);
StorageDummy SD[SD_N] GUARDED_BY(sd_lock);
// Serialises building and tearing down Z; shutdown takes sd_lock while holding it.
PlatMutex init_lock;

int magenta_on(void) {
  static int on = -1;
  if (on < 0) {
    const char *v = cfg_get("KZV_STANDIN_MAGENTA");
    on = v && atoi(v) != 0;
  }
  return on;
}

// Outside the cube kinds sview is the same handle as view, so it is destroyed separately only when
// it differs. Each view is noted before its handle dies, and the image goes after the views that
// refer to it. Null members are skipped.
void destroy_dummy(VkCtx *c, DummyImg *d) {
  if (d->sview && d->sview != d->view) {
    desc_destroy_note((u64)d->sview);
    vkDestroyImageView(c->device, d->sview, nullptr);
  }
  if (d->view) {
    desc_destroy_note((u64)d->view);
    vkDestroyImageView(c->device, d->view, nullptr);
  }
  if (d->image) vmaDestroyImage(c->vma, d->image, d->alloc);
  *d = DummyImg{};
}

// One buffer serves for uniform, storage, texel, index and vertex reads, hence the wide usage. The
// texel view covers it all: 65536 bytes at 16 bytes per texel are 4096 texels.
void zero_buffer(VkCtx *c) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 65536;
  bi.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
             VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  // Host-visible mapped memory lets the zeros be written directly, without an upload command
  // buffer.
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(c->vma, &bi, &ai, &Z.zbuf, &Z.zalloc, &info) != VK_SUCCESS || !info.pMappedData)
    rt_fatal("vk: zero buffer failed");
  memset(info.pMappedData, 0, 65536);
  // Needed where the memory is not host-coherent; otherwise the GPU might not see the zeros.
  vmaFlushAllocation(c->vma, Z.zalloc, 0, VK_WHOLE_SIZE);
  VkBufferViewCreateInfo vi{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
  vi.buffer = Z.zbuf;
  vi.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  vi.offset = 0;
  vi.range = 65536;
  if (vkCreateBufferView(c->device, &vi, nullptr, &Z.zview) != VK_SUCCESS) rt_fatal("vk: zero buffer view failed");
  desc_name((u64)Z.zbuf);
  desc_name((u64)Z.zview);
}

}  // namespace

// The low byte of type is the dimension and the flags lie above it. The array flag is ignored for
// 3D, the multisample flag counts only in the 2D case, and an unknown dimension is treated as 2D.
int dummy_index(u32 type) {
  const u32 dim = type & 0xFF;
  const int arr = (type & RES_ARRAY) != 0;
  if (dim == RES_DIM_1D) return arr ? DV_1D_ARRAY : DV_1D;
  if (dim == RES_DIM_3D) return DV_3D;
  if (dim == RES_DIM_CUBE) return arr ? DV_CUBE_ARRAY : DV_CUBE;
  if (type & RES_MS) return arr ? DV_2D_MS_ARRAY : DV_2D_MS;
  return arr ? DV_2D_ARRAY : DV_2D;
}

// Has to agree with dummy_index on the dimension and array rules. The multisample flag plays no
// part, because Vulkan has no separate view type for it.
VkImageViewType res_view_type(u32 type) {
  const u32 dim = type & 0xFF;
  const int arr = (type & RES_ARRAY) != 0;
  if (dim == RES_DIM_1D) return arr ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
  if (dim == RES_DIM_3D) return VK_IMAGE_VIEW_TYPE_3D;
  if (dim == RES_DIM_CUBE) return arr ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
  return arr ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
}

// Code 39 is the last one in the table; from 40 on the answer is R8G8B8A8_UNORM, so a bad code
// never reads past the end.
VkFormat tex_format_of(u32 code) { return code < 40 ? k_tex_format[code] : VK_FORMAT_R8G8B8A8_UNORM; }

// Tells whether a texel takes 32 bits, by ranges of the VkFormat values that Vulkan fixes:
// R32_SFLOAT (100) is inside, R16_SFLOAT (76) falls into a gap.
int texel32(VkFormat f) {
  const int v = (int)f;
  return (v >= 37 && v <= 69) || (v >= 77 && v <= 83) || (v >= 98 && v <= 100) || v == 122 || v == 123;
}

// Makes a 1x1 image of the given kind and format with its views, then records its layout change
// and clear through the upload path. The caller owns the results and frees them with
// destroy_dummy; a failed creation is fatal, so no error is returned.
void make_dummy(int kind, VkFormat fmt, VkImage *image, VmaAllocation *alloc, VkImageView *view, VkImageView *sview) {
  VkCtx *c = vk_ctx();
  const DummyInfo &di = dinfo[kind];
  const int ms = di.samples != VK_SAMPLE_COUNT_1_BIT;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.flags = di.flags;
  ii.imageType = di.image;
  ii.format = fmt;
  ii.extent = {1, 1, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = di.layers;
  ii.samples = di.samples;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Storage use of multisampled images is an optional Vulkan feature, so those kinds are made for
  // sampling only.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | (ms ? 0 : VK_IMAGE_USAGE_STORAGE_BIT);
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(c->vma, &ii, &ai, image, alloc, nullptr) != VK_SUCCESS)
    rt_fatal("vk: stand-in image %d failed", kind);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = *image;
  vi.viewType = di.view;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, di.layers};
  if (vkCreateImageView(c->device, &vi, nullptr, view) != VK_SUCCESS) rt_fatal("vk: stand-in view failed");
  desc_name((u64)*view);
  *sview = *view;
  if (kind == DV_CUBE || kind == DV_CUBE_ARRAY) {
    // Storage views cannot be cubes.
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    // The subresource range in vi is unchanged, so the array view reaches all six faces as layers.
    if (vkCreateImageView(c->device, &vi, nullptr, sview) != VK_SUCCESS) rt_fatal("vk: stand-in view failed");
    desc_name((u64)*sview);
  }
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, di.layers};
  VkCommandBuffer cb = vk_upload_begin();
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  // The old contents may be discarded because the clear below writes the whole image. GENERAL then
  // suits both sampling and storage access, so the image needs no later layout change.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = *image;
  b.subresourceRange = all;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  rc_vkCmdPipelineBarrier2(cb, &dep);
  VkClearColorValue col{};
  // The clear value is a union, and an integer format would read these floats as raw bits, so only
  // the R8G8B8A8_UNORM dummies are coloured. Other formats stay zero.
  if (magenta_on() && fmt == VK_FORMAT_R8G8B8A8_UNORM) col.float32[0] = col.float32[2] = col.float32[3] = 1.0f;
  rc_vkCmdClearColorImage(cb, *image, VK_IMAGE_LAYOUT_GENERAL, &col, 1, &all);
  // Makes the clear visible to reads in whatever stage comes next.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
  vk_upload_end();
}

// Cheap to call repeatedly: once ready is set it returns without the lock. Threads that arrive
// during the first build wait on init_lock, then find ready set by the second check and build
// nothing.
void dummies_init(void) {
  if (__atomic_load_n(&Z.ready, __ATOMIC_ACQUIRE)) return;
  plat_mutex_lock(&init_lock);
  if (!Z.ready) {
    VkCtx *c = vk_ctx();
    if (!c) rt_fatal("vk: zero buffer failed");
    zero_buffer(c);
    samp_par p{};
    p.lod_max = 1000.0f;
    Z.samp = vk_sampler_for(&p);
    // The same parameters are reused, so the shadow sampler differs from the plain one only in its
    // comparison.
    p.cmp_mode = 1;
    p.cmp_func = 8;
    Z.samp_shadow = vk_sampler_for(&p);
    for (int k = 0; k < DV_N_; k++)
      make_dummy(k, VK_FORMAT_R8G8B8A8_UNORM, &Z.img[k].image, &Z.img[k].alloc, &Z.img[k].view, &Z.img[k].sview);
    // Stored last and with release order, so a thread that sees ready set without taking the lock
    // also sees the finished handles.
    __atomic_store_n(&Z.ready, 1, __ATOMIC_RELEASE);
  }
  plat_mutex_unlock(&init_lock);
}

// Meaningful only between dummies_init and vk_exec_draw_shutdown; neither getter creates anything.
VkBuffer vk_exec_zero_buffer(void) { return Z.zbuf; }
VkBufferView vk_exec_zero_view(void) { return Z.zview; }

// Returns a storage view of kind k whose format matches the code, making it on first use. For
// DV_2D and code 11 the first call creates an R32_UINT image and later calls find it again. With
// all 48 entries taken by other pairs, the caller gets the R8G8B8A8_UNORM dummy of that kind.
VkImageView storage_dummy(int k, u32 code) {
  const VkFormat f = tex_format_of(code);
  VkImageView v = Z.img[k].sview;
  plat_mutex_lock(&sd_lock);
  // -1 means no free entry so far, -2 that the pair was found, and 0 or more is the first free
  // entry, used only when the search finds no match.
  int free_at = -1;
  for (int i = 0; i < SD_N; i++) {
    if (SD[i].used && SD[i].di == k && SD[i].fmt == f) {
      v = SD[i].d.sview;
      free_at = -2;
      break;
    }
    if (!SD[i].used && free_at == -1) free_at = i;
  }
  if (free_at >= 0) {
    StorageDummy &s = SD[free_at];
    // Created with sd_lock still held, so two threads asking for the same pair cannot both make
    // it.
    make_dummy(k, f, &s.d.image, &s.d.alloc, &s.d.view, &s.d.sview);
    s.used = 1;
    s.di = k;
    s.fmt = f;
    v = s.d.sview;
  }
  plat_mutex_unlock(&sd_lock);
  return v;
}

// Does nothing unless dummies_init has finished. Vulkan requires that no pending GPU work still
// uses these objects, so the caller has to wait for that first.
void vk_exec_draw_shutdown(void) {
  plat_mutex_lock(&init_lock);
  if (Z.ready) {
    VkCtx *c = vk_ctx();
    for (DummyImg &d : Z.img) destroy_dummy(c, &d);
    plat_mutex_lock(&sd_lock);
    for (StorageDummy &s : SD) {
      if (s.used) destroy_dummy(c, &s.d);
      s = StorageDummy{};
    }
    plat_mutex_unlock(&sd_lock);
    vk_exec_bind_shutdown();
    vk_exec_cb_shutdown();
    vk_usnap_shutdown();
    // The view goes before the buffer it was made from.
    if (Z.zview) {
      desc_destroy_note((u64)Z.zview);
      vkDestroyBufferView(c->device, Z.zview, nullptr);
    }
    if (Z.zbuf) {
      desc_destroy_note((u64)Z.zbuf);
      vmaDestroyBuffer(c->vma, Z.zbuf, Z.zalloc);
    }
    // Clears ready along with the handles, so a second shutdown does nothing and a later
    // dummies_init builds everything anew.
    Z = DrawZ{};
  }
  plat_mutex_unlock(&init_lock);
}
