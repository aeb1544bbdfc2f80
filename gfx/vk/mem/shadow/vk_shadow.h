// Shadow storage of CPU-visible pools, GPU-write tracking and write-back. Until shadow copies
// exist every pool is imported memory: syncs and captures have nothing to do, a pending GPU write
// is only told to the early-read watch, and a completed one only stamps the pages.
#pragma once

#include "platform/plat_types.h"

struct PoolRec;
struct VkCtx;

int vk_mem_shadow_on(void);
void vk_mem_shadow_sync(u64 fence);
void vk_mem_shadow_capture(u64 submit_no);
// The GPU will write [addr, addr+size) in the submission being recorded.
void vk_mem_gpu_pending(u64 addr, u64 size);
// The GPU's writes of [addr, addr+size) are complete and in guest memory.
void vk_gpu_written(u64 addr, u64 size);
// Backing and bookkeeping used by the pool code.
int shadow_pool(VkCtx *c, PoolRec *r, u64 addr, u64 size);
void shadow_forget(PoolRec *r);
void shadow_reset(VkCtx *c);
void shadow_touch(PoolRec *r);
void race_note(PoolRec *r, u64 lo, u64 hi);
int race_notes_on(void);
void shadow_log(u64 frame);
void shadow_live(i64 *n, i64 *bytes);
