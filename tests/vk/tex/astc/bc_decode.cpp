/*
 * Unpacks 8- or 16-byte blocks, row by row, into one RGBA8 image, and measures the worst byte
 * difference between two such images.
 */
#include "tests/vk/tex/astc/bc_decode.h"

#include <cstdlib>
#include <cstring>

#include "tests/vk/tex/astc_gpu/bc_model.h"

std::vector<u8> bc_image(const std::vector<u8> &blocks, u32 w, u32 h, int block_bytes, int *bad) {
  std::vector<u8> out((size_t)w * h * 4, 0);
  const u32 bx = (w + 3) / 4, by = (h + 3) / 4;
  *bad = 0;
  for (u32 y = 0; y < by; y++) {
    for (u32 x = 0; x < bx; x++) {
      const size_t at = ((size_t)y * bx + x) * block_bytes;
      // A block cut short by the end of the data is skipped: its texels stay zero and *bad does
      // not count it.
      if (at + block_bytes > blocks.size()) continue;
      u32 t[16] = {};
      if (block_bytes == 8) bc1_decode(&blocks[at], t);
      else if ((blocks[at] & 0x7F) == 0x40) bc7_mode6_decode(&blocks[at], t);
      else ++*bad;
      for (u32 j = 0; j < 4; j++)
        for (u32 i = 0; i < 4; i++)
          if (x * 4 + i < w && y * 4 + j < h) memcpy(&out[((size_t)(y * 4 + j) * w + x * 4 + i) * 4], &t[j * 4 + i], 4);
    }
  }
  return out;
}

int bc_largest_error(const std::vector<u8> &a, const std::vector<u8> &b, bool rgb_only) {
  // 256 is above any difference of two bytes, so a size mismatch fails every real bound.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (rgb_only && i % 4 == 3) continue;
    const int d = abs((int)a[i] - (int)b[i]);
    if (d > most) most = d;
  }
  return most;
}
