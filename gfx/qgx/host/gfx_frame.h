// Frame boundaries the window entries report to the rest of the program.
#pragma once

#include "platform/plat_types.h"

struct tex_t;

// A new game frame starts (once per window acquire).
void gfx_frame_start(void);
// Who is told a frame's id when it starts (the back end's latency markers); null: nobody.
void gfx_frame_set_start_hook(void (*fn)(u64 id));
// The window presented tex (its record); n is the window's present count. Ends a timed run once
// its game time has passed.
void rt_frame_presented(tex_t *tex, u64 n);
