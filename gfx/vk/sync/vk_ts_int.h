// The arithmetic of the GPU timestamps and the hooks their tests use.
#pragma once

#include "platform/plat_types.h"

// Counts one pair read from the GPU: start and end are masked with mask (the valid bits); an end
// below its start is unusable (false). Only the time after *last_end is busy time, so overlapping
// parts count once; *ticks gets it (0 when wholly covered) and *last_end is raised to the end.
// Below 64 valid bits a start more than half the range under *last_end means the counter wrapped:
// the old end is from before the wrap and is forgotten.
bool ts_count(u64 start, u64 end, u64 mask, u64 *last_end, u64 *ticks);
// The mask of a queue family's timestampValidBits.
u64 ts_mask_of(u32 bits);

// Replaces the graphics family's timestampValidBits (-1: the device's own).
void vk_ts_test_valid_bits(int bits);
// 1 ready, -1 unavailable, 0 not set up.
int vk_ts_test_state(void);
