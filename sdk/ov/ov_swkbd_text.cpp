// The software keyboard's text rules and its UTF-8 and UTF-16 conversions. Whatever the game,
// the settings or the player hand in, nothing leaves here with a lone surrogate or past its
// buffer.
#include "sdk/ov/ov_swkbd.h"

namespace {

constexpr u16 kReplacement = 0xFFFD;

bool high(u16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low(u16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool swkbd_allowed(u32 c, u32 disabled, int digits_only) {
  if (c < 32 || c == 127) return false;
  bool digit = c >= '0' && c <= '9';
  if (digits_only && !digit) return false;
  if (digit) return !(disabled & SWKBD_NO_DIGITS);
  switch (c) {
    case ' ': return !(disabled & SWKBD_NO_SPACE);
    case '@': return !(disabled & SWKBD_NO_AT);
    case '%': return !(disabled & SWKBD_NO_PERCENT);
    case '/': return !(disabled & SWKBD_NO_SLASH);
    case '\\': return !(disabled & SWKBD_NO_BACKSLASH);
    default: return true;
  }
}

size_t swkbd_clean(u16 *t, size_t n, size_t max, u32 disabled, int digits_only) {
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    u16 u = t[r];
    if (high(u) && r + 1 < n && low(t[r + 1])) {
      // A pair is one character: kept whole or not at all.
      u32 c = 0x10000 + ((u32)(u - 0xD800) << 10) + (t[r + 1] - 0xDC00);
      if (!swkbd_allowed(c, disabled, digits_only)) {
        ++r;
        continue;
      }
      if (w + 2 > max) break;
      t[w++] = u;
      t[w++] = t[++r];
      continue;
    }
    // A surrogate without its partner stands for no character.
    if (high(u) || low(u) || !swkbd_allowed(u, disabled, digits_only)) continue;
    if (w + 1 > max) break;
    t[w++] = u;
  }
  return w;
}

size_t swkbd_utf16_to_utf8(const u16 *units, size_t n, char *out, size_t cap) {
  if (!cap) return 0;
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    u32 c = units[r];
    if (high((u16)c) && r + 1 < n && low(units[r + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[r + 1] - 0xDC00u);
      ++r;
    } else if (high((u16)c) || low((u16)c)) {
      c = kReplacement;
    }
    u8 seq[4];
    size_t len;
    if (c < 0x80) {
      seq[0] = (u8)c;
      len = 1;
    } else if (c < 0x800) {
      seq[0] = (u8)(0xC0 | c >> 6);
      seq[1] = (u8)(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      seq[0] = (u8)(0xE0 | c >> 12);
      seq[1] = (u8)(0x80 | (c >> 6 & 0x3F));
      seq[2] = (u8)(0x80 | (c & 0x3F));
      len = 3;
    } else {
      seq[0] = (u8)(0xF0 | c >> 18);
      seq[1] = (u8)(0x80 | (c >> 12 & 0x3F));
      seq[2] = (u8)(0x80 | (c >> 6 & 0x3F));
      seq[3] = (u8)(0x80 | (c & 0x3F));
      len = 4;
    }
    if (w + len + 1 > cap) break;
    for (size_t i = 0; i < len; ++i) out[w++] = (char)seq[i];
  }
  out[w] = 0;
  return w;
}

size_t swkbd_utf8_to_utf16(const char *text, u16 *out, size_t cap) {
  const u8 *s = reinterpret_cast<const u8 *>(text);
  size_t w = 0, r = 0;
  while (s[r]) {
    u8 b = s[r];
    u32 c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      c = b & 0x07;
      len = 4;
    } else {
      c = kReplacement;  // a byte that starts nothing
      len = 0;
    }
    size_t used = 1;
    if (len > 1) {
      size_t i = 1;
      for (; i < len; ++i) {
        u8 k = s[r + i];  // the terminator is no continuation, so this never reads past it
        if (k < 0x80 || k > 0xBF) break;
        c = c << 6 | (k & 0x3F);
      }
      if (i < len) {
        c = kReplacement;  // resume at the byte that broke the sequence
        used = i;
      } else {
        used = len;
        if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0x110000) c = kReplacement;
      }
    }
    size_t need = c >= 0x10000 ? 2 : 1;
    if (w + need > cap) break;
    if (need == 2) {
      out[w++] = (u16)(0xD800 + ((c - 0x10000) >> 10));
      out[w++] = (u16)(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[w++] = (u16)c;
    }
    r += used;
  }
  return w;
}
