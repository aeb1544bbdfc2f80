// Device-local mirrors of CPU-visible pools used as buffers (the mirror modes): the pages the CPU
// wrote are copied in before each submission, the ranges the GPU wrote are copied back at its
// end; the verify mode samples mirrors against guest memory after each submission.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct PoolRec;
struct VkMemSpan;
struct VkCtx;
struct pool_t;

extern int vk_mirror_on;   // mirror modes on
extern int mirror_verify;  // the verify mode

// A bind: decides the mirror once, syncs it once per submission, points the span at it.
void vk_mem_use(VkMemSpan *sp);
// A transfer: only an already mirrored pool is synced and redirected.
void vk_mem_pick(VkMemSpan *sp);
// The GPU may write size bytes at the span.
void vk_mem_gpu_wrote(const VkMemSpan *sp, u64 size);
// The game flushed [off, off+size) of a pool (installed as the front end's flush notice).
void vk_mem_pool_flushed(pool_t *p, u64 off, u64 size);
void vk_mem_mirror_begin(void);
int vk_mem_mirror_pending(void);
void vk_mem_mirror_prologue(VkCommandBuffer cb);
// At the end of recording a submission; the commands recorded.
int vk_mem_mirror_end(VkCommandBuffer cb, u64 fence);
int vk_mem_mirror_probe(u64 addr);
// Under the exclusive pool_lock, from vk_pool_fini.
void mirror_forget(PoolRec *r);
// From vk_pool_fini once the pool has left the index, before its record may be destroyed: the
// copies into its mirror still waiting for a prologue go. A range held back behind an earlier
// submission's merge waits for a later prologue, which may run after the record is gone.
void mirror_forget_pending(PoolRec *r);
// Shutdown, under the exclusive vk_pool_lock: empties every list. The pool code destroys the
// records (also the retiring ones); the mirror code only forgets them.
void mirror_reset(VkCtx *c);
// The write-watch line and, with mirrors on, the mirror line.
void mirror_log(u64 frame);
// Live mirrors for the vram line.
void mirror_live(i64 *n, i64 *bytes);
