// PNG encoding without a compression library: the image data goes into stored (uncompressed)
// deflate blocks. Screenshots are rare and small enough that their size does not matter, and
// every decoder reads stored blocks.
#include "core/diag/diag_png.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_file.h"

namespace {

struct CrcTable {
  u32 t[256];
  constexpr CrcTable() : t() {
    for (u32 n = 0; n < 256; ++n) {
      u32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};
constexpr CrcTable crc_tab;
constexpr const u32 *crc_table = crc_tab.t;

u32 crc(const u8 *p, size_t n) {
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void be32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
}

// Appends a chunk (length, type, data, CRC over type and data) at out; returns its end.
u8 *chunk(u8 *out, const char *type, const u8 *data, u32 n) {
  be32(out, n);
  memcpy(out + 4, type, 4);
  if (n) memcpy(out + 8, data, n);
  be32(out + 8 + n, crc(out + 4, 4 + (size_t)n));
  return out + 12 + n;
}

}  // namespace

int diag_png_write(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz) {
  // The stored deflate stream must stay far below 4 GiB so that every size below fits 32 bits.
  if (!w || !h || w > 16384 || h > 16384) {
    snprintf(err, errsz, "picture size %ux%u is not between 1x1 and 16384x16384", w, h);
    return 0;
  }
  const size_t row = 1 + (size_t)w * 4;  // filter byte "none", then the texels
  const size_t raw = row * h;
  const size_t blocks = (raw + 65534) / 65535;
  const size_t zlen = 2 + raw + blocks * 5 + 4;
  const size_t total = 8 + (12 + 13) + (12 + zlen) + 12;
  u8 *out = (u8 *)malloc(total);
  u8 *z = (u8 *)malloc(zlen);
  if (!out || !z) {
    free(out), free(z);
    snprintf(err, errsz, "out of memory for %zu bytes", total);
    return 0;
  }
  // zlib header: deflate, 32 KiB window, no preset dictionary, check bits making it a multiple of 31.
  u8 *q = z;
  *q++ = 0x78, *q++ = 0x01;
  u32 a = 1, b = 0;  // Adler-32 of the raw bytes
  size_t left = raw, y = 0, x = 0;  // position in the filtered rows
  while (left) {
    const u32 n = left > 65535 ? 65535 : (u32)left;
    left -= n;
    *q++ = left ? 0 : 1;
    q[0] = (u8)n, q[1] = (u8)(n >> 8), q[2] = (u8)~n, q[3] = (u8)(~n >> 8);
    q += 4;
    for (u32 i = 0; i < n; ++i) {
      const u8 v = x == 0 ? 0 : rgba[y * (size_t)w * 4 + (x - 1)];
      if (++x == row) x = 0, ++y;
      *q++ = v;
      a = (a + v) % 65521;
      b = (b + a) % 65521;
    }
  }
  be32(q, (b << 16) | a);
  q += 4;
  static const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  memcpy(out, sig, 8);
  u8 ihdr[13];
  be32(ihdr, w);
  be32(ihdr + 4, h);
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 6;   // RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  u8 *e = chunk(out + 8, "IHDR", ihdr, 13);
  e = chunk(e, "IDAT", z, (u32)(q - z));
  e = chunk(e, "IEND", nullptr, 0);
  free(z);
  const int ok = plat_file_write_atomic(path, out, (size_t)(e - out));
  free(out);
  if (!ok) snprintf(err, errsz, "the file could not be written");
  return ok;
}
