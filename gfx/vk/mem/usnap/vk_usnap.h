// Uniform snapshots: before a submission is recorded, the uniform ranges its command records bind
// are copied into a host-visible GPU buffer (the arena), so that the GPU reads them as they were
// and not as the game rewrote them after its submit. Optionally the ranges are copied already on
// the game's thread at submit time (takes).
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

// One thread's record of snapshot hits (region indexes and their op positions), owned by a chunk
// recorder; grown from 1024, doubling.
struct VkUsnapLog {
  u32 *hit;
  u32 nhit, chit;
  u64 *hpos;
  u32 nhpos, chpos;
};

// Replay thread, before walking a submission of n > 0 handles that signals timeline value `value`.
// submit_no is the submission's number as the front end gave it at submit (qgx_submit_count when
// it entered the replay ring): takes are matched to submissions by it.
void vk_usnap_begin(const u64 *handles, int n, u64 value, u64 submit_no);
// After the walk: the arena returns to the free list once the timeline reaches value.
void vk_usnap_end(u64 value);

// A copy of [addr, addr + size) whose arena offset is a multiple of align: fills out (arena
// buffer, offset, range = size) and returns true; false binds live memory.
bool vk_usnap_find(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out);
// The host copy of the range (only while one is made), same tests; null when none.
const void *vk_usnap_peek(u64 addr, u64 size, u64 align);
// The arena's mapping of the range (no alignment test), for patching; null when none.
void *vk_usnap_gpu_bytes(u64 addr, u64 size);
// Flushes a patch made through vk_usnap_gpu_bytes.
void vk_usnap_patched(void *p, u64 size);
// A GPU write to [addr, addr + size) is being recorded at the current op.
void vk_usnap_drop(u64 addr, u64 size);

// Changes at every begin, end and effective drop.
u64 vk_usnap_gen(void);
// Regions of the snapshot in force, 0 without one.
u32 vk_usnap_regions(void);
// The op position from which a region is not used (all ones: never).
u64 vk_usnap_drop_at(u32 region);
// Drops made by the calling thread.
u64 vk_usnap_thread_drops(void);
// Sets the calling thread's log (null: none).
void vk_usnap_log(VkUsnapLog *log);

// Logs the summary line now (when anything was counted).
void vk_usnap_summary(void);
// Destroys the free arenas (device teardown, after the GPU is idle).
void vk_usnap_shutdown(void);

// Game thread, at submit, for the submission numbered submit_no.
void vk_usnap_take(const u64 *handles, int n, u64 submit_no);

// Set by code that reads the host copy of the snapshot.
extern std::atomic<int> vk_usnap_host_wanted;
