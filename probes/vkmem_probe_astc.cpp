// --probe-vkmem, ASTC: void-extent blocks of every footprint decode to their colour's high
// bytes with and without sRGB, an HDR void extent is an error block, and the worker-pool decode
// of a large image of random blocks equals the single-threaded one byte for byte.
#include <cstring>
#include <vector>

#include "gfx/qgx/tex/tex_astc.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

// Width and height in texels. The largest, 12x12, sets the size of the texel array in
// void_extents.
constexpr u8 dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                            {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// Stores the lowest byte first whatever the host's byte order, as ASTC blocks are little-endian.
void put64(u8 *p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}

u32 get32(const u8 *p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// An LDR void-extent block without extent coordinates, colour components as given.
void void_block(u8 *block, const u16 rgba[4]) {
  put64(block, 0xFFFFFFFFFFFFFDFCull);
  for (int i = 0; i < 4; i++) {
    block[8 + 2 * i] = (u8)rgba[i];
    block[9 + 2 * i] = (u8)(rgba[i] >> 8);
  }
}

// Six blocks of random colour are decoded as one image, three across and two down, then one HDR
// block is decoded alone.
int void_extents(u32 bw, u32 bh) {
  u8 blocks[6][16];
  u8 high[6][4];
  for (int k = 0; k < 6; k++) {
    u8 c[8];
    for (u8 &b : c) b = rnd8();
    u16 rgba[4];
    for (int i = 0; i < 4; i++) {
      // c[i] is the high byte and c[4 + i] the low one. The expected output is the plain high
      // byte: 0x00FF must give 0x00, where rounding would give 0x01.
      rgba[i] = (u16)(c[i] << 8 | c[4 + i]);
      high[k][i] = c[i];
    }
    void_block(blocks[k], rgba);
  }
  // One texel short of whole blocks, so the last column and row are clipped: 4x4 blocks give an
  // 11x7 image.
  const u32 width = 3 * bw - 1, height = 2 * bh - 1;
  std::vector<u8> out(width * height * 4);
  for (int srgb = 0; srgb <= 1; srgb++) {
    memset(out.data(), 0, out.size());
    astc_decode_ldr(&blocks[0][0], (int)width, (int)height, (int)bw, (int)bh, srgb != 0, out.data());
    for (u32 y = 0; y < height; y++) {
      for (u32 x = 0; x < width; x++) {
        if (memcmp(&out[(y * width + x) * 4], high[(y / bh) * 3 + x / bw], 4) != 0) {
          fail("astc %ux%u void extent at (%u,%u)", bw, bh, x, y);
          return 1;
        }
      }
    }
  }
  u8 hdr[16], texels[12 * 12 * 4];
  // Differs from the LDR header in void_block only in bit 9, which marks the colour as HDR.
  put64(hdr, 0xFFFFFFFFFFFFFFFCull);
  put64(hdr + 8, 0xDEF09ABC56781234ull);
  // Both signs of an error block are required: a false result and the opaque magenta error colour,
  // checked in the first texel.
  if (astc_decode_block(hdr, (int)bw, (int)bh, false, texels) || get32(texels) != 0xFFFF00FFu) {
    fail("astc %ux%u HDR void extent is not an error block", bw, bh);
    return 1;
  }
  g_astc_blocks += 7;
  return 0;
}

int srgb_void_extent(void) {
  const u16 rgba[4] = {0xFF00, 0x8000, 0x0100, 0xFFFF};
  u8 block[16], texels[4 * 4 * 4];
  void_block(block, rgba);
  // The high bytes FF, 80, 01, FF, with red lowest, make 0xFF0180FF; sRGB must not alter them.
  if (!astc_decode_block(block, 4, 4, true, texels) || get32(texels) != 0xFF0180FFu) {
    fail("astc sRGB void extent");
    return 1;
  }
  g_astc_blocks += 1;
  return 0;
}

int worker_pool(u32 bw, u32 bh) {
  // Neither size is a multiple of any block dimension in dims, so every footprint has cut-off
  // blocks at the right and bottom. 4x4 gives 256 * 130 blocks.
  constexpr u32 W = 1021, H = 517;
  const u32 nblocks = ((W + bw - 1) / bw) * ((H + bh - 1) / bh);
  std::vector<u8> blocks((size_t)nblocks * 16);
  rnd_fill(blocks.data(), blocks.size());
  std::vector<u8> one((size_t)W * H * 4), many((size_t)W * H * 4);
  for (int srgb = 0; srgb <= 1; srgb++) {
    // The two fills differ, so a texel that both decoders leave unwritten still makes the images
    // unequal.
    memset(one.data(), 17, one.size());
    memset(many.data(), 34, many.size());
    astc_decode_ldr(blocks.data(), W, H, (int)bw, (int)bh, srgb != 0, one.data());
    astc_decode_ldr_mt(blocks.data(), W, H, (int)bw, (int)bh, srgb != 0, many.data());
    if (one != many) {
      fail("astc %ux%u: the worker-pool decode differs from astc_decode_ldr", bw, bh);
      return 1;
    }
  }
  g_astc_blocks += nblocks;
  return 0;
}

}  // namespace

int test_astc(void) {
  for (const auto &d : dims)
    if (void_extents(d[0], d[1])) return 1;
  if (srgb_void_extent()) return 1;
  for (const auto &d : dims)
    if (worker_pool(d[0], d[1])) return 1;
  return 0;
}

}  // namespace vkmem_probe
