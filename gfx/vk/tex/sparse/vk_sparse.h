// Sparse residency of textures in the game's virtual memory pools. Each 64 KiB page of such a
// texture's storage is mapped by the game to a page of a physical pool, or to nothing; the
// texture's Vulkan image is a sparse image whose blocks are backed by slots of device memory chosen
// by the physical page behind each page, so two textures (or two places of one texture) over the
// same physical page with the same format share memory, and an unmapped page is not resident.
// Binds are collected when images are made and pages remapped, and reach the GPU batched before
// the next queue submission, ordered against it with a timeline semaphore.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_types.h"

struct qgx_texdesc;

// The levels of a sparse image that lie outside the console's whole tiles (and the mip tail):
// image creation clears them with a zeroed buffer of zero_bytes (0: the image has no memory for
// them).
struct VkSparseTail {
  u32 first;  // first level outside the tiles
  VkImageAspectFlags aspect;
  u64 zero_bytes;  // bytes that cover level `first` (its blocks x the block size)
};

// Makes a sparse image for a texture when it qualifies (sparse images on, storage in the virtual
// pools' range, descriptor flag SPARSE, a 2D single-sampled sampled image whose format has the
// standard sparse blocks): 1 with *image and *tail filled, else 0 and the caller makes a normal
// image. ci is the create info the texture would get; size the bytes of its storage.
int vk_sparse_create(const VkImageCreateInfo *ci, const qgx_texdesc *desc, u64 addr, u64 size, VkImage *image,
                     VkSparseTail *tail);
// Forgets a sparse image and releases its slots; the timeline value after which its binds are no
// longer in use (0 for an image that is not sparse). The caller destroys the image only after the
// timeline has passed it.
u64 vk_sparse_destroy(VkImage image);
int vk_sparse_is(VkImage image);
// The virtual pools' page mapping changed over [lo, lo + size): every sparse image there binds its
// pages again (at the next order).
void vk_sparse_remap(u64 lo, u64 size);
// The GPU wrote a region of a level (w 0: the whole level) of layers [layer0, layer0 + layers).
void vk_sparse_written(VkImage image, u32 level, u32 layer0, u32 layers, u32 x, u32 y, u32 w, u32 h);
// Under the queue lock, for a queue submission being prepared with timeline value fence (0 none):
// binds 0 takes an order only, 1 issues the pending binds and then takes an order, 2 issues the
// pending binds only (the answer is empty).
VkSparseOrder vk_sparse_order(u64 fence, int binds);
// For capture: emit(key, 16, bytes, block bytes, ctx) for every slot the GPU wrote; the bytes
// emitted.
u64 vk_sparse_dump(void (*emit)(const void *key, u32 klen, const void *bytes, u64 n, void *ctx), void *ctx);
// For capture replay: the contents of a slot by its key, given to the slot when it is made.
void vk_sparse_load(const void *key, u32 klen, const void *bytes, u64 n);
// At device teardown: every slot, block, tail memory and semaphore goes.
void vk_sparse_shutdown(void);

// Counters of the sparse images, for diagnostics and tests.
struct VkSparseStats {
  i64 images, slots, blocks, over, failed, host_blocks, binds, calls, written, tail_writes;
  u64 va_bytes, bind_ns;
};
void vk_sparse_stats(VkSparseStats *out);
