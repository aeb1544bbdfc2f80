// Test seams of the draw diagnostics.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/exec/diag/vk_exec_diag.h"

// The ring of the last programs drawn or dispatched. Recording threads write it without a lock;
// the words are accessed atomically so that a torn entry is the worst a race gives.
struct DrawRecent {
  u64 key[2][4];  // prepared-shader keys: vertex or compute first, fragment second
  u64 has_fs;
};
enum : u32 { RECENT_N = 64 };
extern DrawRecent recent[RECENT_N];
extern std::atomic<u32> recent_at;  // entries ever written; recent_at % 64 is written next

// Where the fault report finds the driver's query; null fetches it from the device.
void diag_test_fault_fn(PFN_vkGetDeviceFaultInfoEXT fn);
// Empties the ring, lets the fault query run again and rereads KZV_IND_TRACE.
void diag_test_reset(void);
void diag_ind_test_reset(void);
void diag_repeat_test_reset(void);  // the calling thread's draw before
