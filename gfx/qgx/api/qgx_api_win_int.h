// Test hooks of the window: the clock, sleep and yield the pacing uses, the acquire statistics,
// the release table, and the entry points the tests call.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

struct Cpu;

// What the pacing reads and waits with. A null slot keeps the real one.
struct QgxWinClock {
  u64 (*now)(void);          // kern_now_ns
  void (*sleep_ms)(u32 ms);  // plat_sleep_ms
  void (*yield)(void);       // plat_yield
};
// Replaces the pacing's clock, sleep and yield (the table is copied); null puts the real ones
// back. Set while no acquire or present runs.
void qgx_win_set_clock(const QgxWinClock *clock);

// The acquire statistics and the ACQUIRE_GPU mode (-1 until the first GPU check).
struct QgxWinAcqStats {
  u64 n;      // acquires that went through the GPU check
  u64 waits;  // of those since the last statistics line, the ones that waited
  u64 ns;     // nanoseconds waited since the last statistics line
  int mode;
};
QgxWinAcqStats qgx_win_acq_stats(void);

// The window's row of the release table without claiming one: 1 with its four fences and the
// index presented last, 0 when it has no row.
int qgx_win_release_row(const win_t *w, u64 release[4], int *last);

// Everything process-wide back at the start: no rows, no statistics, the mode undecided, the
// turbo-speed line not logged yet, the real clock.
void qgx_win_test_reset(void);

void qgxp_qgxWindowBuilderSetDefaults(Cpu *c);
void qgxp_qgxWindowBuilderSetDevice(Cpu *c);
void qgxp_qgxWindowBuilderSetNativeWindow(Cpu *c);
void qgxp_qgxWindowBuilderSetTextures(Cpu *c);
void qgxp_qgxWindowBuilderSetNumActiveTextures(Cpu *c);
void qgxp_qgxWindowBuilderGetNumActiveTextures(Cpu *c);
void qgxp_qgxWindowBuilderSetPresentInterval(Cpu *c);
void qgxp_qgxWindowBuilderGetDevice(Cpu *c);
void qgxp_qgxWindowBuilderGetNativeWindow(Cpu *c);
void qgxp_qgxWindowBuilderGetPresentInterval(Cpu *c);
void qgxp_qgxWindowBuilderGetNumTextures(Cpu *c);
void qgxp_qgxWindowBuilderGetTexture(Cpu *c);
void qgxp_qgxWindowInitialize(Cpu *c);
void qgxp_qgxWindowFinalize(Cpu *c);
void qgxp_qgxWindowSetPresentInterval(Cpu *c);
void qgxp_qgxWindowGetPresentInterval(Cpu *c);
void qgxp_qgxWindowGetNativeWindow(Cpu *c);
void qgxp_qgxWindowGetNumTextures(Cpu *c);
void qgxp_qgxWindowSetCrop(Cpu *c);
void qgxp_qgxWindowGetCrop(Cpu *c);
void qgxp_qgxWindowSetNumActiveTextures(Cpu *c);
void qgxp_qgxWindowGetNumActiveTextures(Cpu *c);
void qgxp_qgxWindowSetDebugLabel(Cpu *c);
void qgxp_qgxWindowAcquireTexture(Cpu *c);
void qgxp_qgxQueuePresentTexture(Cpu *c);

// Each window file's part of qgx_win_test_reset.
void qgx_win_clock_reset(void);
void qgx_win_release_reset(void);
void qgx_win_acquire_reset(void);
void qgx_win_present_reset(void);
