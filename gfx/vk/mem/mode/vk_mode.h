// The memory mode chosen at device creation (mirrors or not), the other memory settings read at
// the same moment, VRAM in use and budget, and the periodic memory lines: vram, census of pools,
// traffic per memory class and use; the dirty census of the import mode; the headroom thread.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct PoolRec;
struct VmaDeviceMemoryCallbacks;

extern int g_discrete;      // the GPU's memory class is "discrete"
extern int mirror_gap;      // KZV_MIRROR_GAP
extern int mirror_cpu_gen;  // MIRROR_CPU_GEN knob: 0 any writes, 1 CPU writes, 2 A/B
extern int shadow_cpu_gen;  // SHADOW_CPU_GEN knob
extern int shadow_on;       // KZV_SHADOW
extern int vk_dirty_census; // KZV_DIRTY_CENSUS with the perf trace item
extern int read_traps;      // KZV_READ_TRAPS
extern int wb_defer;        // SHADOW_WB_DEFER knob

// Uses of the traffic counters.
enum : int {
  VK_MUSE_VB = 0,
  VK_MUSE_IB = 1,
  VK_MUSE_UBO = 2,
  VK_MUSE_SSBO = 3,
  VK_MUSE_IND = 4,
  VK_MUSE_COPY_SRC = 5,
  VK_MUSE_GPU_WRITE = 6,
  VK_MUSE_CPU_READ = 7,
};

// Once, by vk_init after the device is chosen: the class, the heap and type lines, the mode.
void vk_mem_class_log(const VkPhysicalDeviceProperties *p, const VkPhysicalDeviceMemoryProperties *m);
// Device-local VRAM in use and the budget; 1 when the budget is non-zero; exact when the driver
// reports budgets. All 0 without a device.
int vk_mem_vram(u64 *used, u64 *budget, int *exact);
void vram_log(u64 frame);
void vram_log_now(void);
// Every presented frame, with the presented-frame count.
void vk_mem_census(u64 frame);
void vk_mem_count(int cls, int use, u64 bytes);
// The QGX pool flag names of the set bits 0 to 9 joined with "|", or "none".
void flag_names(u32 flags, char *buf, size_t n);
// The mirror and shadow lines for a frame count (end of a capture replay).
void vk_mem_replay_log(u64 frames);

// Dirty census (import mode only).
void vk_mem_bound_note(PoolRec *r);
void vk_mem_dirty_submit(void);
void dirty_frame(u64 frame);

// Headroom thread.
const VmaDeviceMemoryCallbacks *vk_headroom_callbacks(void);
void vk_headroom_start(void);
void vk_headroom_stop(void);
