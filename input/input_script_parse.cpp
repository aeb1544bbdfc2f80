// The line grammar shared by scripts, injected lines and recordings:
//   [pN ] [@ | Phase+] time name [x y] [hold]   # comment
// Script files are typed or edited by users: every number is checked before it is converted, so
// a huge time or hold is refused with the line's message instead of wrapping.
#include <cstdio>
#include <cstring>

#include "input/input_bind_int.h"
#include "input/input_script_int.h"

namespace {

const char *const buttons[16] = {"A",     "B",     "X",  "Y",  "LCLICK", "RCLICK", "L",    "R",
                                 "ZL",    "ZR",    "PLUS", "MINUS", "LEFT", "UP", "RIGHT", "DOWN"};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool word(char c) { return upper(c) || (c >= 'a' && c <= 'z') || digit(c) || c == '_'; }

// The line's text, from p to end.
struct Cursor {
  const char *p, *end;
  void skip() {
    while (p < end && blank(*p)) p++;
  }
  bool at_end() const { return p >= end; }
  // The next blank-separated word; false at the end.
  bool token(const char **s, size_t *len) {
    skip();
    if (p >= end) return false;
    *s = p;
    while (p < end && !blank(*p)) p++;
    *len = (size_t)(p - *s);
    return true;
  }
};

enum Num { NUM_BAD, NUM_OK, NUM_BIG };

// A decimal number "digits[.digits]" times unit, rounded half up: exact in the whole part, so
// every value that fits in 64 bits converts and every other is reported as too big.
Num decimal(const char *s, size_t n, uint64_t unit, uint64_t *out) {
  size_t i = 0;
  uint64_t whole = 0;
  bool big = false;
  if (i >= n || !digit(s[i])) return NUM_BAD;
  for (; i < n && digit(s[i]); i++) {
    uint64_t d = (uint64_t)(s[i] - '0');
    if (whole > (UINT64_MAX - d) / 10) big = true;
    else whole = whole * 10 + d;
  }
  double frac = 0, scale = 0.1;
  if (i < n && s[i] == '.') {
    i++;
    for (; i < n && digit(s[i]); i++, scale *= 0.1) frac += (s[i] - '0') * scale;
  }
  if (i != n) return NUM_BAD;
  if (big || whole > UINT64_MAX / unit) return NUM_BIG;
  uint64_t v = whole * unit;
  uint64_t part = (uint64_t)(frac * (double)unit + 0.5);
  if (v > UINT64_MAX - part) return NUM_BIG;
  *out = v + part;
  return NUM_OK;
}

// A whole number that fits in int32_t.
Num integer(const char *s, size_t n, int32_t *out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= n) return NUM_BAD;
  int64_t v = 0;
  bool big = false;
  for (; i < n; i++) {
    if (!digit(s[i])) return NUM_BAD;
    if (!big) v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) big = true;
  }
  if (neg) v = -v;
  if (big || v > INT32_MAX || v < INT32_MIN) return NUM_BIG;
  *out = (int32_t)v;
  return NUM_OK;
}

// The token as a printable, bounded text for a log line.
const char *shown(const char *s, size_t n, char *out, size_t cap) {
  char raw[64];
  size_t k = n < sizeof raw - 1 ? n : sizeof raw - 1;
  memcpy(raw, s, k);
  raw[k] = 0;
  if (k < n && k >= 3) raw[k - 1] = raw[k - 2] = raw[k - 3] = '.';
  return input_bind_shown(raw, out, cap);
}

}  // namespace

int script_parse(const char *line, size_t n, int lineno, ScriptEv *ev, int log) {
  const void *nul = memchr(line, 0, n);
  if (nul) n = (size_t)((const char *)nul - line);
  if (const void *hash = memchr(line, '#', n)) n = (size_t)((const char *)hash - line);
  Cursor c{line, line + n};
  memset(ev, 0, sizeof *ev);
  ev->bit = -1;
  char a[72], b[72];

  c.skip();
  if (c.end - c.p >= 3 && c.p[0] == 'p' && c.p[1] >= '1' && c.p[1] <= '8' && blank(c.p[2])) {
    ev->player = c.p[1] - '1';
    c.p += 3;
    c.skip();
  }
  if (!c.at_end() && *c.p == '@') {
    ev->timed = 1;
    c.p++;
  } else if (!c.at_end() && upper(*c.p)) {
    const char *q = c.p + 1;
    while (q < c.end && word(*q)) q++;
    size_t len = (size_t)(q - c.p);
    if (q < c.end && *q == '+' && len <= SCRIPT_NODE_MAX) {
      memcpy(ev->node, c.p, len);
      ev->node[len] = 0;
      c.p = q + 1;
    }
  }
  const char *ts, *ns;
  size_t tn, nn;
  if (!c.token(&ts, &tn)) return 0;
  uint64_t unit = ev->timed ? 1000 : 1;
  Num t = decimal(ts, tn, unit, &ev->at);
  if (t == NUM_BAD || !c.token(&ns, &nn)) return 0;
  if (t == NUM_BIG) {
    if (log) input_bind_log("input: script line %d: time %s does not fit in 64 bits", lineno,
                   shown(ts, tn, a, sizeof a));
    return -1;
  }

  static const char *const sticks[2] = {"LSTICK", "RSTICK"};
  for (int s = 0; s < 2; s++)
    if (nn == 6 && memcmp(ns, sticks[s], 6) == 0) ev->stick = s + 1;
  if (ev->stick) {
    const char *xs, *ys;
    size_t xn, yn;
    Num x = c.token(&xs, &xn) ? integer(xs, xn, &ev->x) : NUM_BAD;
    Num y = x != NUM_BAD && c.token(&ys, &yn) ? integer(ys, yn, &ev->y) : NUM_BAD;
    if (x == NUM_BAD || y == NUM_BAD) {
      if (log) input_bind_log("input: script line %d: %s needs x y [hold]", lineno, sticks[ev->stick - 1]);
      return -1;
    }
    if (x == NUM_BIG || y == NUM_BIG) {
      if (log) input_bind_log("input: script line %d: %s position %s %s does not fit in 32 bits", lineno,
                     sticks[ev->stick - 1], shown(xs, xn, a, sizeof a), shown(ys, yn, b, sizeof b));
      return -1;
    }
  } else {
    for (int i = 0; i < 16; i++)
      if (nn == strlen(buttons[i]) && memcmp(ns, buttons[i], nn) == 0) ev->bit = i;
    if (ev->bit < 0) {
      if (log) input_bind_log("input: script line %d: unknown button %s", lineno, shown(ns, nn, a, sizeof a));
      return -1;
    }
  }

  // A hold that is missing, not a number, not above 0 or rounding to 0 takes the default.
  ev->hold = 0;
  const char *hs;
  size_t hn;
  if (c.token(&hs, &hn) && decimal(hs, hn, unit, &ev->hold) == NUM_BIG) {
    if (log) input_bind_log("input: script line %d: hold %s does not fit in 64 bits", lineno,
                            shown(hs, hn, a, sizeof a));
    return -1;
  }
  if (!ev->hold) ev->hold = ev->timed ? SCRIPT_HOLD_US : SCRIPT_HOLD_TICKS;

  char prefix[4] = "";
  if (ev->player) snprintf(prefix, sizeof prefix, "p%d ", ev->player + 1);
  if (ev->stick)
    snprintf(ev->text, sizeof ev->text, "%s%s %d %d", prefix, sticks[ev->stick - 1], ev->x, ev->y);
  else
    snprintf(ev->text, sizeof ev->text, "%s%s", prefix, buttons[ev->bit]);
  return 1;
}
