// The lookup table the ASTC decoder shader reads (binding 2): the weight and colour-endpoint
// unquantisation values, each range's values in the order of their integer-sequence codes.
//
// Layout (1192 bytes):
//   [0, 112)     28 little-endian 32-bit byte offsets: 12 weight ranges (2, 3, 4, 5, 6, 8, 10,
//                12, 16, 20, 24, 32 levels), then 16 colour ranges (6, 8, 10, 12, 16, 20, 24, 32,
//                40, 48, 64, 80, 96, 128, 160, 192 levels);
//   [112, 254)   the weight values, 0..64, one byte per level;
//   [254, 256)   zero;
//   [256, 1192)  the colour values, 0..255, one byte per level.
#pragma once

#include "platform/plat_types.h"

constexpr u32 ASTC_TABLE_BYTES = 1192;
constexpr u32 ASTC_TABLE_WEIGHTS = 112;  // first weight byte
constexpr u32 ASTC_TABLE_COLOURS = 256;  // first colour byte

void astc_fill_tables(u8 out[1192]);
