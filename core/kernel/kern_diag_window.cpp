// Parsing of the recording window. The value comes from the environment or the settings file, so
// it is checked strictly: a window that would record nothing, or text that only starts like a
// window, is refused with its cause before any buffer is allocated.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/kernel/kern_diag_int.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal frame number at *p; advances *p past it.
bool frame_number(const char **p, u64 *out, const char **why) {
  if (!is_digit(**p)) {
    *why = "a frame number is not a plain decimal number";
    return false;
  }
  u64 v = 0;
  for (; is_digit(**p); ++*p) {
    u64 d = (u64)(**p - '0');
    if (v > (~0ull - d) / 10) {
      *why = "a frame number is too large";
      return false;
    }
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// A non-negative decimal number of seconds ("12", "1.5", ".5") at *p; advances *p past it.
bool seconds(const char **p, double *out, const char **why) {
  const char *s = *p;
  const char *q = s;
  int digits = 0;
  while (is_digit(*q)) ++q, ++digits;
  if (*q == '.') {
    ++q;
    while (is_digit(*q)) ++q, ++digits;
  }
  if (digits == 0) {
    *why = "a world time is not a plain decimal number of seconds";
    return false;
  }
  // strtod would also take signs, exponents, "inf" and hexadecimal: only the checked span counts.
  char buf[64];
  if ((size_t)(q - s) >= sizeof buf) {
    *why = "a world time is too long";
    return false;
  }
  for (const char *c = s; c < q; ++c) buf[c - s] = *c;
  buf[q - s] = 0;
  double v = strtod(buf, nullptr);
  if (!std::isfinite(v) || v > 1e12) {
    *why = "a world time is too large";
    return false;
  }
  *out = v;
  *p = q;
  return true;
}

bool dash(const char **p, const char **why) {
  if (**p != '-') {
    *why = "expected FIRST-LAST frames or wSTART-END world seconds";
    return false;
  }
  ++*p;
  return true;
}

}  // namespace

bool crit_window_parse(const char *s, CritWindow *w, const char **why) {
  *w = CritWindow{};
  if (!s || !*s) {
    *why = "it is empty";
    return false;
  }
  const char *p = s;
  if (*p == 'w') {
    ++p;
    double a = 0, b = 0;
    if (!seconds(&p, &a, why) || !dash(&p, why) || !seconds(&p, &b, why)) return false;
    if (*p) {
      *why = "there is text after the window";
      return false;
    }
    if (!(a < b)) {
      *why = "the start is not below the end";
      return false;
    }
    w->world = 1;
    w->wlo = a;
    w->whi = b;
    return true;
  }
  u64 a = 0, b = 0;
  if (!frame_number(&p, &a, why) || !dash(&p, why) || !frame_number(&p, &b, why)) return false;
  if (*p) {
    *why = "there is text after the window";
    return false;
  }
  if (a >= b) {
    *why = "the first frame is not below the last";
    return false;
  }
  w->lo = a;
  w->hi = b;
  return true;
}
