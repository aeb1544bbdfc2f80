// Window sizes, quality presets and colour profiles: rows that stand for several settings.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs_int.h"

// Turns one menu choice into several settings and back. Presets and colour profiles are tables of
// setting strings whose columns follow the order of a key array, so applying one writes column k
// to key k and then asks for a save. Recognising the active preset runs the same table the other
// way, against the stored strings. The window size list is built from a fixed table, narrowed by
// the monitor and widened by the size now set.
const char *const kQualityKeys[4] = {"KZV_ANISO", "KZV_TEX_QUALITY", "KZV_DETAIL_DISTANCE",
                                     "KZV_SHADOW_SIZE"};
// Values are compared as text, so a stored "1.50" would not count as the "1.5" of medium.
const Preset kPresets[NPRESETS] = {
    {"low", {"game", "quarter", "1", "1024"}},
    {"medium", {"game", "half", "1.5", "2048"}},
    {"console", {"game", "full", "2", "console"}},
    {"high", {"8", "full", "3", "4096"}},
    {"ultra", {"16", "full", "4", "4096"}},
};

namespace {

struct Size {
  int w, h;
};
// Kept in ascending pixel area, which the insertion in tabs_window_sizes relies on.
const Size kSizes[7] = {{1280, 720},  {1366, 768},  {1600, 900}, {1920, 1080},
                        {2560, 1440}, {3200, 1800}, {3840, 2160}};

struct Profile {
  const char *name;
  const char *v[4];
};
const Profile kProfiles[3] = {
    {"default", {"0", "100", "100", "1"}},
    {"vivid", {"0", "115", "135", "0.95"}},
    {"clarity", {"2", "110", "115", "1"}},
};
const char *const kColorKeys[4] = {"KZV_COLOR_BRIGHTNESS", "KZV_COLOR_CONTRAST",
                                   "KZV_COLOR_SATURATION", "KZV_COLOR_GAMMA"};

// "WxH" with both sides 1..100000 and nothing else.
bool parse_size(const char *t, int *w, int *h) {
  long v[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    if (*t < '0' || *t > '9') return false;
    while (*t >= '0' && *t <= '9') {
      v[i] = v[i] * 10 + (*t++ - '0');
      // Checked after each digit, so v[i] never passes 1000009 and cannot overflow a 32-bit long.
      if (v[i] > 100000) return false;
    }
    if (i == 0 && *t++ != 'x') return false;
  }
  if (*t || v[0] < 1 || v[1] < 1) return false;
  *w = (int)v[0];
  *h = (int)v[1];
  return true;
}

}  // namespace

int tabs_window_sizes(char vals[][WINDOW_SIZE_TEXT], int max) {
  int mw = 0, mh = 0;
  const bool known = tabs_world().monitor_size(&mw, &mh) != 0;
  const char *cur = cfg_value("KZV_WINDOW_SIZE");
  int cw = 0, ch = 0;
  const bool parsed = parse_size(cur, &cw, &ch);
  Size list[WINDOW_SIZE_MAX];
  int n = 0;
  bool cur_listed = false;
  for (const Size &s : kSizes) {
    const bool is_cur = parsed && s.w == cw && s.h == ch;
    // An unknown monitor filters nothing; 1920x1080 and the current size stay even on a smaller
    // one.
    const bool fits = !known || (s.w <= mw && s.h <= mh) || is_cur || (s.w == 1920 && s.h == 1080);
    if (!fits) continue;
    list[n++] = s;
    cur_listed |= is_cur;
  }
  if (parsed && !cur_listed) {
    // 100000 x 100000 does not fit in an int, hence the wider type.
    const long long area = (long long)cw * ch;
    // Finds the slot by area: 1920x1200 (2304000) lands between 1920x1080 (2073600) and 2560x1440
    // (3686400).
    int at = n;
    while (at > 0 && (long long)list[at - 1].w * list[at - 1].h > area) at--;
    for (int i = n; i > at; i--) list[i] = list[i - 1];
    list[at] = {cw, ch};
    n++;
  }
  if (n > max) n = max;
  for (int i = 0; i < n; i++) snprintf(vals[i], WINDOW_SIZE_TEXT, "%dx%d", list[i].w, list[i].h);
  return n;
}

int quality_now(void) {
  for (int p = 0; p < NPRESETS; p++) {
    bool all = true;
    for (int k = 0; k < 4 && all; k++) all = strcmp(cfg_value(kQualityKeys[k]), kPresets[p].v[k]) == 0;
    if (all) return p;
  }
  // No preset matches all four values; quality_apply ignores this index.
  return NPRESETS;
}

void quality_apply(int preset) {
  if (preset < 0 || preset >= NPRESETS) return;
  for (int k = 0; k < 4; k++) cfg_set(kQualityKeys[k], kPresets[preset].v[k]);
  opt_save_soon();
}

void color_apply(const char *profile) {
  for (const Profile &p : kProfiles) {
    if (strcmp(p.name, profile) != 0) continue;
    for (int k = 0; k < 4; k++) cfg_set(kColorKeys[k], p.v[k]);
    opt_save_soon();
    return;
  }
}
