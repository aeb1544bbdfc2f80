/*
 * Gives the descriptor entry points bodies that do no descriptor work. Shutdown and the image
 * notice do nothing, the target view is null and the numeric kind is 0, while the others only hand
 * their own name to EXEC_STANDIN.
 */
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

void dummies_init(void) { EXEC_STANDIN("dummies_init"); }
void vk_exec_draw_shutdown(void) {}
VkBuffer vk_exec_zero_buffer(void) { EXEC_STANDIN("vk_exec_zero_buffer"); }
VkBufferView vk_exec_zero_view(void) { EXEC_STANDIN("vk_exec_zero_view"); }
void tex_info_full(VkExec *, const GfxShaderRes *, u64, int, int, VkDescriptorImageInfo *, VkImage *) {
  EXEC_STANDIN("tex_info_full");
}
void tex_info(VkExec *, const GfxShaderRes *, u64, int, int, VkDescriptorImageInfo *, int *) {
  EXEC_STANDIN("tex_info");
}
VkImageView vk_exec_target_view(const VkTexImage *, VkFormat, VkImageViewType, u32, u32, u32, u32, int) {
  return nullptr;
}
void vk_exec_image_gone(VkImage) {}
VkImageAspectFlags vk_exec_view_aspect(const VkTexImage *, const view_t *, int) { EXEC_STANDIN("vk_exec_view_aspect"); }
int vk_exec_res_numeric(u64, const GfxShaderRes *, int) { return 0; }
