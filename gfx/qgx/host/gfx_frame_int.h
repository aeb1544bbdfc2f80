// Internals and test hooks of the frame hooks: screenshots of presented textures and the
// KZV_SHOTS series.
#pragma once

#include <cstddef>

#include "gfx/qgx/host/gfx_frame.h"

// The frame id gfx_frame_start handed out last; 0 before the first.
u64 gfx_frame_id(void);
// Replaces the process exit at the end of a timed run (null restores it) and re-arms the end.
void gfx_frame_set_exit(void (*fn)(int code));

// Why save_shot wrote no picture.
enum ShotFault {
  SHOT_OK = 0,
  SHOT_FORMAT = 1,     // the texture's format has no picture form here
  SHOT_NO_MEMORY = 2,  // no memory for the read-back or the file
  SHOT_WRITE = 3,      // the file could not be written
};
// Reads t back (after the back end finished its queued work) and writes it to path as an 8-bit
// RGBA PNG: RGBA8 as it is, BGRA8 with red and blue swapped, RGB10A2 converted from HDR10 after
// its brightness line. SHOT_OK with the "boot: shot" line, else the fault and its cause in err.
int save_shot(tex_t *t, const char *path, char *err, size_t errsz);
// The pending request, taken (null when none); the caller frees it.
char *shot_request_take(void);

// A screenshot series, as KZV_SHOTS, KZV_SHOTS_FULL and KZV_SHOTS_DIR give it.
struct ShotSeries {
  int full;    // output at the presented size, not 480 x 270
  int world;   // lo, hi, step and next are world-clock microseconds, not present numbers
  u64 lo, hi, step;
  u64 next;    // world mode: the next grid time to take
  char dir[1024];
};
// Reads a series from the settings' texts (shots or dir may be null); hi 0 when it is off.
void series_parse(ShotSeries *s, const char *shots, int full, const char *dir);
// Whether present n (world clock w microseconds, negative before it starts) is taken; advances
// the world grid past w when it is.
int series_take(ShotSeries *s, u64 n, i64 w);
// The box-filtered ow x oh RGBA picture of a w x h one (4 bytes a pixel; red and blue taken from
// bytes 2 and 0 when bgra), alpha 255.
void series_box(const u8 *src, u32 w, u32 h, int bgra, u8 *dst, u32 ow, u32 oh);
// The series' step of a present: reads the settings at the first call, saves present n when due.
void series_shot(tex_t *t, u64 n);
// Makes the next present read the series settings again.
void gfx_frame_series_reset(void);
