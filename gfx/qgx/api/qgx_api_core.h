// Device, memory pools and buffers of the graphics front end: what other components use of them.
// The API entry points themselves are reached only through the procedure table.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

// The next value of a process-wide counter that starts at 1 (atomic); serials of textures and
// programs.
u64 qgx_new_serial(void);

// 1 when the last depth mode set on any device was "near is -w"; starts at 0.
int qgx_depth_minus_w(void);
void qgx_depth_minus_w_set(int on);

// The CPU has written [addr, addr + size) of guest memory that the GPU may hold a copy of: passed
// to the back end's guest_written. Nothing for size 0.
void qgx_guest_written(u64 addr, u64 size);

// Flush counters, counted only with the perf trace item: [kind][class][what].
enum : int {
  QGX_FLUSH_POOL = 0,
  QGX_FLUSH_BUFFER = 1,
  QGX_FLUSH_CACHED = 0,
  QGX_FLUSH_UNCACHED = 1,
  QGX_FLUSH_OTHER = 2,
  QGX_FLUSH_CALLS = 0,
  QGX_FLUSH_BYTES = 1,
};
// Copies the twelve flush counters into out (index (kind * 3 + class) * 2 + what) and zeroes
// each of them.
void qgx_flush_stats(u64 out[12]);
