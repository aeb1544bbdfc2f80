// The display's vsync, stood in for by the "vsync" thread: at a fixed 60 Hz (shortened by turbo)
// it signals every guest event the game asked for vsync and adds one to every registered host
// counter. It follows neither the monitor nor the swapchain and needs no window.
#pragma once

#include "platform/plat_types.h"

// Adds a guest system event (already bound by the kernel) to the events signalled at each tick;
// a handle already there is ignored, a 17th distinct one is fatal. Starts the thread.
void gfx_vsync_bind(u64 event);
// Adds a host counter that gains one at each tick; a 5th is fatal. Starts the thread.
void gfx_vsync_bind_counter(i32 *counter);
// Starts the thread when it is not running yet (the presenter's start calls it too).
void gfx_vsync_start(void);
