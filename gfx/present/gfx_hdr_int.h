// Test hooks of the HDR state.
#pragma once

#include "platform/plat_types.h"

// Sets the HDR state as a chosen swapchain would (on 0: SDR).
void gfx_hdr_test_set(int on, u32 peak, u32 white);
