// A replay without a device, on the logging recorder: render targets over a few fake textures
// (their images are numbers, never made), passes opened without a rendering begin, a graphics and
// a compute pipeline for the fake programs, guest memory on a host arena and scratch memory on the
// heap. Shared by the walk's fuzz target and the walk's tests over drawing streams.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/vk_exec.h"

namespace replay_fakes {

constexpr int kTextures = 4;
constexpr int kPrograms = 2;
constexpr u64 kArenaBytes = 1 << 16;

extern tex_t textures[kTextures];
extern dpool_t pools[kTextures];
extern prog_t programs[kPrograms];
extern u32 events[kTextures];
extern u8 arena[kArenaBytes];

inline const VkPipeline kGraphics = (VkPipeline)(uintptr_t)0x6F1;
inline const VkPipeline kCompute = (VkPipeline)(uintptr_t)0xC0F1;
inline const VkBuffer kGuest = (VkBuffer)(uintptr_t)0x6E57;
inline const VkBuffer kScratch = (VkBuffer)(uintptr_t)0x5C7;

// The image a fake texture's targets show, null for any other texture.
VkImage image_of(const tex_t *t);
// Puts the fakes into the seams of draws, dispatches, clears, mesh draws (native mesh draws on)
// and transfers (completion callbacks run at once, an occlusion pool whose queries counted
// nothing, every format feature) and turns the cutting of submissions into parts off; remove()
// undoes it. The logging recorder is the caller's.
void install(void);
void remove(void);
// The image record of a fake texture, null for any other texture.
VkTexImage *image_rec(const tex_t *t);
// A fresh state recording into cb.
void reset(VkExec *ex, VkCommandBuffer cb);

// The fixtures that stand for a record's pointers: v mod (n + 1), 0 null, else entry v mod (n + 1) - 1.
tex_t *texture(u64 v);
const dpool_t *pool(u64 v);
const prog_t *program(u64 v);
u32 *event(u64 v);
// A guest address on the arena (0 stays 0), leaving 4 KiB at its end for the bytes it is read for.
u64 guest(u64 v);

}  // namespace replay_fakes
