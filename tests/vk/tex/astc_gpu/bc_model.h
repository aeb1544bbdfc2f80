// CPU models of the GPU BC7 (mode 6) and BC1 encoders: the same steps in the same float
// operations, so that their blocks can be compared byte for byte.
#pragma once

#include <vector>

#include "platform/plat_types.h"

// One block from 16 RGBA8 texels (rows of 4, R in the low byte).
void bc7_model_block(const u32 px[16], u8 out[16]);
void bc1_model_block(const u32 px[16], u8 out[8]);

// A whole region (rows of w, slices of w * h) in block order, edge texels repeated into partial
// blocks as the shaders do.
std::vector<u8> bc7_model(const std::vector<u32> &texels, u32 w, u32 h, u32 slices);
std::vector<u8> bc1_model(const std::vector<u32> &texels, u32 w, u32 h, u32 slices);

// What a mode-6 BC7 block and a BC1 block (four-colour or, when c0 <= c1, three-colour with
// black) decode to, by the format's layout: 16 texels as RGBA8 words.
void bc7_mode6_decode(const u8 block[16], u32 out[16]);
void bc1_decode(const u8 block[8], u32 out[16]);
