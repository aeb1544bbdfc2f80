// Internals of image creation shared by its files, and the hooks its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "platform/plat_types.h"

typedef struct VmaPool_T *VmaPool;
typedef struct VmaAllocator_T *VmaAllocator;

// Settings of image creation, each read once on first use (KZV_TEX_MAX, KZV_VK_FORMAT_LIST,
// KZV_VK_FORMAT_LIST_STORAGE, KZV_ASTC_BC1, KZV_POOL_SPILL).
i64 tex_max_limit(void);
int format_list_on(void);
int format_list_storage(void);
int astc_bc1_on(void);
int pool_spill_on(void);

// ASTC data whose block encodings prove opacity in every texel.
int astc_opaque(const u8 *p, u64 size);
// For a BC7-re-encoded ASTC texture: keeps BC7, lowers it to RGBA8 or turns it into BC1, and
// counts the choice.
void astc_choice(const tex_t *t, const TexKey *k, TexVkFormat *f) REQUIRES(tex_lock);

// The device's answers about an image create info: its format properties cover the image, and the
// usage check (cached).
int block_views_ok(const VkImageCreateInfo *ci);
int usage_ok(const VkImageCreateInfo *ci);

// Binds img into the memory of the pool that holds e's storage; 1 when bound.
int bind_pool_memory(VkCtx *c, Tex *e, VkImage img) REQUIRES(tex_lock);
// Memory for e's image as create_tex needs it: a pool's own memory for GPU-only storage, else
// an allocation, fighting a full device; VK_SUCCESS with e's image (and allocation) set.
VkResult image_memory(VkCtx *c, Tex *e, const VkImageCreateInfo *ci) REQUIRES(tex_lock);
// Counts and logs (once per combination) a failed creation.
void creation_failed(VkResult r, const tex_t *t, const VkImageCreateInfo *ci) REQUIRES(tex_lock);

// Bytes of the console layout of e's storage.
u64 tex_layout_size(const tex_t *t);

// The texture memory pool: published (tex_pool_type first, then tex_pool with release); readers
// acquire tex_pool first, then read tex_pool_type. Every image allocated in the pool holds a
// reference, and so does the publication, so the pool is destroyed with the last of them.
struct TexPoolRec {
  u32 magic;  // TEX_POOL_MAGIC: a pool allocation's user data names its record
  VmaPool pool;
  VmaAllocator vma;
  std::atomic<i64> refs;
};
enum : u32 { TEX_POOL_MAGIC = 0x6c6f6f70u };
extern std::atomic<TexPoolRec *> tex_pool;
extern u32 tex_pool_type;
// Takes a reference unless the pool is already going; 1 when taken.
int tex_pool_ref(TexPoolRec *p);
void tex_pool_unref(TexPoolRec *p);

// Forgetting what was read or counted: the usage cache at device destruction; all of it for tests.
void usage_cache_reset(void);
void bc1_census_reset(void);
void tex_image_settings_reset(void);
void failure_census_reset(void);

// Tests.
// Settings are read again, the usage-check cache and the censuses are emptied.
void tex_image_test_reset(void);
// The next n allocations of texture images (vma_image) answer VK_ERROR_OUT_OF_DEVICE_MEMORY.
void tex_image_test_fail(int n);
// The create info flags and the chained view formats (0, 1 or 2) of the last image made.
VkImageCreateFlags tex_image_test_last_flags(void);
u32 tex_image_test_last_list(void);
// Replaces the device's answer of the usage check (null restores it); no answer is cached while
// replaced.
void tex_image_test_usage(int (*answer)(const VkImageCreateInfo *ci));
// Failed creations so far.
u64 tex_image_failures(void);
// The BC1 census: counters 0 to 5 and alpha_one.
void tex_image_bc1_census(u64 why[6], u64 *alpha_one);
// The texture pool as its tests see it: whether one is published, images allocated in pools and
// not yet destroyed, pools destroyed so far.
struct TexPoolTestState {
  int published;
  i64 images;
  u64 destroyed;
};
TexPoolTestState tex_pool_test_state(void);
// Called on the pool thread right after it published the pool (null: nothing).
void tex_pool_test_after_publish(void (*fn)(void));
// Waits for the pool thread (if any) without giving the pool up.
void tex_pool_test_wait(void);
