// The GPU hazard guard (KZV_GPU_GUARD): stops the process at the first object destroyed while a
// part naming it is unfinished, bind skipped against what the command buffer holds, or buffer
// device address 0 pushed.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

// -1 until read, 0 off, 1 on. Read on every resolve from any thread, so atomic (relaxed: the
// setting is the same whichever thread reads it first).
extern std::atomic<int> vk_guard;
int vk_guard_on_slow(void);
inline int vk_guard_on(void) {
  const int g = vk_guard.load(std::memory_order_relaxed);
  return g >= 0 ? g : vk_guard_on_slow();
}

enum { GUARD_TEST_BIND = 1, GUARD_TEST_FREE = 2 };

u64 vk_guard_use(void);
u64 vk_guard_note(u64 *use);
void vk_guard_dead(const char *what, u64 handle, u64 lo, u64 use);
void vk_guard_tie(const char *what, u64 handle, u64 lo, u64 use, u64 tie_part);
void vk_guard_cb_begin(VkCommandBuffer cb);
void vk_guard_bound_pipe(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline pipeline);
void vk_guard_bound_sets(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 first, u32 n, const VkDescriptorSet *sets);
void vk_guard_pushed(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 set);
void vk_guard_pipe_hit(VkCommandBuffer cb, int k, VkPipeline pipeline);
void vk_guard_set_hit(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 index, u64 set);
void vk_guard_address(const char *what, u64 addr);
int vk_guard_test(void);
void vk_guard_test_bind(VkCommandBuffer cb, int k);
void vk_guard_test_free(u64 use);
// An empty hook called just before the device is created.
void vk_guard_gpu_ok(void);
