/*
 * Defines the per-thread base instance, dispatch size, compute shader and bind generation that
 * exec_draw_int.h declares extern, together with bodies for the draw ops. vk_exec_op_draw passes
 * the op's name to rt_fatal and records nothing.
 */
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

thread_local u32 c0_binst;
thread_local u32 c0_dim[3];
thread_local GfxShader *c0_cs;
thread_local u64 bind_gen;

void vk_exec_op_draw(VkExec *, u32 op, const void *) { rt_fatal("vk: op %s is not replayed yet", qgx_op_name(op)); }
int vk_exec_bind_state(VkExec *, u32, const void *) { EXEC_STANDIN("vk_exec_bind_state"); }
void dispatch_barrier(VkExec *) { EXEC_STANDIN("dispatch_barrier"); }
void bind_pipeline(VkExec *, VkPipeline) { EXEC_STANDIN("bind_pipeline"); }
void bind_index(VkExec *, const void *, u64, VkIndexType) { EXEC_STANDIN("bind_index"); }
int restart_for(const VkExec *, int, int) { EXEC_STANDIN("restart_for"); }
