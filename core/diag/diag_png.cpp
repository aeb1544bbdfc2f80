// PNG encoding without a compression library: the image data goes into stored (uncompressed)
// deflate blocks. Screenshots are rare and small enough that their size does not matter, and
// every decoder reads stored blocks.
#include "core/diag/diag_png.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_file.h"

namespace {

// Sixteen tables: the CRC advances sixteen bytes a step (slicing by 16), which keeps it from being
// the slow pass of a screenshot.
struct CrcTable {
  u32 t[16][256];
  constexpr CrcTable() : t() {
    for (u32 n = 0; n < 256; ++n) {
      u32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (u32 n = 0; n < 256; ++n)
      for (int s = 1; s < 16; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
  }
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads its bytes as little-endian words");
// Built by the compiler: no first-use race between threads that write pictures at once.
constexpr CrcTable crc_tab;

// The Adler-32 sums over n bytes, n at most 5552 so that neither can overflow before the modulus.
// Sixteen bytes at a time without the byte-to-byte chain: over a block, a grows by the bytes' sum
// and b by 16 a plus each byte weighted by the steps left to the block's end.
inline void adler_run(const u8 *p, size_t n, u32 &a, u32 &b) {
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    u32 sum = 0, weighted = 0;
    for (int k = 0; k < 16; ++k) sum += p[j + k], weighted += (u32)(16 - k) * p[j + k];
    b += 16 * a + weighted;
    a += sum;
  }
  for (; j < n; ++j) a += p[j], b += a;
  a %= 65521, b %= 65521;
}

// The zlib stream of the filtered rows (filter byte 0, then the row's texels unchanged) in stored
// blocks of at most 65535 bytes, written at z; returns its end.
u8 *stored_stream(u8 *z, const u8 *rgba, u32 w, u32 h) {
  const size_t row = 1 + (size_t)w * 4;
  size_t left = row * h;
  // zlib header: deflate, 32 KiB window, no preset dictionary, check bits making it a multiple of 31.
  *z++ = 0x78, *z++ = 0x01;
  u32 a = 1, b = 0;  // Adler-32 of the raw bytes
  size_t y = 0, x = 0;  // position in the filtered rows
  while (left) {
    const u32 n = left > 65535 ? 65535 : (u32)left;
    left -= n;
    *z++ = left ? 0 : 1;
    z[0] = (u8)n, z[1] = (u8)(n >> 8), z[2] = (u8)~n, z[3] = (u8)(~n >> 8);
    z += 4;
    u32 i = 0;
    while (i < n) {
      if (x == 0) {
        *z++ = 0;
        b += a;
        x = 1, ++i;
        continue;
      }
      // The rest of this row or of this block, whichever ends first, copied as one run.
      const size_t run = row - x < n - i ? row - x : n - i;
      const u8 *src = rgba + y * (size_t)w * 4 + (x - 1);
      memcpy(z, src, run);
      // Adler-32 in runs short enough that the sums cannot overflow before the modulus.
      for (size_t k = 0; k < run;) {
        const size_t m = run - k < 5552 ? run - k : 5552;
        adler_run(src + k, m, a, b);
        k += m;
      }
      z += run, i += (u32)run, x += run;
      if (x == row) x = 0, ++y;
    }
    a %= 65521, b %= 65521;
  }
  diag_be32(z, (b << 16) | a);
  return z + 4;
}

}  // namespace

const u8 diag_png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

u32 diag_crc32(const u8 *p, size_t n) {
  const auto &t = crc_tab.t;
  u32 c = 0xFFFFFFFFu;
  for (; n >= 16; p += 16, n -= 16) {
    u32 w[4];
    memcpy(w, p, 16);
    w[0] ^= c;  // little-endian host: the first byte is the low one
    c = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^ t[12][w[0] >> 24] ^
        t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^ t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^
        t[7][w[2] & 0xFF] ^ t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
        t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
  }
  for (; n; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

u32 diag_adler32(const u8 *p, size_t n) {
  u32 a = 1, b = 0;
  while (n) {
    const size_t m = n < 5552 ? n : 5552;
    adler_run(p, m, a, b);
    p += m, n -= m;
  }
  return (b << 16) | a;
}

void diag_be32(u8 *p, u32 v) { p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v; }

u8 *diag_png_chunk(u8 *out, const char *type, const u8 *data, u32 n) {
  if (n && data != out + 8) memmove(out + 8, data, n);
  diag_be32(out, n);
  memcpy(out + 4, type, 4);
  diag_be32(out + 8 + n, diag_crc32(out + 4, 4 + (size_t)n));
  return out + 12 + n;
}

u8 *diag_png_head(u8 *out, u32 w, u32 h, u8 color) {
  memcpy(out, diag_png_sig, 8);
  u8 ihdr[13];
  diag_be32(ihdr, w);
  diag_be32(ihdr + 4, h);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = color;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  return diag_png_chunk(out + 8, "IHDR", ihdr, 13);
}

u8 *diag_png_encode(const u8 *rgba, u32 w, u32 h, size_t *size, char *err, size_t errsz) {
  // The stored deflate stream must stay far below 4 GiB so that every size below fits 32 bits.
  if (!w || !h || w > 16384 || h > 16384) {
    snprintf(err, errsz, "picture size %ux%u is not between 1x1 and 16384x16384", w, h);
    return nullptr;
  }
  const size_t raw = (1 + (size_t)w * 4) * h;
  const size_t blocks = (raw + 65534) / 65535;
  const size_t zlen = 2 + raw + blocks * 5 + 4;
  const size_t total = 8 + (12 + 13) + (12 + zlen) + 12;
  u8 *out = (u8 *)malloc(total);
  if (!out) {
    snprintf(err, errsz, "out of memory for %zu bytes", total);
    return nullptr;
  }
  u8 *e = diag_png_head(out, w, h, 6);
  // The stream is built in place, where the IDAT chunk's data goes.
  u8 *z = e + 8;
  const u8 *zend = stored_stream(z, rgba, w, h);
  e = diag_png_chunk(e, "IDAT", z, (u32)(zend - z));
  e = diag_png_chunk(e, "IEND", nullptr, 0);
  *size = (size_t)(e - out);
  return out;
}

int diag_png_write(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz) {
  size_t n = 0;
  u8 *png = diag_png_encode(rgba, w, h, &n, err, errsz);
  if (!png) return 0;
  const int ok = plat_file_write_atomic(path, png, n);
  free(png);
  if (!ok) snprintf(err, errsz, "the file could not be written");
  return ok;
}

void rt_write_png(const char *path, const u8 *rgba, u32 w, u32 h) {
  size_t n = 0;
  char err[160];
  u8 *png = diag_png_encode(rgba, w, h, &n, err, sizeof err);
  if (!png) {
    if (strncmp(err, "out of memory", 13) == 0) rt_fatal("boot: out of memory for the shot");
    rt_fatal("boot: cannot write %s: %s", path, err);
  }
  const int ok = plat_file_write_atomic(path, png, n);
  free(png);
  if (!ok) rt_fatal("boot: cannot write %s", path);
}
