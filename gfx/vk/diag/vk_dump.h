// The GPU diagnostics' own memory allocator: their readback buffers stay out of the game's
// allocator, its statistics and its budget.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocator_T *VmaAllocator;

// Made on first use for the current device; a failure is fatal.
VmaAllocator dvma(void);
// A host-visible, mapped buffer of `bytes` that copies can write into and the host reads at
// random, from dvma(); 0 when it cannot be made (nothing is left then).
int dvma_readback(u64 bytes, VkBuffer *buf, void **alloc, const u8 **map);
// Destroys it (back-end shutdown); the next dvma() makes a new one.
void vk_dump_shutdown(void);
