// The render-target statistics' jobs and the scan, shared by the recording side and the workers;
// the scan is also what the tests feed with texels of their own.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/diag/vk_dump_fmt.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

struct RsJob {
  RsJob *next;
  VkBuffer buf;
  void *alloc;  // VmaAllocation
  const u8 *map;
  u64 bytes;
  u64 frame;
  u64 prog;
  const Fmt *f;
  u32 w, h;
  char tag[8];
};

// The lock of the job queue, the seen set and the findings' log lines.
extern PlatMutex rs_lock;

// Scans the texels of a job and logs its new findings.
void rs_scan(const RsJob *j);

// Forgets every finding and count (the seen set, the hits) for a test.
void vk_rtstats_test_reset(void);
