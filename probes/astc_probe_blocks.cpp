// The random blocks of --probe-astc: valid ones of every kind the decoder must handle, the
// void-extent forms, and raw random blocks (mostly invalid), all from one generator.
#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "probes/astc_probe_int.h"

namespace astc_probe {

const char *const kKindNames[kKinds] = {"1p", "2p", "3p", "4p", "dual 1p", "dual 2p", "dual 3p"};
u64 g_bucket[kKinds], g_blocks, g_texels, g_void, g_err;
u64 g_rng;

u64 rnd(void) {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return g_rng;
}

int block_kind(u64 w) {
  // The block modes whose bits 0, 1, 7 and 8 read 0x100 use bit 10 for their grid, not for a
  // second plane.
  const int dual = (w & 0x183) == 0x100 ? 0 : (int)(w >> 10 & 1);
  const int kind = 4 * dual + (int)(w >> 11 & 3);
  return kind < kKinds ? kind : -1;
}

void void_block(int form, u8 out[16]) {
  u64 ext[4];
  for (int i = 0; i < 4; i += 2) {
    ext[i] = rnd() & 0xFFF;
    ext[i + 1] = ext[i] + (rnd() & 0xFFF) + 1;
  }
  if (form == 1) ext[0] = ext[1] = ext[2] = ext[3] = 8191;
  if (form == 2) {
    const u64 t = ext[0];
    ext[0] = ext[1], ext[1] = t;
  }
  u64 lo = 0xDFC;
  for (int i = 0; i < 4; ++i) lo |= ext[i] << (12 + 13 * i);
  if (form == 3) lo |= 1ull << 9;
  if (form == 4) lo &= ~(u64)(1 | 2 | 1 << 11);
  const u64 hi = rnd();
  memcpy(out, &lo, 8);
  memcpy(out + 8, &hi, 8);
}

void make_blocks(u8 *blk, u64 n, int bw, int bh) {
  u64 made = 0;
  u32 in_call[kKinds] = {};
  int full = 0;
  u8 texels[12 * 12 * 4];
  for (u32 tries = 0; made < n && full < kKinds && tries < 400000; ++tries) {
    const u64 w[2] = {rnd(), rnd()};
    if ((w[0] & 0x1FF) == 0x1FC) continue;
    u8 b[16];
    memcpy(b, w, 16);
    if (!astc_decode_block(b, bw, bh, (tries & 1) != 0, texels)) continue;
    const int kind = block_kind(w[0]);
    if (kind < 0 || in_call[kind] >= 48) continue;
    if (++in_call[kind] == 48) ++full;
    ++g_bucket[kind];
    memcpy(blk + 16 * made++, b, 16);
  }
  for (int i = 0; made < n && i < 40; ++i, ++g_void) void_block(i % 5, blk + 16 * made++);
  for (; made < n; ++made) {
    const u64 w[2] = {rnd(), rnd()};
    memcpy(blk + 16 * made, w, 16);
    if (!astc_decode_block(blk + 16 * made, bw, bh, false, texels)) ++g_err;
  }
}

u32 level0_width(int bw, u32 cols) { return (u32)bw * cols - 1 - (bw > 5 ? 1 : 0); }
u32 level0_height(int bh, u32 rows) { return (u32)bh * rows - 2; }

}  // namespace astc_probe
