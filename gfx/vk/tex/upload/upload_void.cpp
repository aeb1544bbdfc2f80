// Texels the storage cannot give (no CPU layout, unreadable storage) still have to decode to
// something harmless: ASTC blocks of zero bytes are invalid and decode to the error colour, so
// such ASTC regions get void-extent blocks of transparent black instead.
#include <cstring>

#include "gfx/vk/tex/upload/upload_int.h"

void astc_void_block(u8 out[16]) {
  // Block mode 0x1FC (void extent), bit 9 clear (LDR), two reserved one bits, the four 13-bit
  // extent coordinates all ones (no extent), then R, G, B and A as 16-bit zeros.
  static const u8 k[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  memcpy(out, k, 16);
}

void astc_void_fill(u8 *dst, u64 n) {
  u8 b[16];
  astc_void_block(b);
  for (u64 at = 0; at + 16 <= n; at += 16) memcpy(dst + at, b, 16);
}
