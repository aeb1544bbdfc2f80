// A BC7 decoder for the tests, written from the format description: every mode, the reserved
// encoding decoding to zeros. Not part of the program; lavapipe's decoding checks it.
#pragma once

#include "platform/plat_types.h"

// The mode of a block: 0 to 7, or 8 for the reserved encoding (a low byte of 0).
int bc7_test_mode(const u8 block[16]);
// Decodes one block into 16 RGBA8 texels, rows of 4, top row first.
void bc7_test_decode(const u8 block[16], u8 rgba[64]);
// Decodes ceil(w / 4) x ceil(h / 4) blocks, rows of blocks top first, into w x h texels.
void bc7_test_decode_image(const u8 *blocks, int w, int h, u8 *rgba);
