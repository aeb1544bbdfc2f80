// The launcher's start-up requests and the setup-state file's version check.
#include "ui/launcher/launcher_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The page of a shot word: the word matches when it is a prefix of the page's name, compared on
// the word's length (so "set" is the settings page and an empty word the main page).
Page page_of(const char *word, size_t len) {
  struct Row {
    const char *name;
    Page page;
  } rows[] = {{"settings", PAGE_SETTINGS}, {"files", PAGE_FILES}, {"mods", PAGE_MODS}, {"players", PAGE_PLAYERS}};
  if (len == 0) return PAGE_MAIN;
  for (const Row &r : rows)
    if (len <= strlen(r.name) && strncmp(word, r.name, len) == 0) return r.page;
  return PAGE_MAIN;
}

}  // namespace

ShotSpec shot_parse(const char *value) {
  ShotSpec s = {0, PAGE_MAIN, 0, false, 0.0f};
  if (!value || !*value) return s;
  s.at = atoi(value);
  const char *c1 = strchr(value, ':');
  if (!c1) return s;
  const char *word = c1 + 1;
  const char *c2 = strchr(word, ':');
  s.page = page_of(word, c2 ? (size_t)(c2 - word) : strlen(word));
  if (!c2) return s;
  s.tab = atoi(c2 + 1);
  const char *c3 = strchr(c2 + 1, ':');
  if (!c3) return s;
  char *end;
  const float f = strtof(c3 + 1, &end);
  // A fraction of the range: anything else (NaN included) would scroll nowhere sensible.
  if (end != c3 + 1 && f == f) {
    s.has_scroll = true;
    s.scroll = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
  }
  return s;
}

bool state_other_version(const char *text, size_t n, const char *version) {
  if (!text || n == 0) return true;
  char want[128];
  const int k = snprintf(want, sizeof want, "\"port\": \"%s\"", version);
  if (k <= 0 || (size_t)k >= sizeof want) return true;
  return memmem(text, n, want, (size_t)k) == nullptr;
}

void setup_request_parse(const char *value, char *source, size_t cap, int *link_romfs) {
  snprintf(source, cap, "%s", value ? value : "");
  *link_romfs = 0;
  if (char *l = strstr(source, ":link")) {
    *l = 0;
    *link_romfs = 1;
  }
}
