// Frame boundaries the window entries report to the rest of the program.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct tex_t;

// A new game frame starts (once per window acquire).
void gfx_frame_start(void);
// Who is told a frame's id when it starts (the back end's latency markers); null: nobody.
void gfx_frame_set_start_hook(void (*fn)(u64 id));
// The window presented tex (its record); n is the window's present count (1 for the first). Saves
// the frames of a KZV_SHOTS series, serves a pending shot request, and ends a timed run once its
// game time has passed.
void rt_frame_presented(tex_t *tex, u64 n);
// Asks for a screenshot of the next present to path; any thread. A request not yet served is
// replaced. A shot that cannot be taken (a texture format without a picture form, a path that
// cannot be written) is logged and skipped.
void rt_shot_request(const char *path);
// Ends the run once the present being made has been handled (its shots written): with exit code
// 0, through the exit list and the save flush, as a timed run ends. Any thread.
void rt_end_after_present(void);
// The conversion of HDR10 pixels (RGB10A2, PQ, BT.2020) to 8-bit sRGB RGBA that shots of an HDR
// target use; the presenter's, installed at start. Without one such shots are refused.
void gfx_frame_set_hdr_to_srgb(void (*fn)(const u32 *in, u8 *out, size_t pixels, int a2r));
