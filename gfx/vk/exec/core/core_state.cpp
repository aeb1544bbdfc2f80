// The replay's state: the replay thread's VkExec, this thread's position and recording, and the
// per-frame counters.
#include "gfx/vk/exec/core/core_int.h"

VkExec X;

thread_local u64 x_pos;
thread_local VkExec *x_cur;
thread_local VkExec *x_here_ex;
thread_local int split_ending;
thread_local int op_hit;

VkExecFrame vk_exec_frame_all;
thread_local VkExecFrame *vk_exec_frame_cur = &vk_exec_frame_all;

u64 vk_exec_op_pos(void) { return x_pos; }
void vk_exec_op_pos_set(u64 pos) { x_pos = pos; }
u64 vk_exec_recording_fence(void) { return x_cur ? x_cur->fence : 0; }

void vk_exec_frame_add(const VkExecFrame *f) {
  u64 *to = &vk_exec_frame_all.passes;
  const u64 *from = &f->passes;
  for (size_t i = 0; i < sizeof(VkExecFrame) / sizeof(u64); i++) vk_exec_count(&to[i], from[i]);
}
