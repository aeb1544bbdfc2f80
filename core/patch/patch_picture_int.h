// Internals of the picture decisions at boot (camera aspect and game output size), kept apart
// from the settings and the window so that tests can feed them directly.
#pragma once

#include "core/boot/gamelib.h"
#include "platform/plat_types.h"

// What the decisions look at.
struct PictureIn {
  int aspect_set;            // the game has a set named "aspect"
  const char *aspect;        // KZV_ASPECT
  int win_w, win_h;          // the window's shape (0 x 0 when unknown)
  int render_lines;          // the resolution overlay's render lines (0: the game's own)
  const char *picture_fit;   // KZV_PICTURE_FIT
  const char *output_patch;  // KZV_OUTPUT_PATCH, or null when nothing sets it
};

// What they decide.
struct PictureOut {
  float aspect_out;    // the camera aspect ratio, 0 while the camera stays 16:9
  float aspect_scale;  // aspect_out over 16:9
  int lines;           // output lines from the overlay or the window, 0 when none count
  int output_on;       // the output set's decision
  u32 width, height;   // the game's output size while output_on
};

// The camera aspect ratio that KZV_ASPECT names, before the 16:9 threshold ("window" takes the
// window's shape); 0 when a side is not positive.
float picture_ratio(const char *aspect, int win_w, int win_h);
// The decisions themselves: a pure function of its inputs.
PictureOut picture_decide(const PictureIn &in);
// Reads the settings, the window and the overlay, applies the decisions to the game's sets and
// patch page, and logs them. At boot, after the page is committed.
void picture_apply(const RtGame *g);
// The index of the game's patch set with this name, or -1.
int patch_set_index(const RtGame *g, const char *name);
// A whole base-10 count from 0 to 2^32 - 1 (no sign, no blanks): 1 and *out written, else 0.
int patch_parse_count(const char *text, u32 *out);
