// Test hooks of frame pacing.
#pragma once

#include "platform/plat_types.h"

// The monotonic clock the speed measurement reads (NULL: the real one).
typedef u64 (*FrameClockFn)(void);
void frame_step_test_clock(FrameClockFn now_ns);

// Why the frame-update hook can or cannot go in for a version row, and putting it in.
enum FrameHook { FRAME_HOOK_INSTALLED, FRAME_HOOK_NO_ADDRESS, FRAME_HOOK_FOREIGN_SLOT };
struct RtVersion;
FrameHook frame_rate_install(const RtVersion &v, u64 patch_page);
