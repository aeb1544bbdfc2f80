// Test hook of --probe-qgx-tex: its checks run over a table of layout cases of the caller's.
#pragma once

#include "platform/plat_types.h"

// One row of the layout table: a two-dimensional texture with the full mip chain and the block
// height and size its layout must have.
struct LayoutCase {
  u32 format, width, height, levels;
  u32 h;     // expected tileH
  u64 size;  // expected bytes of the whole texture
};

// The probe's own table: 2D textures with full mip chains on both sides of every step of the
// automatic block height and of the size.
extern const LayoutCase qgx_tex_layout_cases[];
extern const int qgx_tex_layout_ncases;

// Runs every check of the probe with rows in place of the probe's own table; prints the passed
// line or the first failure and returns the exit code (0 passed, 1 failed).
int qgx_tex_probe_run(const LayoutCase *rows, int n);
