/*
 * Replaces the folder's entry points with ones that report compute meshes as off and provide
 * neither scratch nor pipeline.
 */
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

int vk_mesh_cs_on(void) { return 0; }
int vk_mesh_cs_alloc(u64, VkDeviceSize, VkBuffer *, VkDeviceSize *, VkDeviceAddress *) { return 0; }
VkPipeline vk_mesh_cs_compact_pipeline(VkPipelineLayout *) { return nullptr; }
void op_draw_mesh_cs(VkExec *, const p_draw_mesh *) { EXEC_STANDIN("op_draw_mesh_cs"); }
