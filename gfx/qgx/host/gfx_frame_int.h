// Test hooks of the frame hooks.
#pragma once

#include "gfx/qgx/host/gfx_frame.h"

// The frame id gfx_frame_start handed out last; 0 before the first.
u64 gfx_frame_id(void);
// Replaces the process exit at the end of a timed run (null restores it) and re-arms the end.
void gfx_frame_set_exit(void (*fn)(int code));
