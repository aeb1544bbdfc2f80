// A CPU model of the GPU's re-encoder (BC7 mode 6 only), the baseline our encoder must beat:
// endpoints from the principal axis, the better p-bit per endpoint, the nearest of the 16
// interpolated colours per texel, alpha errors weighted 8 where alpha is zero.
#pragma once

#include "platform/plat_types.h"

void bc7_gpu_mode6_block(u8 out[16], const u8 rgba[64]);
