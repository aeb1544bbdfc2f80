// The SPIR-V modules of the ASTC decoder and the BC7 and BC1 encoders, built into the program.
//
// All three share one interface: set 0 of push descriptors, storage buffers, and 36 bytes of
// push constants (nine 32-bit values) for the compute stage.
//   decoder:  binding 0 ASTC blocks, 1 RGBA8 texels (a 32-bit word each), 2 the table;
//             workgroup 64 x 1 x 1.
//   encoders: binding 0 RGBA8 texels, 1 BC7 blocks (16 bytes) or BC1 blocks (8 bytes);
//             workgroup 8 x 8 x 1, one 4x4 block per invocation.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct AstcSpv {
  const u32 *code;
  size_t bytes;
};

AstcSpv astc_decode_module(void);
AstcSpv bc7_encode_module(void);
AstcSpv bc1_encode_module(void);
