// Test hooks of the buffer and handle bind entries: the process-wide record-time diagnostics.
#pragma once

#include "platform/plat_types.h"

// The mask of shader stages that have had a bind: bit s for stage s up to 30, bit 31 for any
// other value (negative ones included).
u32 qgx_bind_stage_mask(void);
// Forgets every stage seen and every deferred-bind notice, as at process start.
void qgx_bind_diag_reset(void);
// Calls so far of BindUniformBuffersDeferred (storage 0) or BindStorageBuffersDeferred (1).
u32 qgx_bind_deferred_calls(int storage);
