// Hooks the hazard guard's tests use.
#pragma once

#include "platform/plat_types.h"

// Forgets the modes read from KZV_GPU_GUARD and KZV_GPU_GUARD_TEST, so they are read again.
void vk_guard_test_reread(void);
// Skipped binds counted against command buffers without a record.
u64 vk_guard_test_unknown(void);
