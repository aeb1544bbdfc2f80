/*
 * Gives the pass and render-target entry points bodies that record nothing. Calls that would need
 * a real pass or target go to EXEC_STANDIN, while the lending, release and query calls return an
 * empty result.
 */
#include "gfx/vk/exec/standin.h"
#include "gfx/vk/exec/vk_exec.h"

void barrier_to(VkExec *, const VkImage *, const VkImageAspectFlags *, int, int) { EXEC_STANDIN("barrier_to"); }
void vk_exec_barrier(VkExec *) { EXEC_STANDIN("vk_exec_barrier"); }
void vk_exec_pass_begin(VkExec *) { EXEC_STANDIN("vk_exec_pass_begin"); }
void vk_exec_pass_end(VkExec *ex) {
  // Ending a pass when none is open is a plain no-op.
  if (ex->in_pass) EXEC_STANDIN("vk_exec_pass_end");
}
VkCommandBuffer vk_exec_inline_begin(int *reopen) {
  *reopen = 0;
  // The null command buffer makes lend_begin turn to the upload batch.
  return nullptr;
}
void vk_exec_inline_end(int) {}
VkBuffer vk_exec_inline_buffer(VkDeviceSize) { return nullptr; }
VkRect2D vk_exec_scissor(const VkExec *) { EXEC_STANDIN("vk_exec_scissor"); }
void resolve_rt(VkExec *) { EXEC_STANDIN("resolve_rt"); }
void resolve_target(const tex_t *, const view_t *, int, int, VkExecTarget *) { EXEC_STANDIN("resolve_target"); }
VkImageView view_of(VkExec *, const VkExecTarget *) { EXEC_STANDIN("view_of"); }
void views_release(VkExec *) {}
void tfr_note(const VkExecTarget *, u64) {}
int tfr_recent(const VkExecTarget *, u64) { return 0; }
int vk_exec_targets_recent(VkExec *, int) { return 0; }
void vk_exec_targets_describe(VkExec *, char *buf, size_t cap) {
  // Leaves a valid empty string; with cap 0 there is no byte to write.
  if (cap) buf[0] = 0;
}
int view_format(const tex_t *, const view_t *, int, VkFormat *) { EXEC_STANDIN("view_format"); }
void vk_exec_noatt_dims(const VkExec *, u32 *w, u32 *h) { *w = *h = 1; }
