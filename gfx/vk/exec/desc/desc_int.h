// Image views and descriptor images inside their folder and for its tests: the dummy kinds, the
// view cache, the per-thread texture descriptor memo and the process-wide zero buffer and dummies.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

// Resource type bits of GfxShaderRes.type: the low byte is the dimension.
enum : u32 {
  RES_DIM_1D = 1,
  RES_DIM_3D = 4,
  RES_DIM_CUBE = 5,
  RES_ARRAY = 0x100,
  RES_MS = 0x200,
  RES_SHADOW = 0x400,
};

// Dummy kinds: one dummy image per kind shows where no suitable image exists.
enum : int {
  DV_1D = 0,
  DV_1D_ARRAY = 1,
  DV_2D = 2,
  DV_2D_ARRAY = 3,
  DV_3D = 4,
  DV_CUBE = 5,
  DV_CUBE_ARRAY = 6,
  DV_2D_MS = 7,
  DV_2D_MS_ARRAY = 8,
  DV_N_ = 9,
};

struct DummyInfo {
  VkImageType image;
  VkImageViewType view;
  u32 layers;
  VkSampleCountFlagBits samples;
  VkImageCreateFlags flags;
};
extern const DummyInfo dinfo[DV_N_];

int dummy_index(u32 type);
VkImageViewType res_view_type(u32 type);
// The storage format code of a shader resource (0..39) as a Vulkan format; R8G8B8A8_UNORM past it.
VkFormat tex_format_of(u32 code);
int texel32(VkFormat f);

struct DummyImg {
  VkImage image;
  VmaAllocation alloc;
  VkImageView view, sview;
};

// The zero buffer, the default samplers and the dummies (written once by dummies_init).
struct DrawZ {
  int ready;
  VkBuffer zbuf;
  VmaAllocation zalloc;
  VkBufferView zview;
  VkSampler samp, samp_shadow;
  DummyImg img[DV_N_];
};
extern DrawZ Z;

void make_dummy(int kind, VkFormat fmt, VkImage *image, VmaAllocation *alloc, VkImageView *view,
                VkImageView *sview);
// The storage view of a dummy of kind k in the Vulkan format of storage format code code.
VkImageView storage_dummy(int k, u32 code);

// The key of a cached view, compared as its bytes.
struct ViewKey {
  VkImage image;
  VkFormat format;
  VkImageViewType type;
  u32 aspect;
  u32 level0, levels, layer0, layers;
  u32 swz;  // QGX codes of r, g, b, a in bytes 0..3; VIEW_SWZ_TARGET, VIEW_SWZ_BLOCKS
};
static_assert(sizeof(ViewKey) == 40);
enum : u32 { VIEW_SWZ_TARGET = 0xFFFFFFFFu, VIEW_SWZ_BLOCKS = 0xFFFFFFFEu };

// The cached view of k, made from ci on a miss (ci's image, format, type, range and components
// must describe k); null when creation failed. Under the texture registry's lock.
VkImageView view_cached(const ViewKey *k, const VkImageViewCreateInfo *ci) REQUIRES(tex_lock);
VkComponentSwizzle swz_of(u8 code);

// The texture descriptor memo of one recording thread (8192 entries; null: no memo).
struct TexMemo {
  u64 h;
  u64 tok;
  u32 gen;
  u32 epoch;
  u32 sgen;
  u16 type;
  u8 separate;
  u8 valid;
  VkImage image;
  VkDescriptorImageInfo out;
};
enum : u32 { TEX_MEMO_N = 8192 };
extern thread_local TexMemo *TD;
extern thread_local u64 td_stat[7];

// Destroy notes the view cache gave: vk_destroy_gen moves when one of its views, the zero buffer,
// or a dummy view is destroyed.
void desc_destroy_note(u64 handle);
// Remembers a handle whose destruction desc_destroy_note must see.
void desc_name(u64 handle);

// Tests: cached views and images with views now; once-read settings read again.
u32 desc_test_views(void);
u32 desc_test_images(void);
void desc_test_reread(void);
void desc_test_reread_quality(void);

// The contract's tex_info_full, with the lock its caller holds.
void tex_info_full(VkExec *ex, const GfxShaderRes *r, u64 h, int storage, int separate, VkDescriptorImageInfo *out,
                   VkImage *image) REQUIRES(tex_lock);
