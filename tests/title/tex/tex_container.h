// A writer of the game's texture containers, as far as the runtime reads them: a texture table at
// a fixed place of the header, one record per texture with its format, size and block height,
// and each texture's level 0 in block-linear storage. Used by kzvtexgen (the title's textures),
// the texture probe's tests and its fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

namespace texw {

using Bytes = std::vector<u8>;

// Where the reader finds things: the container's u64 offset of the texture table, and in a
// record the dimension byte, format, width, height, the field that must be 1, the block height
// (log2 of GOBs per tile) and the u64 offset of the level offset table.
constexpr u32 kTableAt = 40;
constexpr u32 kDim = 0x11, kFormat = 0x1C, kWidth = 0x24, kHeight = 0x28, kOne = 0x30, kBlockHeight = 0x34,
              kLevels = 0x70;
constexpr u32 kRecordBytes = 0x100;

// The 14 two-dimensional ASTC footprints in format order.
constexpr u8 kFootprints[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                   {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
// The format word of ASTC footprint i (0..13), linear (low byte 1) or sRGB (low byte 6).
u32 astc_format(int i, bool srgb);
// The format word of plain RGBA8 (not ASTC).
constexpr u32 kFormatRgba8 = 0x0B01;

// One texture: its format word, size in texels, block size and bytes per block, and its level 0
// as rows of blocks, top row first (ceil(width / bw) blocks of bpb bytes per row).
struct Texture {
  u32 format = 0;
  u32 width = 0, height = 0;
  u32 bw = 4, bh = 4, bpb = 16;
  Bytes blocks;
};

// The block height the writer gives a level of `rows` block rows: log2 of the GOBs (8 block rows
// each) that cover them, at most 4.
u32 block_height_log2(u32 rows);
// Rows of blocks (row_bytes each, `rows` of them, tightly packed) in block-linear storage of
// tile height 2^th GOBs; the bytes of the tiles past the rows and columns are zero.
Bytes block_linear(const Bytes &lin, u64 row_bytes, u32 rows, u32 th);

// Where container() put each part.
struct Layout {
  u64 table = 0;                  // the texture table (u64 per texture)
  std::vector<u64> records;       // each texture's record
  std::vector<u64> level_tables;  // each texture's level offset table (one u64)
  std::vector<u64> data;          // each texture's level 0
  std::vector<u64> data_bytes;    // and its size
};
// The container holding the textures in order.
Bytes container(const std::vector<Texture> &textures, Layout *layout = nullptr);

}  // namespace texw
