// Sparse tile layouts: how many leading mip levels of a texture are made of whole 64 KiB tiles,
// and the extent of one tile. The front end answers the game's layout questions with it and the
// Vulkan sparse-texture code binds memory by the same numbers, so both must come from here.
#pragma once

#include "gfx/qgx/tex/qgx_tex.h"
#include "platform/plat_types.h"

// As the game reads it from its memory: four signed 32-bit fields in this order.
struct sparse_layout {
  i32 levels;                // leading mip levels whose extent holds at least one whole tile
  i32 width, height, depth;  // one tile, in texels
};
static_assert(sizeof(sparse_layout) == 16);

// The sparse tile layout of d into out[0..3] (levels, width, height, depth). The tile has the
// standard 64 KiB shape for the format's block size rounded up to a power of two. Ends the process
// for an unknown format, a multisampled description and blocks above 16 bytes.
void qgx_sparse_tile_layout(const qgx_texdesc *d, i32 out[4]);
