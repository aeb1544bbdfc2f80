// Report lines of the fault hook. The hook may interrupt any code, including the C library in
// the middle of an allocation or of a stdio call on the same stream, so the printf family is out
// of reach there: this formatter only copies bytes into the caller's buffer.
#include <cstdarg>

#include "gfx/qgx/api/qgx_watch_int.h"

namespace {

struct Out {
  char *p;
  size_t cap, n;
  void put(char ch) {
    if (n + 1 < cap) p[n++] = ch;
  }
};

void put_num(Out *o, unsigned long long v, unsigned base) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  while (k) o->put(digits[--k]);
}

// The conversion at f (just past a '%'): its length, or 0 when it is not one we know.
size_t conv_len(const char *f) {
  if (f[0] == 'l' && f[1] == 'l' && f[2] == 'u') return 3;
  if (f[0] == '#' && f[1] == 'l' && f[2] == 'l' && f[3] == 'x') return 4;
  if (f[0] == '%') return 1;
  return 0;
}

}  // namespace

size_t qgx2_sigfmt(char *buf, size_t cap, const char *fmt, ...) {
  if (cap == 0) return 0;
  Out o{buf, cap, 0};
  va_list ap;
  va_start(ap, fmt);
  for (const char *f = fmt; *f;) {
    size_t len = f[0] == '%' ? conv_len(f + 1) : 0;
    if (len == 0) {
      o.put(*f++);
      continue;
    }
    if (f[1] == '%') {
      o.put('%');
    } else if (f[1] == 'l') {
      put_num(&o, va_arg(ap, unsigned long long), 10);
    } else {
      unsigned long long v = va_arg(ap, unsigned long long);
      if (v) {
        o.put('0');
        o.put('x');
      }
      put_num(&o, v, 16);
    }
    f += 1 + len;
  }
  va_end(ap);
  buf[o.n] = 0;
  return o.n;
}
