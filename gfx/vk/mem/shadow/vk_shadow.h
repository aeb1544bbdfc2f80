// Shadow storage of CPU-visible pools: each gets a host-visible copy of its guest bytes that the
// GPU uses instead of the guest memory. Syncs bring the CPU's writes into the shadows before each
// submission part; completed GPU writes come back into guest memory, merged byte by byte with
// what the CPU wrote meanwhile.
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
// Before part fence is submitted: the earlier timeline value whose write-back it must wait for, 0.
u64 vk_mem_wb_need_take(u64 fence);
// 1 when a pending GPU write overlaps [addr, addr+size) (always 1 without shadows).
int vk_mem_gpu_may_write(u64 addr, u64 size);
// For diagnostics of indirect reads: 0 no pool holds addr, 1 no shadow, 2 shadowed and not
// captured, 3 captured but the replay has not reached its first captured submit, 4 captured.
int vk_mem_shadow_state(u64 addr);
// Lost-write diagnosis: indirect arguments [addr, addr+size) read by a draw from pool (vertex
// shader id vs), and the per-frame line.
void vk_mem_lost_watch(PoolRec *pool, u64 addr, u64 size, u32 vs);
void vk_mem_lost_log(u64 frame);
// Backing and bookkeeping used by the pool code.
int shadow_pool(VkCtx *c, PoolRec *r, u64 addr, u64 size);
void shadow_forget(PoolRec *r);
void shadow_reset(VkCtx *c);
void shadow_touch(PoolRec *r);
void race_note(PoolRec *r, u64 lo, u64 hi);
int race_notes_on(void);
void shadow_log(u64 frame);
void shadow_live(i64 *n, i64 *bytes);
