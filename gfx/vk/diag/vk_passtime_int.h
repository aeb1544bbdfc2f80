// The pass timing's shared state and its test hooks.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

constexpr u32 kPtQueries = 65536, kPtPairs = 8192, kPtSums = 256;

// What the timing asks of the device; replaced by tests.
struct PtVk {
  // Writes a timestamp into query q of cb, resetting the query first when reset is set.
  void (*write)(VkCommandBuffer cb, u32 q, int reset);
  // Reads query q; 0 when it cannot be read.
  int (*get)(u32 q, u64 *value);
  void (*host_reset)(u32 q);
  void (*later)(u64 fence, void (*fn)(void *arg), void *arg);
  const u8 *(*key_of)(const void *prog);  // the program's 32-byte key
};

struct PtSum {
  u32 key;
  u64 ns, n;
};

struct PtPSum {
  u64 ns, n;
};

struct PtPair {
  const void *a, *b;
};

struct PtState {
  std::atomic<int> on{-1};
  int draws, host_reset;
  double period;
  PtVk vk;
  // Written by the recording thread only; read back by the completion thread once the GPU has
  // passed them (relaxed atomics, so that a wrap of the ring while in flight stays a wrong label
  // and not a race).
  u32 next, first;
  std::atomic<u32> key[kPtQueries], dkey[kPtQueries];
  PtPair pair[kPtPairs];
  std::atomic<u32> npairs;
  PlatMutex lock;
  PtSum sum[kPtSums] GUARDED_BY(lock);
  PtPSum psum[kPtPairs] GUARDED_BY(lock);
  u64 frames0;
};

extern PtState pt;

// Logs the sums over frames and clears them.
void pt_log(u64 frame, u64 frames);
// The completion callback's work for a range of queries.
void pt_read_range(u32 first, u32 n);

// Turns timing on without a device, through calls (host_reset, draws as the device would say).
void vk_pt_test_start(const PtVk *calls, int draws, int host_reset, double period);
// Off, every table cleared; the next vk_pt_on reads the setting again.
void vk_pt_test_reset(void);
