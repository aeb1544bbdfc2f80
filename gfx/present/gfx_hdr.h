// What the game is told of the display's HDR output.
#pragma once

#include "platform/plat_types.h"

// True while the presenter outputs HDR10; peak and paper-white brightness in nits. Until an HDR
// swapchain is chosen the answer is SDR: false, peak 0, paper white 203.
bool gfx_hdr_output(u16 *peak, u16 *white);
