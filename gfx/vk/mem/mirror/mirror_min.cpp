// Stand-in until the mirrors land: no pool is mirrored.
#include "gfx/vk/mem/mirror/vk_mirror.h"

// Answers the mirror calls with empty bodies and zeros, so a span keeps the buffer it came with
// and a submission records no mirror commands.
int vk_mirror_on, mirror_verify;

void vk_mem_use(VkMemSpan *) {}
void vk_mem_pick(VkMemSpan *) {}
void vk_mem_gpu_wrote(const VkMemSpan *, u64) {}
void vk_mem_pool_flushed(pool_t *, u64, u64) {}
void vk_mem_mirror_begin(void) {}
int vk_mem_mirror_pending(void) { return 0; }
void vk_mem_mirror_prologue(VkCommandBuffer) {}
int vk_mem_mirror_end(VkCommandBuffer, u64) { return 0; }
int vk_mem_mirror_probe(u64) { return 0; }
void mirror_forget(PoolRec *) {}
void mirror_reset(VkCtx *) {}
void mirror_log(u64) {}
// Both outputs are set, so callers need not initialise them.
void mirror_live(i64 *n, i64 *bytes) { *n = *bytes = 0; }
