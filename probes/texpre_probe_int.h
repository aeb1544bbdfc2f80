// What --probe-texpre is made of: the reader of one texture of a game texture container, the
// BC7 encoding of a whole picture with the offline encoder, the quality measures and the summary.
// Tests reach them through this header.
#pragma once

#include <vector>

#include "platform/plat_types.h"

// One ASTC texture, its level 0 as rows of blocks (ceil(width / bw) blocks of 16 bytes per row,
// ceil(height / bh) rows).
struct TexpreTexture {
  u32 width = 0, height = 0, bw = 0, bh = 0;
  bool srgb = false;
  std::vector<u8> blocks;
};

// The largest container the reader decompresses, and the largest texture side it takes: both
// far above any texture of the game.
constexpr u64 kTexpreMaxContent = 256ull << 20;
constexpr u32 kTexpreMaxSide = 16384;

// Reads texture `index` of the container held by `file` (one zstd frame that states its content
// size). nullptr on success; otherwise why the texture cannot be measured.
const char *texpre_read(const u8 *file, u64 n, int index, TexpreTexture *out);

// The offline encoder over a whole picture: 4x4 blocks, rows top to bottom, blocks left to right,
// the last column and row repeated into the blocks past the picture's edges.
std::vector<u8> texpre_bc7enc_picture(const u8 *rgba, u32 width, u32 height);

// Peak signal-to-noise ratio of b against a over n bytes, every byte alike (99 when equal); and
// the same with each colour channel first multiplied by its texel's alpha / 255 (99 when equal
// or n is 0).
double texpre_psnr(const u8 *a, const u8 *b, u64 n);
double texpre_psnr_pm(const u8 *a, const u8 *b, u64 n);

// On the GPU: the texture's ASTC blocks decoded and encoded as BC7 by the GPU, and the offline
// encoder's blocks (bc7enc), each decoded back to RGBA8 by the GPU (width x height x 4 bytes
// each). nullptr when both came back; otherwise why not.
const char *texpre_decode_both(const TexpreTexture &t, const std::vector<u8> &bc7enc, std::vector<u8> *gpu_rgba,
                               std::vector<u8> *enc_rgba);

// The summary of the measured textures: per texture the GPU's and the offline encoder's PSNR.
struct TexpreSummary {
  int count = 0, better = 0;
  double gpu_median = 0, enc_median = 0, gain_median = 0, gain_min = 0, gain_max = 0, gpu_worst = 0,
         enc_worst = 0;
};
TexpreSummary texpre_summarize(const double *gpu, const double *enc, int n);
