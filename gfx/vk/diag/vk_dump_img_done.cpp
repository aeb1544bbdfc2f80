// The image readback's completion: every texel decoded to floats, one or two 8-bit pictures,
// and the statistics line (each channel's range, distinct values, NaNs and where they lie).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "gfx/vk/diag/vk_dump_img_int.h"

namespace {

using ull = unsigned long long;

// Makes a non-zero key from the raw bytes, padded with zeros to 16, since dump_img_distinct uses 0
// for an empty slot. An all-zero texel gets key 1. Texels wider than 8 bytes are folded into 64
// bits, so two different ones could share a key.
u64 texel_key(const u8 *p, u32 bytes) {
  u8 raw[16] = {};
  memcpy(raw, p, bytes < 16 ? bytes : 16);
  u64 a, b;
  memcpy(&a, raw, 8);
  memcpy(&b, raw + 8, 8);
  const u64 k = (a ^ (b * 0x9e3779b97f4a7c15ull)) + 1;
  return k ? k : 2;
}

u8 to_byte(float v) {
  // Written as a negation so that NaN also gives 0, along with zero and negative values.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return (u8)std::floor(v * 255.0f + 0.5f);
}

}  // namespace

// Counts keys in an open-addressing hash set. The table has at least 2 * n slots, so it is at most
// half full and every probe reaches a free slot: 1000 texels get 2048. A failed allocation returns
// 0.
u64 dump_img_distinct(const u8 *p, u64 n, u32 bytes) {
  u64 size = 1024;
  while (size < 2 * n) size <<= 1;
  u64 *set = static_cast<u64 *>(calloc(size, sizeof(u64)));
  if (!set) return 0;
  u64 count = 0;
  for (u64 i = 0; i < n; i++) {
    const u64 key = texel_key(p + i * bytes, bytes);
    // The mask works as a modulo because size is a power of two.
    u64 s = ((key * 0xff51afd7ed558ccdull) >> 17) & (size - 1);
    while (set[s] && set[s] != key) s = (s + 1) & (size - 1);
    if (!set[s]) {
      set[s] = key;
      count++;
    }
  }
  free(set);
  return count;
}

