// The thumbnails' PNG encoder: small files for dumps of hundreds of pictures, made quickly on the
// dump thread. RGB rows with the Paeth filter, then one deflate block of fixed Huffman codes after
// a greedy LZ77 pass with a one-entry hash table (no chains): far smaller than stored blocks and
// far cheaper than a full compressor.
#include <cstdlib>
#include <cstring>

#include "core/diag/diag_png.h"
#include "core/diag/flight_int.h"

namespace {

constexpr u32 kWindow = 32768, kMaxMatch = 258, kHashBits = 15;

const u16 kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const u8 kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const u16 kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Deflate's bit order: values least significant bit first, Huffman codes most significant first,
// so the fixed codes are kept bit-reversed, ready to go out as values.
constexpr u32 reverse(u32 c, int bits) {
  u32 r = 0;
  for (int i = 0; i < bits; ++i) r |= ((c >> i) & 1) << (bits - 1 - i);
  return r;
}

struct FixedCodes {
  u16 lit[288];
  u8 lit_bits[288];
  u8 dist[30];
  constexpr FixedCodes() : lit(), lit_bits(), dist() {
    for (u32 v = 0; v < 288; ++v) {
      const u32 code = v < 144 ? 0x30 + v : v < 256 ? 0x190 + (v - 144) : v < 280 ? v - 256 : 0xC0 + (v - 280);
      const int bits = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
      lit[v] = (u16)reverse(code, bits);
      lit_bits[v] = (u8)bits;
    }
    for (u32 d = 0; d < 30; ++d) dist[d] = (u8)reverse(d, 5);
  }
};
constexpr FixedCodes kCodes;

struct Bits {
  u8 *p;
  u64 acc = 0;
  int n = 0;
  void put(u32 v, int bits) {
    acc |= (u64)v << n;
    n += bits;
    while (n >= 8) *p++ = (u8)acc, acc >>= 8, n -= 8;
  }
  void flush() {
    if (n > 0) *p++ = (u8)acc;
    acc = 0, n = 0;
  }
};

void literal(Bits &b, u32 v) { b.put(kCodes.lit[v], kCodes.lit_bits[v]); }

void match(Bits &b, u32 len, u32 dist) {
  int li = 28;
  while (kLenBase[li] > len) --li;
  literal(b, 257 + (u32)li);
  if (kLenExtra[li]) b.put(len - kLenBase[li], kLenExtra[li]);
  int di = 29;
  while (kDistBase[di] > dist) --di;
  b.put(kCodes.dist[di], 5);
  if (kDistExtra[di]) b.put(dist - kDistBase[di], kDistExtra[di]);
}

u32 hash3(const u8 *p) {
  return (u32)(((u32)p[0] << 16 | (u32)p[1] << 8 | p[2]) * 0x9E3779B1u) >> (32 - kHashBits);
}

u8 paeth(u8 a, u8 b, u8 c) {
  const int p = (int)a + b - c;
  const int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The fixed-Huffman deflate block of raw at out; returns its end.
u8 *deflate_fixed(const u8 *raw, size_t n, u8 *out) {
  static_assert(kHashBits == 15);
  // Positions plus one, so that zero means empty.
  u32 *table = (u32 *)calloc((size_t)1 << kHashBits, sizeof(u32));
  if (!table) return nullptr;
  Bits b{out};
  b.put(1, 1);  // BFINAL
  b.put(1, 2);  // fixed Huffman codes
  size_t i = 0;
  while (i < n) {
    u32 len = 0, dist = 0;
    if (i + 3 <= n) {
      const u32 h = hash3(raw + i);
      const u32 cand = table[h];
      table[h] = (u32)i + 1;
      if (cand && i - (cand - 1) <= kWindow) {
        const size_t c = cand - 1;
        const size_t most = n - i < kMaxMatch ? n - i : kMaxMatch;
        size_t m = 0;
        while (m < most && raw[c + m] == raw[i + m]) ++m;
        if (m >= 3) len = (u32)m, dist = (u32)(i - c);
      }
    }
    if (!len) {
      literal(b, raw[i]);
      ++i;
      continue;
    }
    match(b, len, dist);
    // The positions inside the match are remembered too, as far as three bytes remain.
    for (size_t k = i + 1; k < i + len && k + 3 <= n; ++k) table[hash3(raw + k)] = (u32)k + 1;
    i += len;
  }
  literal(b, 256);
  b.flush();
  free(table);
  return b.p;
}

}  // namespace

u8 *flight_png_encode(const u8 *rgba, u32 w, u32 h, size_t *size) {
  const size_t row = 1 + (size_t)w * 3;
  const size_t raw_n = row * h;
  u8 *raw = (u8 *)malloc(raw_n);
  // A literal takes at most 9 bits, a 3-byte match at most 31: 11 bits a byte covers both.
  const size_t zcap = 2 + raw_n * 11 / 8 + 64;
  u8 *out = (u8 *)malloc(8 + 25 + 12 + zcap + 12);
  if (!raw || !out) {
    free(raw), free(out);
    return nullptr;
  }
  for (u32 y = 0; y < h; ++y) {
    u8 *d = raw + y * row;
    d[0] = 4;  // Paeth
    const u8 *s = rgba + (size_t)y * w * 4;
    const u8 *up = y ? s - (size_t)w * 4 : nullptr;
    for (u32 x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const u8 a = x ? s[(x - 1) * 4 + c] : 0;
        const u8 bb = up ? up[x * 4 + c] : 0;
        const u8 cc = up && x ? up[(x - 1) * 4 + c] : 0;
        d[1 + x * 3 + c] = (u8)(s[x * 4 + c] - paeth(a, bb, cc));
      }
  }
  u8 *e = diag_png_head(out, w, h, 2);  // RGB
  u8 *z = e + 8;
  z[0] = 0x78, z[1] = 0x01;
  u8 *zend = deflate_fixed(raw, raw_n, z + 2);
  if (!zend) {
    free(raw), free(out);
    return nullptr;
  }
  diag_be32(zend, diag_adler32(raw, raw_n));
  zend += 4;
  free(raw);
  e = diag_png_chunk(e, "IDAT", z, (u32)(zend - z));
  e = diag_png_chunk(e, "IEND", nullptr, 0);
  *size = (size_t)(e - out);
  return out;
}
