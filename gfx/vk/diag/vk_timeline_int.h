// Test hooks of the frame timeline trace.
#pragma once

#include "platform/plat_types.h"

// Forgets the setting and every record; the next hook reads KZV_TRACE_TL again.
void vk_tl_test_reset(void);
// Sets the GPU clock's conversion (ns per tick and offset) as a calibration would.
void vk_tl_test_calibrate(double period, u64 off);
// Marks milestone k of value at host time t, as the hooks do with the clock.
void vk_tl_test_mark(u64 value, int k, u64 t);
