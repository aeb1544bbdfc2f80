// Stand-in until the memory mode lands: import mode, nothing logged.
#include <cstdio>

#include "gfx/vk/mem/mode/vk_mode.h"

// Gives the memory mode's settings fixed starting values and its functions empty or constant
// bodies, so callers get no VRAM figures, traffic counts or headroom thread.
int g_discrete, mirror_gap = 2, mirror_cpu_gen = 1, shadow_cpu_gen = 1, shadow_on, vk_dirty_census, read_traps = 1,
                wb_defer = 1;

void vk_mem_class_log(const VkPhysicalDeviceProperties *, const VkPhysicalDeviceMemoryProperties *) {}
// Returns 0 for no known budget, yet writes all three outputs, so none of the pointers may be
// null.
int vk_mem_vram(u64 *used, u64 *budget, int *exact) {
  *used = *budget = 0;
  *exact = 0;
  return 0;
}
void vram_log(u64) {}
void vram_log_now(void) {}
void vk_mem_census(u64) {}
void vk_mem_count(int, int, u64) {}
void flag_names(u32, char *buf, size_t n) { snprintf(buf, n, "none"); }
void vk_mem_replay_log(u64) {}
void vk_mem_bound_note(PoolRec *) {}
void vk_mem_dirty_submit(void) {}
void dirty_frame(u64) {}
const VmaDeviceMemoryCallbacks *vk_headroom_callbacks(void) { return nullptr; }
void vk_headroom_start(void) {}
void vk_headroom_stop(void) {}
