/*
 * Defines the draw path's buffer functions with the same signatures as the real ones, so a program
 * can link only one of the two sets. Those that would have to deliver a result, a bank or a
 * recorded update hand their own name to EXEC_STANDIN; limits_init and count_use simply do
 * nothing.
 */
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

void vk_c0_fill(u8 *, int, const p_bind_buf *, const p_bind_buf *, const u32 *, u32, const u8 *, const u64 *,
                const u64 *) {
  EXEC_STANDIN("vk_c0_fill");
}
void upd_note(const VkExec *, const p_update_ub *) { EXEC_STANDIN("upd_note"); }
void vk_exec_draw_upd_seed(const VkExec *, const p_update_ub *const *, int) { EXEC_STANDIN("vk_exec_draw_upd_seed"); }
u64 ubo_ptr(const VkExec *, int, const GfxShaderRes *) { EXEC_STANDIN("ubo_ptr"); }
void limits_init(void) {}
VkDescriptorBufferInfo ubo_info(VkExec *, int, int, int) { EXEC_STANDIN("ubo_info"); }
VkDescriptorBufferInfo support_info(VkExec *) { EXEC_STANDIN("support_info"); }
VkDescriptorBufferInfo c0_info(VkExec *, int) { EXEC_STANDIN("c0_info"); }
int bind_range(VkExec *, u64, u64, u64, u64, int, int, VkDescriptorBufferInfo *) { EXEC_STANDIN("bind_range"); }
void count_use(int, int, u64) {}
VkDescriptorBufferInfo ssbo_info(VkExec *, int, const GfxShaderRes *, int) { EXEC_STANDIN("ssbo_info"); }
