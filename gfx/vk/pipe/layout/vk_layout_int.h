// The vertex-output union table's size and its hooks for the tests.
#pragma once

#include "platform/plat_types.h"

enum { VO_SLOTS = 8192, VO_MAX_USED = 6143 };

// Forgets every union.
void vs_outs_reset(void);
// Lookups refused because the table was full.
u64 vs_outs_full(void);
