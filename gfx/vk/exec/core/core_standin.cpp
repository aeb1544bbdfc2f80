/*
 * Defines the replay's entry points without doing any replay: the recording calls pass their own
 * name to EXEC_STANDIN, and a transfer op ends in rt_fatal with the op's name. Position, fence and
 * frame queries answer 0, while notes, logs and warnings are dropped.
 */
#include <cstdarg>

#include "gfx/vk/exec/standin.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/vk_exec.h"

VkExecFrame vk_exec_frame_all;
// Starts at the shared counters on each thread, so it can be read before anybody redirects it.
thread_local VkExecFrame *vk_exec_frame_cur = &vk_exec_frame_all;

int vk_exec_record(VkCommandBuffer, const u64 *, int, u64) { EXEC_STANDIN("vk_exec_record"); }
int vk_exec_op(VkExec *, const op_hdr *) { EXEC_STANDIN("vk_exec_op"); }
int vk_exec_state_op(VkExec *, u32, const void *) { EXEC_STANDIN("vk_exec_state_op"); }
void vk_exec_op_xfer(VkExec *, u32 op, const void *) { rt_fatal("vk: op %s is not replayed yet", qgx_op_name(op)); }
u64 vk_exec_op_pos(void) { return 0; }
void vk_exec_op_pos_set(u64) {}
u64 vk_exec_recording_fence(void) { return 0; }
void vk_exec_chunk_begin(VkExec *, const VkImage *, int) { EXEC_STANDIN("vk_exec_chunk_begin"); }
void vk_exec_chunk_end(VkExec *) { EXEC_STANDIN("vk_exec_chunk_end"); }
void vk_exec_frame_add(const VkExecFrame *) {}
void vk_exec_frame_written(const tex_t *) {}
void vk_exec_frame_log(const tex_t *, u64) {}
void vk_exec_present_note(u64) {}
u64 vk_exec_presented_frames(void) { return 0; }
void exec_warn_once(int, const char *fmt, ...) { (void)fmt; }
void vk_exec_op_timing_log(void) {}
void vk_exec_recent_log(void) {}
