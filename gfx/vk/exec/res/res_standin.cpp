/*
 * Supplies bodies for the command buffer resource functions that only pass their own name to
 * EXEC_STANDIN; the shutdown call alone does nothing. The signatures equal the real ones, so both
 * sets cannot be linked into one program.
 */
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

CbRes *cb_res_new(VkExec *) { EXEC_STANDIN("cb_res_new"); }
CbRes *cb_res_of(VkExec *) { EXEC_STANDIN("cb_res_of"); }
void *scratch(VkExec *, u64, VkBuffer *, u64 *) { EXEC_STANDIN("scratch"); }
VkDescriptorSet alloc_set(VkExec *, VkDescriptorSetLayout) { EXEC_STANDIN("alloc_set"); }
void note_written(VkExec *, u64, u64) { EXEC_STANDIN("note_written"); }
void vk_exec_cb_shutdown(void) {}
void record_fixed(VkExec *) { EXEC_STANDIN("record_fixed"); }
u32 vk_exec_streams(VkExec *, const VkPipeInfo *) { EXEC_STANDIN("vk_exec_streams"); }
void bind_vertex_buffers(VkExec *, u32) { EXEC_STANDIN("bind_vertex_buffers"); }
void feedback_barrier(VkExec *) { EXEC_STANDIN("feedback_barrier"); }
void feedback_written(VkExec *, const VkPipeState *) { EXEC_STANDIN("feedback_written"); }
