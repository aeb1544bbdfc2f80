// The draw cache of descriptor sets: one process-wide table of written descriptor sets, keyed by
// set layout and the descriptor words (uniform-buffer offsets taken out, they travel as dynamic
// offsets). The sets name Vulkan objects, so every destroyer of a buffer, view or image that a
// descriptor may show reports it to vk_destroy_note first; the cache empties itself whole at the
// next request after such a report.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VkPipeInfo;
union VkDescSlot;

// What a new set is written from (the write callback's context).
struct DcWrite {
  const VkPipeInfo *info;
  u32 s;                     // set index
  const VkDescSlot *d;       // the set's descriptor slots
  VkWriteDescriptorSet *w;   // the draw's write structures, or null
  u32 i0, i1;                // the set's run of bindings
};

// The cached or new set of layout sl holding the n slots d. fence is the timeline value of the
// command buffer being recorded (pools of an emptied cache are destroyed once it completes);
// write fills a new set.
VkDescriptorSet vk_dcache_get(VkDescriptorSetLayout sl, const VkDescSlot *d, u32 n, u64 fence,
                              void (*write)(DcWrite *ctx, VkDescriptorSet set), DcWrite *ctx);
// Raised every time the cache is emptied; holders of cached sets outside it compare it.
u64 vk_dcache_epoch(void);
// A Vulkan object is about to be destroyed: when the cache holds its handle, vk_destroy_gen moves.
// Any thread.
void vk_destroy_note(u64 handle);
// "perf: draw cache: ..." and the counters start again.
void vk_exec_draw_cache_log(void);
// Destroys every set pool at once; the device must be idle.
void vk_dcache_shutdown(void);