// Called from the completion while the buffer is still mapped; the raw bytes in j->map are needed
// to the end, for the distinct counts.
void dump_img_process(const dimg::Job *j) {
  const Fmt *f = j->f;
  const u32 w = j->w, h = j->h, d = j->d, pw = w * d;
  const u64 n = (u64)w * h * d;
  float *vals = static_cast<float *>(malloc(n * 4 * sizeof(float) + 1));
  u8 *px = static_cast<u8 *>(malloc(n * 4 + 1));
  if (!vals || !px) rt_fatal("vk_dump: out of memory for %s", j->name);
  // Starting from opposite infinities lets the first real value set both ends. A channel that
  // holds nothing but NaN keeps them, and they show in the printed line.
  float lo[4] = {INFINITY, INFINITY, INFINITY, INFINITY}, hi[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
  u64 nans = 0;
  u32 nx0 = ~0u, ny0 = ~0u, nx1 = 0, ny1 = 0;
  // The copy holds slice after slice of rows; the picture puts slice z at column z * w.
  for (u32 z = 0; z < d; z++)
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x++) {
        // For w 4, h 2, d 3, the texel x 2, y 1, z 1 is number (1 * 2 + 1) * 4 + 2 = 14 in the
        // copy and lands in column 6 of a picture 12 wide.
        const u64 src = ((u64)z * h + y) * w + x;
        const u32 col = z * w + x;
        float *o = vals + ((u64)y * pw + col) * 4;
        decode(f, j->map + src * f->bytes, o);
        for (int c = 0; c < 4; c++) {
          // Counts channels, not texels, so one texel can add up to 4. The value is replaced by 0
          // for the pictures but kept out of the range. The box is in picture columns, so it can
          // span slices.
          if (std::isnan(o[c])) {
            nans++;
            o[c] = 0;
            nx0 = col < nx0 ? col : nx0;
            ny0 = y < ny0 ? y : ny0;
            nx1 = col > nx1 ? col : nx1;
            ny1 = y > ny1 ? y : ny1;
            continue;
          }
          lo[c] = o[c] < lo[c] ? o[c] : lo[c];
          hi[c] = o[c] > hi[c] ? o[c] : hi[c];
        }
      }
  const int mode = mode_of(f);
  // Integers are shown against the largest magnitude of the colour channels the format has.
  float m = 1;
  const int ncol = f->nc >= 3 ? 3 : f->nc;
  // Because m starts at 1 the division is never by zero, and small integers are not stretched.
  // With values from -8 to 3, m is 8 and 3 shows as 0.375.
  for (int c = 0; c < ncol; c++) m = std::fmax(m, std::fmax(std::fabs(lo[c]), std::fabs(hi[c])));
  const float range = hi[0] - lo[0];
  auto unit = [&](float v, int c) {
    switch (mode) {
      case 1: return v * 0.5f + 0.5f;
      case 2: return v / m;
      // Depth is stretched over the range found: between 0.9 and 1.0, a depth of 0.95 shows as mid
      // grey. A flat image has range 0 and comes out black.
      case 4: return c == 0 && range > 0 ? (v - lo[0]) / range : 0.0f;
      default: return v;
    }
  };
  auto picture = [&](bool tone) {
    for (u64 i = 0; i < n; i++) {
      const float *o = vals + i * 4;
      for (int c = 0; c < 3; c++) {
        // A single-channel format repeats channel 0 in all three colours, which gives a grey
        // picture.
        float v = unit(o[f->nc == 1 ? 0 : c], f->nc == 1 ? 0 : c);
        // Brings values above 1 into view: 1 becomes 0.5 and 3 becomes 0.75.
        if (tone) v = v > 0 ? v / (1 + v) : 0;
        px[i * 4 + c] = to_byte(v);
      }
      // The picture is opaque whatever the source alpha is; alpha shows in the statistics line
      // instead.
      px[i * 4 + 3] = 255;
    }
  };
  char path[620];
  picture(false);
  snprintf(path, sizeof path, "%s.png", j->path);
  rt_write_png(path, px, pw, h);
  if (mode == 3) {
    picture(true);
    snprintf(path, sizeof path, "%s_tm.png", j->path);
    rt_write_png(path, px, pw, h);
  }
  free(px);
  free(vals);
  // Distinct values over the whole copy and over the picture's top quarter (each slice's top rows).
  const u64 distinct = dump_img_distinct(j->map, n, f->bytes);
  // At least one row, so images under 4 rows still get a count; 10 rows give 2.
  const u32 top = h < 4 ? 1 : h / 4;
  u64 top_distinct = 0;
  {
    u8 *rows = static_cast<u8 *>(malloc((u64)top * w * d * f->bytes + 1));
    if (rows) {
      const u64 row_bytes = (u64)top * w * f->bytes;
      // The top rows of each slice are packed together because dump_img_distinct takes one
      // contiguous run of texels.
      for (u32 z = 0; z < d; z++) memcpy(rows + z * row_bytes, j->map + (u64)z * h * w * f->bytes, row_bytes);
      top_distinct = dump_img_distinct(rows, (u64)top * w * d, f->bytes);
      free(rows);
    }
  }
  char line[512];
  int at = snprintf(line, sizeof line, "%s %ux%ux%u min %g %g %g %g max %g %g %g %g distinct %llu top-quarter %llu nan %llu",
                    j->name, w, h, d, (double)lo[0], (double)lo[1], (double)lo[2], (double)lo[3], (double)hi[0],
                    (double)hi[1], (double)hi[2], (double)hi[3], (ull)distinct, (ull)top_distinct, (ull)nans);
  // snprintf returns the length it wanted, so at can exceed the buffer and must be checked before
  // it serves as an offset.
  if (at > 0 && (size_t)at < sizeof line && nans)
    at += snprintf(line + at, sizeof line - (size_t)at, " in %u,%u-%u,%u", nx0, ny0, nx1, ny1);
  if (at > 0 && (size_t)at < sizeof line - 1) {
    line[at] = '\n';
    line[at + 1] = 0;
  } else {
    // The text was cut or fills the buffer, so its last character gives way to the newline and the
    // next job still starts on its own line.
    line[sizeof line - 2] = '\n';
    line[sizeof line - 1] = 0;
  }
  dump_img_line(line);
}
