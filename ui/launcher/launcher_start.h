// What the launcher reads at its start: the test-shot request, the setup-state file's version
// line, and the setup asked for from the environment.
#pragma once

#include <cstddef>

enum Page { PAGE_MAIN = 0, PAGE_SETTINGS = 1, PAGE_FILES = 2, PAGE_MODS = 3, PAGE_PLAYERS = 4 };

// KZV_LAUNCHER_SHOT: "N[:page[:tab[:scroll]]]".
struct ShotSpec {
  int at;          // the frame to save, 0 when no shot
  Page page;       // "settings", "files", "mods", "players" (a prefix of the word), else main
  int tab;         // the settings tab, 0 when absent
  bool has_scroll;
  float scroll;    // a fraction of the settings page's scroll range, 0..1
};
ShotSpec shot_parse(const char *value);

// Whether a setup-state file's text (its first bytes) was written by another version: the text
// that the format "\"port\": \"%s\"" gives with this version is missing.
bool state_other_version(const char *text, size_t n, const char *version);

// KZV_LAUNCHER_SETUP: the source (at most cap - 1 bytes, cut before ":link" when present) and
// whether the RomFS is used where it is.
void setup_request_parse(const char *value, char *source, size_t cap, int *link_romfs);
