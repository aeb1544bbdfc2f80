// Test hooks of the services with fixed answers.
#pragma once

#include "platform/plat_types.h"

// The play-report count starts again from 0.
void fixed_test_reset_reports(void);
// Replaces the system's random source of the game's random-byte requests (NULL: the system's).
void fixed_test_random_source(int (*fn)(void *out, u32 n));
