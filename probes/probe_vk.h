// What the texture probes (--probe-astc, --probe-texpre) share on the GPU: images of their own,
// mapped host-visible buffers for their blocks and read-backs, and the move of new images into
// the general layout inside the upload batch.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

struct ProbeImage {
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
};
// A 2D image, one layer, optimal tiling, usage transfer source, transfer destination and sampled,
// device memory preferred; false when it cannot be made.
bool probe_image(VkFormat format, u32 width, u32 height, u32 levels, ProbeImage *out);
// Handed to the deferred destruction (the GPU may still use it); a null image is ignored.
void probe_image_free(ProbeImage *img);
// Barriers in cb moving the images (every level) from undefined contents into the general layout.
void probe_to_general(VkCommandBuffer cb, const VkImage *images, int n);

struct ProbeBuffer {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *map = nullptr;
};
// A mapped host-visible buffer of size bytes (fatal when none can be made).
ProbeBuffer probe_buffer(u64 size);
void probe_buffer_flush(const ProbeBuffer &b);       // after CPU writes, before the GPU reads
void probe_buffer_invalidate(const ProbeBuffer &b);  // after the GPU wrote, before the CPU reads
// Handed to the deferred destruction; a null buffer is ignored.
void probe_buffer_free(ProbeBuffer *b);
