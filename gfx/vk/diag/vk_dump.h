// The GPU diagnostics' own memory allocator: their readback buffers stay out of the game's
// allocator, its statistics and its budget.
#pragma once

typedef struct VmaAllocator_T *VmaAllocator;

// Made on first use for the current device; a failure is fatal.
VmaAllocator dvma(void);
// Destroys it (back-end shutdown); the next dvma() makes a new one.
void vk_dump_shutdown(void);
