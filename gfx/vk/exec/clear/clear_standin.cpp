/*
 * Defines the clear entry points without any clearing: the recording ones just invoke EXEC_STANDIN
 * with their name, the depth-tracking ones do nothing, and the statistics read as zero.
 */
#include "gfx/vk/exec/standin.h"
#include "gfx/vk/exec/vk_exec.h"

void clear_color(VkExec *, const p_clear_color *) { EXEC_STANDIN("clear_color"); }
void clear_ds(VkExec *, const p_clear_ds *) { EXEC_STANDIN("clear_ds"); }
void clear_barrier(VkExec *, VkImage, u32, u32, u32) { EXEC_STANDIN("clear_barrier"); }
void clear_attachment(VkExec *, const VkClearAttachment *) { EXEC_STANDIN("clear_attachment"); }
void vk_exec_dc_read(VkImage) {}
void vk_exec_dc_stats(u64 *a, u64 *b, u64 *c, u64 *d) { *a = *b = *c = *d = 0; }
void dc_drop(const char *) {}
void dc_seen(const VkImage *, int) {}
