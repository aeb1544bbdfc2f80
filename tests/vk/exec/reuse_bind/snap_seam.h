// Uniform snapshots for the reuse tests: ranges a test declares covered, at chosen offsets of a
// stand-in buffer, with or without a host copy.
#pragma once

#include <vector>

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct SnapRange {
  u64 addr, size;
  VkBuffer buf;
  u64 off;  // offset of addr in buf
  int host;
};
// Puts the seams in with these ranges (empty: no snapshot covers anything); off() takes them out.
void snap_seam_on(const std::vector<SnapRange> &ranges);
void snap_seam_off(void);
