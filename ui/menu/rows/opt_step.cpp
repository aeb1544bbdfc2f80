// The arithmetic of the row kinds: choice and slider steps, the values a table row allows, and
// a row's description.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/menu/rows/option_rows_int.h"
#include "ui/text/ui_text.h"

// Turns a row's result code into the next index or value and prepares the texts and value lists
// the rows show. The stepping functions work on their arguments alone, and their caller stores the
// result. Steps stop at either end, while an activation past the end wraps to the start.
OptState g_opt;

int opt_choice_pick(int cur, int n, int r) {
  if (n <= 0 || r == 0) return cur;
  if (cur < 0) return 0;
  if (r == 2) return (cur + 1) % n;
  int next = cur + (r < 0 ? -1 : 1);
  if (next < 0) next = 0;
  if (next > n - 1) next = n - 1;
  return next;
}

double opt_slider_pick(double v, double lo, double hi, double step, int r, bool held) {
  if (r == 0 || !(step > 0)) return v;
  // Snaps to the grid before stepping: 0.52 with step 0.05 becomes 0.50, and +1 then gives 0.55.
  double next = step * std::round(v / step);
  if (r == 2) {
    next += step;
    // The hundredth of a step absorbs rounding error, so landing on hi does not wrap early.
    if (next > hi + step / 100) next = lo;
  } else {
    double k = (held && 40 * step < hi - lo) ? 10 : 1;
    next += (r < 0 ? -1 : 1) * k * step;
  }
  if (next < lo) next = lo;
  if (next > hi) next = hi;
  // Hands back v itself when nothing moved, so a caller can compare for equality.
  if (std::fabs(next - v) < step / 100) return v;
  return next;
}

void opt_slider_text(double v, double step, char *out, size_t n) {
  if (step >= 1)
    snprintf(out, n, "%d", (int)std::lround(v));
  else
    snprintf(out, n, "%g", step * std::round(v / step));
}

int opt_choice_values(const CfgMeta *m, char *buf, size_t bufn, const char **vals) {
  int n = 0;
  if (!m || bufn == 0) return 0;
  if (m->def && !*m->def) vals[n++] = "";
  snprintf(buf, bufn, "%s", m->values ? m->values : "");
  char *p = buf;
  while (*p && n < OPT_CHOICE_MAX) {
    vals[n++] = p;
    char *bar = strchr(p, '|');
    // The values are cut apart in place, so vals points into buf and is valid no longer than buf.
    if (!bar) break;
    *bar = 0;
    p = bar + 1;
  }
  return n;
}

int opt_list_index(const char *const *values, int n, const char *v) {
  int at = -1;
  for (int i = 0; i < n; i++)
    if (values[i] && v && strcmp(values[i], v) == 0) at = i;
  return at;
}

void opt_row_desc(char *out, size_t n, const char *desc, const char *lock_note, const char *key) {
  const CfgMeta *m = key ? cfg_meta(key) : nullptr;
  int w;
  if (lock_note)
    w = snprintf(out, n, "%s\n\n%s", desc, lock_note);
  else if (key && cfg_from_env(key))
    w = snprintf(out, n, "%s\n\n%s %s", desc, menu_text(UI_MENU_SET_BY_ENV), key);
  else if (m && !m->live)
    w = snprintf(out, n, "%s\n\n%s", desc, menu_text(UI_MENU_AFTER_RESTART));
  else
    w = snprintf(out, n, "%s", desc);
  (void)w;
}
