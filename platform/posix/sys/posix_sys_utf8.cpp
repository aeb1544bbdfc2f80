/*
 * Decodes UTF-8 one code point at a time, and sizes whole strings in UTF-16 units by running that
 * decoder until the terminator or the first malformed sequence.
 */
#include "platform/posix/sys/posix_sys_int.h"

const char *plat_utf8_next(const char *s, u32 *cp) {
  const u8 *p = (const u8 *)s;
  u32 c = p[0];
  int more;
  u32 min;
  if (c < 0x80) {
    *cp = c;
    return s + 1;
  } else if ((c & 0xE0) == 0xC0) {
    more = 1, min = 0x80, c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    more = 2, min = 0x800, c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    more = 3, min = 0x10000, c &= 0x07;
  } else {
    return nullptr;
  }
  for (int i = 1; i <= more; i++) {
    if ((p[i] & 0xC0) != 0x80) return nullptr;  // also stops at the terminator
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below its
  // minimum of 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
  *cp = c;
  return s + 1 + more;
}

i64 plat_utf16_units(const char *s) {
  i64 n = 0;
  while (*s) {
    u32 cp;
    s = plat_utf8_next(s, &cp);
    if (!s) return -1;
    n += cp >= 0x10000 ? 2 : 1;
  }
  return n;
}
