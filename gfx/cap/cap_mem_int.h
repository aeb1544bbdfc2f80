// Test hooks of the capture's memory scanner.
#pragma once

#include "platform/plat_types.h"

// The regions the scanner walks instead of the game's modules and the guest layout (up to 8,
// set before the first scan); n = 0 goes back to those. Either way every hash is forgotten and
// the next scan is a snapshot again.
void cap_mem_test_regions(const u64 (*ranges)[2], int n);
