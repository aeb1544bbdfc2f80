// What --probe-framegen's files share, and the picture reader its tests and fuzz target reach.
#pragma once

#include "platform/plat_types.h"

// A picture file: 32-bit little-endian width and height, then width x height RGBA bytes.
struct FgProbePicture {
  u32 w, h;
  const u8 *px;  // inside the bytes given to the reader
};

constexpr u32 kFgProbeMaxSide = 8192;

// 1 when the n bytes are a valid picture (1 <= width, height <= 8192, exactly width x height x 4
// + 8 bytes long), with *out filled; 0 otherwise.
int fg_probe_picture(const u8 *bytes, u64 n, FgProbePicture *out);
