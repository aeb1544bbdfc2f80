// Stand-in until the hazard guard lands: always off. Replaced by vk_guard*.cpp.
#include "gfx/vk/sync/vk_guard.h"

// Answers the guard's calls without checking or recording anything, so no call here can stop the
// process.
int vk_guard = 0;
int vk_guard_on_slow(void) { return vk_guard = 0; }
// Part 0 stands for no use, as outside a recording.
u64 vk_guard_use(void) { return 0; }
// Leaves the stored use as it is and returns it as the earlier value.
u64 vk_guard_note(u64 *use) { return *use; }
void vk_guard_dead(const char *, u64, u64, u64) {}
void vk_guard_tie(const char *, u64, u64, u64, u64) {}
void vk_guard_cb_begin(VkCommandBuffer) {}
void vk_guard_bound_pipe(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) {}
void vk_guard_bound_sets(VkCommandBuffer, VkPipelineBindPoint, u32, u32, const VkDescriptorSet *) {}
void vk_guard_pushed(VkCommandBuffer, VkPipelineBindPoint, u32) {}
void vk_guard_pipe_hit(VkCommandBuffer, int, VkPipeline) {}
void vk_guard_set_hit(VkCommandBuffer, VkPipelineBindPoint, u32, u64) {}
void vk_guard_address(const char *, u64) {}
// 0 selects neither the bind test nor the free test.
int vk_guard_test(void) { return 0; }
void vk_guard_test_bind(VkCommandBuffer, int) {}
void vk_guard_test_free(u64) {}
void vk_guard_gpu_ok(void) {}
