// The menu's test hook: opens the menu at a given frame, walks through every settings tab and
// names a screenshot for the last frame of each; changes settings at given frames on the way.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs.h"

// Drives the menu by frame number from two settings texts. menu_test_parse fills g_test,
// menu_test_apply_sets makes the changes that are due, and menu_test_walk turns the pages once the
// frame code has set opened and page. A page of -1 means no walk is running.
MenuTest g_test = {0, 0, TEST_PAGE_FRAMES, 0, -1, {}, 0, 0};

namespace {

// A decimal number at *p (no sign); advances p. Saturates instead of overflowing.
u64 number(const char *&p) {
  u64 v = 0;
  while (*p >= '0' && *p <= '9') {
    const u64 d = (u64)(*p - '0');
    // Tested before multiplying; once at the maximum, further digits leave it there.
    v = v > (~0ull - d) / 10 ? ~0ull : v * 10 + d;
    p++;
  }
  return v;
}

void copy_cut(char *dst, const char *src, size_t n) {
  if (n > 63) n = 63;
  memcpy(dst, src, n);
  dst[n] = 0;
}

void add_item(MenuTest *t, u64 frame, const char *item, size_t len) {
  const char *eq = (const char *)memchr(item, '=', len);
  // An item without an equals sign, or past the sixteenth, is ignored. The first sign splits it,
  // so a value may contain more of them.
  if (!eq || t->n_sets >= TEST_SETS) return;
  TestSet &s = t->sets[t->n_sets++];
  s.frame = frame;
  const size_t klen = (size_t)(eq - item);
  if (klen >= 4 && memcmp(item, "KZV_", 4) == 0) {
    copy_cut(s.key, item, klen);
  } else {
    // A key without the prefix gets it here: SAVE becomes KZV_SAVE. Overlong keys are cut to 63
    // characters.
    char key[64 + 4];
    memcpy(key, "KZV_", 4);
    const size_t k = klen > 63 ? 63 : klen;
    memcpy(key + 4, item, k);
    copy_cut(s.key, key, k + 4);
  }
  copy_cut(s.value, eq + 1, len - klen - 1);
}

}  // namespace

void menu_test_parse(MenuTest *t, const char *test, const char *set) {
  t->parsed = 1;
  t->at = 0;
  t->per_page = TEST_PAGE_FRAMES;
  // "100:20" opens at frame 100 with 20 frames per page. "-5" gives 0, which leaves the hook off,
  // and "100:0" keeps the default page length.
  if (test && *test) {
    const char *p = test;
    const bool neg = *p == '-';
    if (neg) p++;
    const u64 at = number(p);
    t->at = neg ? 0 : at;
    if (*p == ':') {
      p++;
      const bool pneg = *p == '-';
      if (pneg) p++;
      const u64 per = number(p);
      if (!pneg && per >= 1) t->per_page = per;
    }
  }
  if (set) {
    // "60:A=1,B=2;90:C=3" yields two changes for frame 60 and one for 90. A group without a colon
    // ends the parsing.
    const char *p = set;
    while (*p) {
      const u64 frame = number(p);
      if (*p != ':') break;
      p++;
      while (*p && *p != ';') {
        const char *item = p;
        while (*p && *p != ',' && *p != ';') p++;
        add_item(t, frame, item, (size_t)(p - item));
        if (*p == ',') p++;
      }
      if (*p == ';') p++;
    }
  }
}

void menu_test_apply_sets(u64 frame) {
  // Changes run strictly in list order: one for frame 90 listed before one for 60 holds the latter
  // back until 90.
  while (g_test.next_set < g_test.n_sets && frame >= g_test.sets[g_test.next_set].frame) {
    const TestSet &s = g_test.sets[g_test.next_set];
    rt_log("menu: test hook: frame %llu: %s=%s", (unsigned long long)frame, s.key, s.value);
    if (strcmp(s.key, "KZV_SAVE") == 0)
      rt_log("menu: test hook: cfg_save %s", cfg_save() ? "wrote" : "failed");
    else
      cfg_set(s.key, s.value);
    g_test.next_set++;
  }
}

const char *menu_test_walk(u64 frame) {
  // Static, so the returned path stays valid until the next page ends.
  static char path[512];
  if (g_test.page < 0) return nullptr;
  // Opened at frame 100 with 30 frames per page, page 0 ends at frame 130 and page 1 at 160.
  if (frame < g_test.opened + (u64)(g_test.page + 1) * g_test.per_page) return nullptr;
  const char *dir = cfg_get("KZV_MENU_TEST_DIR");
  snprintf(path, sizeof path, "%s/menu-test-%llu-%d.png", dir && *dir ? dir : ".", (unsigned long long)frame,
           g_test.page);
  g_test.page++;
  if (g_test.page > 8) {
    // Ending the walk lets real input through again; opened stays set, so the hook does not reopen
    // the menu.
    g_test.page = -1;
    menu_set_open(0);
  } else {
    settings_select(g_test.page);
  }
  return path;
}
