// Reflex's state and what tests replace.
#pragma once

#include <atomic>

#include "gfx/present/reflex/vk_reflex.h"
#include "platform/plat_thread.h"

// Markers (VK_NV_low_latency2's values).
enum : u32 {
  RFX_SIM_START = 0,
  RFX_SIM_END = 1,
  RFX_SUBMIT_START = 2,
  RFX_SUBMIT_END = 3,
  RFX_PRESENT_START = 4,
  RFX_PRESENT_END = 5,
  RFX_INPUT_SAMPLE = 6,
};
// The longest the game's thread waits for the sleep's semaphore.
constexpr u64 RFX_WAIT_NS = 50000000ull;

// The extension's device functions; the default takes them from the device.
struct ReflexDeviceFns {
  PFN_vkSetLatencySleepModeNV sleep_mode;
  PFN_vkLatencySleepNV sleep;
  PFN_vkSetLatencyMarkerNV marker;
  PFN_vkWaitSemaphores wait;  // the frame start's bounded wait on the sleep's semaphore
};
// fns null: the device's own (tests).
void vk_reflex_set_device_fns(const ReflexDeviceFns *fns);
// Forgets everything, as at start (tests; no thread may be inside a Reflex call).
void vk_reflex_reset(void);

// Whether Reflex goes through the vendor's bridge, and the mode rule's frame-generation input;
// defaults ask the DLSS component (tests replace them).
struct ReflexDeps {
  int (*bridge)(void);     // the bridge's Reflex is usable
  u32 (*fg_frames)(void);  // frames the bridge's frame generation makes now
};
void vk_reflex_set_deps(const ReflexDeps *deps);  // null: the defaults

// The sleep's semaphore and the last value asked of it (tests).
VkSemaphore vk_reflex_semaphore(u64 *asked);
// The mode rule: 2 boost, 1 on, 0 off.
int vk_reflex_wanted_mode(void);
// Latency statistics of the present thread (tests).
struct ReflexStats {
  u64 sum, worst, count;
};
ReflexStats vk_reflex_stats(void);
