// What the window files share: the clock the pacing reads, the pacing sleep, the release table
// and the two paced operations behind AcquireTexture and QueuePresentTexture.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

// The game's rectangle as WindowGetCrop fills it.
struct QGXrectangle {
  i32 x, y, width, height;
};

// The pacing clock in nanoseconds (kern_now_ns unless a test replaced it).
u64 qgx_win_now(void);
// Returns once qgx_win_now() has reached t: whole milliseconds of sleep while more than 2 ms remain,
// then yields. The time spent counts under the performance meter's pacing slot.
void qgx_win_sleep_until(u64 t);

// The release fence of texture i of the window: the fence after which the GPU no longer reads it
// for display. Finds or claims the window's row; 0 when it has none (a fifth window) or when
// the texture was never replaced on screen.
u64 qgx_win_release_fence(const win_t *w, int i);
// Texture i is shown now: the texture it replaces is free once the GPU passes the latest
// submit.
void qgx_win_release_note(const win_t *w, int i);

// AcquireTexture: chooses, paces and may wait for the GPU; writes the index. The caller holds
// no virtual core.
void qgx_win_acquire(win_t *w, sync_t *sync, i32 *index);
// QueuePresentTexture of a window already checked; the caller holds no virtual core.
void qgx_win_present(win_t *w, int i);
// The nanoseconds between two presents of a window with this interval at this turbo speed.
u64 qgx_win_period(i32 interval, int speed);
