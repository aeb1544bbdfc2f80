// Images of the blocks the GPU encoders write, decoded on the CPU (by the encoder tests' block
// decoders), and how far they stray from a reference.
#pragma once

#include <vector>

#include "platform/plat_types.h"

// A w x h image of tight blocks (block_bytes 16 for BC7, 8 for BC1) into w x h RGBA8 texels; BC7
// blocks that are not mode 6 (the encoder writes no other) come out as zeros, counted in *bad.
std::vector<u8> bc_image(const std::vector<u8> &blocks, u32 w, u32 h, int block_bytes, int *bad);
// The largest absolute difference of any channel (alpha too unless rgb_only).
int bc_largest_error(const std::vector<u8> &a, const std::vector<u8> &b, bool rgb_only);
