// --probe-services: texts in guest memory, as the game hands them to the services.
#include <cstring>

#include "probes/ov_probe_int.h"

namespace ovp {

namespace {

constexpr int kMaxUnits = 127;

// The next code point of a UTF-8 text, U+FFFD for a bad or over-long sequence; advances *p.
u32 next_utf8(const unsigned char **p) {
  const unsigned char *s = *p;
  u32 c = s[0];
  // Bytes 80 to BF, C0, C1 and F5 upward cannot start a sequence and give -1; otherwise n is the
  // number of bytes that follow.
  int n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  if (n < 0) {
    *p = s + 1;
    return 0xFFFD;
  }
  if (n == 0) {
    *p = s + 1;
    return c;
  }
  u32 v = c & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    // The closing zero fails this test too, so a cut-off sequence never reads past the text, and
    // the offending byte is decoded afresh.
    if ((s[i] & 0xC0) != 0x80) {
      *p = s + i;
      return 0xFFFD;
    }
    v = v << 6 | (s[i] & 0x3F);
  }
  *p = s + n + 1;
  static const u32 kMin[] = {0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  return v;
}

// out needs room for cap + 1 units, the last for the zero. A pair that does not fit whole is left
// out.
int to_u16(const char *text, u16 *out, int cap) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  int n = 0;
  while (*p) {
    u32 c = next_utf8(&p);
    if (c >= 0x10000) {
      if (n + 2 > cap) break;
      c -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
      out[n++] = (u16)(0xD800 | (c >> 10));
      out[n++] = (u16)(0xDC00 | (c & 0x3FF));
    } else {
      if (n + 1 > cap) break;
      out[n++] = (u16)c;
    }
  }
  out[n] = 0;
  return n;
}

}  // namespace

char *gstr(const char *text) {
  size_t n = strlen(text);
  char *p = galloc<char>(n + 1);
  memcpy(p, text, n + 1);
  return p;
}

u16 *u16s(const char *text) {
  u16 *p = galloc<u16>(2 * (kMaxUnits + 1));
  to_u16(text, p, kMaxUnits);
  return p;
}

// Shorter units stop at their own zero, as want has none before n.
bool u16_is(const u16 *units, const char *text) {
  u16 want[512];
  int n = to_u16(text, want, 511);
  for (int i = 0; i < n; ++i)
    if (units[i] != want[i]) return false;
  return units[n] == 0;
}

void code_text(u64 packed, char out[9]) {
  for (int i = 0; i < 8; ++i) out[i] = (char)(packed >> (8 * i));
  out[8] = 0;
}

}  // namespace ovp
