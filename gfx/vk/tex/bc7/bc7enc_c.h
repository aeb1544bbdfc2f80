// The BC7 block encoder of the offline pre-encoder: one 4x4 block of RGBA8 texels at a time.
#pragma once

#include "platform/plat_types.h"

// Builds the encoder's tables and its one parameter record; call once before any block.
void bc7enc_c_init(void);
// Encodes 16 RGBA8 texels (64 bytes, rows of 4, top row first) into one 16-byte BC7 block.
// Safe to call from many threads at once after bc7enc_c_init.
void bc7enc_c_block(u8 out16[16], const u8 rgba64[64]);
