// Frame pacing: the count of presented display intervals that other components use as their
// clock, the game-world clock, and the KZV_FPS hook on the game's per-frame update.
#pragma once

#include "platform/plat_types.h"

// Display intervals presented so far (60 per second); any thread.
u64 frame_step_ticks(void);
// Microseconds of game-world time; negative while the world clock has not started.
i64 frame_step_world_us(void);
// At each present, on the presenting guest thread, with the present interval.
void frame_step_present(u64 display_ns, u32 interval);
// Points the game's frame-update virtual slot at the patch page's frame slot (at boot).
void frame_rate_init(u64 patch_page);
// Binds the patch page's frame slot to the hook (when the host functions are sealed).
void frame_rate_host(u64 patch_page);
// The graphics front end hands down its latest GPU timestamp (ticks of the guest counter, 0
// before the first) for the frame trace's GPU lag; null (the start) reads as none.
void frame_rate_set_gpu_stamp(u64 (*fn)(void));
