// Reflex's shared record.
#pragma once

#include "gfx/present/reflex/vk_reflex_int.h"

struct ReflexState {
  PlatMutex rl;  // the swapchain handle, the mode and every call of the extension's functions
  PlatCond idle;  // a sleep's waiter left
  ReflexDeviceFns fn GUARDED_BY(rl);
  VkDevice device GUARDED_BY(rl);
  VkSemaphore sem GUARDED_BY(rl);
  u64 sem_val GUARDED_BY(rl);
  VkSwapchainKHR sc GUARDED_BY(rl);
  int mode GUARDED_BY(rl);  // -1 not set, else 0, 1, 2 as applied to the swapchain
  u32 cfg_seen GUARDED_BY(rl);
  int waiters GUARDED_BY(rl);  // game threads waiting on sem outside rl
  std::atomic<int> loaded;     // 0 not tried, -1 missing, 1 ready
  std::atomic<u64> sim_id;
  std::atomic<int> sl_mode;  // the mode last applied through the bridge, -1 none
  std::atomic<u32> sl_cfg_seen;
  std::atomic<u64> started[64];
  std::atomic<u64> input_marked;
};
extern ReflexState g_rfx;

int rfx_bridge(void);
void rfx_apply_mode_locked(int force) REQUIRES(g_rfx.rl);
const char *rfx_mode_text(int m);
