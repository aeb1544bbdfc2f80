// Frame boundaries the window entries report to the rest of the program.
#pragma once

#include "platform/plat_types.h"

struct tex_t;

// A new game frame starts (once per window acquire).
void gfx_frame_start(void);
// The window presented tex (its record); n is the window's present count. Ends a timed run once
// its game time has passed.
void rt_frame_presented(tex_t *tex, u64 n);
