// Pictures for measuring BC7 encoders, made in the test: smooth gradients, hard edges, noise,
// alpha ramps and rendered text (DejaVuSans: in the upper half blended over an opaque background,
// in the lower half light glyphs whose alpha is their coverage); how a picture is cut into
// blocks, and the two quality measures.
#pragma once

#include <vector>

#include "platform/plat_types.h"

enum Bc7ImageClass { BC7_IMG_GRADIENT, BC7_IMG_EDGES, BC7_IMG_NOISE, BC7_IMG_ALPHA, BC7_IMG_TEXT, BC7_IMG_CLASSES };

const char *bc7_image_class_name(int cls);
// A w x h RGBA8 picture of a class; the same for the same seed. Empty when the font for text
// cannot be read.
std::vector<u8> bc7_test_image(int cls, int w, int h, u32 seed);
// A w x h picture made of 64 x 64 tiles of every class in turn.
std::vector<u8> bc7_test_mixed(int w, int h);

// The 16 texels of the block at block column bx and row by, rows of 4: texels past the right or
// bottom edge repeat the last column and row (column min(x + i, w - 1), row min(y + j, h - 1)).
void bc7_test_gather(const u8 *rgba, int w, int h, int bx, int by, u8 out[64]);
// Encodes a whole picture block by block, rows of blocks top first.
using Bc7BlockFn = void (*)(u8 out[16], const u8 in[64]);
std::vector<u8> bc7_test_encode(const u8 *rgba, int w, int h, Bc7BlockFn enc);

// 10 log10(n 65025 / sum of squared differences) over n bytes; 99 when they are equal.
double bc7_psnr(const u8 *a, const u8 *b, size_t n);
// Mean SSIM of luma (0.299 R + 0.587 G + 0.114 B) over 8 x 8 windows placed every 4 texels
// (plain, unweighted windows; constants (0.01 x 255)^2 and (0.03 x 255)^2).
double bc7_luma_ssim(const u8 *a, const u8 *b, int w, int h);
