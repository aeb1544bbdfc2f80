/*
 * Reads a deliberately narrow form of PNG: one IHDR, one IDAT and one IEND, stored deflate blocks,
 * unfiltered rows and four bytes a pixel. The checks run from the outside in, from chunks to zlib
 * stream to rows, and the first that fails is named in fault.
 */
#include "tests/support/png_read.h"

#include <cstdlib>
#include <cstring>

#include "platform/plat_file.h"

namespace {

u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

}  // namespace

Png read_png(const std::string &path) {
  Png out;
  u64 size = 0;
  char *f = plat_file_read(path.c_str(), &size);
  if (!f) return out.fault = "unreadable", out;
  std::vector<u8> b(f, f + size);
  free(f);
  static const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || memcmp(b.data(), sig, 8) != 0) return out.fault = "signature", out;
  std::vector<u8> z;
  std::vector<std::string> order;
  // A chunk has 12 bytes around its data: length, type and CRC, 4 each. n counts the data alone.
  for (size_t at = 8; at + 12 <= b.size();) {
    const u32 n = be32(&b[at]);
    if (at + 12 + n > b.size()) return out.fault = "chunk past the end", out;
    const std::string type((const char *)&b[at + 4], 4);
    order.push_back(type);
    const u8 *d = &b[at + 8];
    if (type == "IHDR") out.w = be32(d), out.h = be32(d + 4), out.depth = d[8], out.color = d[9];
    if (type == "IDAT") z.insert(z.end(), d, d + n);
    if (type == "IEND" && be32(d + n) != 0xAE426082u) return out.fault = "IEND CRC", out;  // the fixed CRC of "IEND"
    at += 12 + n;
  }
  if (order != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) return out.fault = "chunk order", out;
  // The two header bytes, read as one big-endian number, must divide by 31: 0x7801 is 31 * 991.
  // Six bytes are the header plus the Adler-32.
  if (z.size() < 6 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[0] & 0x0F) != 8) return out.fault = "zlib header", out;
  std::vector<u8> raw;
  size_t at = 2;
  for (bool last = false; !last;) {
    if (at + 5 > z.size()) return out.fault = "deflate past the end", out;
    last = z[at] & 1;
    if ((z[at] >> 1) & 3) return out.fault = "not a stored block", out;
    const u32 len = z[at + 1] | z[at + 2] << 8, nlen = z[at + 3] | z[at + 4] << 8;
    // The length is stored twice, the second time inverted: 0x0005 goes with 0xFFFA.
    if ((len ^ 0xFFFF) != nlen || at + 5 + len > z.size()) return out.fault = "stored block length", out;
    raw.insert(raw.end(), &z[at + 5], &z[at + 5 + len]);
    at += 5 + len;
  }
  u32 a = 1, s = 0;
  // Adler-32 over the unpacked bytes: a single byte 97 gives a = 98 and s = 98, so 0x00620062.
  for (u8 v : raw) a = (a + v) % 65521, s = (s + a) % 65521;
  if (at + 4 != z.size() || be32(&z[at]) != (s << 16 | a)) return out.fault = "Adler-32", out;
  // Each row starts with its filter byte: a 2 by 3 picture has rows of 9 bytes, 27 in all.
  const size_t row = 1 + (size_t)out.w * 4;
  if (raw.size() != row * out.h) return out.fault = "image size", out;
  for (u32 y = 0; y < out.h; ++y) {
    if (raw[y * row] != 0) return out.fault = "filter", out;
    out.rgba.insert(out.rgba.end(), &raw[y * row + 1], &raw[(y + 1) * row]);
  }
  return out;
}
