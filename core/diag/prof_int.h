// Test hooks of diagnostics.
#pragma once

#include "platform/plat_types.h"

// Stands in for the sequence watch: its world time in microseconds (-1: not started) and whether
// the current frame is probed.
void seqwatch_test_set(i64 since_us, int probe);
// Stands in for the sequence watch's until point: set (1) or not (0, as without the watch).
void seqwatch_test_until(int set);
