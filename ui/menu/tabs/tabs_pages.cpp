// The Screen, Graphics, Game, Sound, Menu and Hacks pages.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/present/sc/gfx_present.h"
#include "sdk/fs/romfs.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/menu/tabs/tabs_rows.h"
#include "ui/text/ui_text.h"

namespace {
// Builds the option rows of six pages from the current settings on each draw. Fixed choices pass
// text ids to opt_choice, while rows with literal labels, lists built at run time or an entry
// worked out here use ListItem arrays with row_list. Such an item pairs the stored value with
// either a menu text or a literal label. The window sizes, GPUs and game languages are gathered
// first, so their lists can differ in length between systems.
constexpr UiTextId N = UI_SWKBD_DEFAULT_NAME;  // unused name of a literal item
}

// Null, empty and unknown modes all give null, which page_screen uses to drop its note instead of
// showing a raw mode name.
const char *settings_present_name(const char *mode) {
  if (!mode) return nullptr;
  if (strcmp(mode, "mailbox") == 0) return menu_text(UI_MENU_PRESENT_MAILBOX);
  if (strcmp(mode, "fifo") == 0) return menu_text(UI_MENU_PRESENT_VSYNC);
  if (strcmp(mode, "immediate") == 0) return menu_text(UI_MENU_PRESENT_IMMEDIATE);
  return nullptr;
}

// Draws the window, presentation, GPU, overlay, frame-rate and picture rows. The size and GPU
// lists are rebuilt on each call from the offered sizes and from the list that settings_list_gpus
// filled.
void page_screen(float) {
  opt_toggle("KZV_FULLSCREEN", LD(UI_MENU_FULLSCREEN), false);
  char sizes[WINDOW_SIZE_MAX][WINDOW_SIZE_TEXT], names[WINDOW_SIZE_MAX][32];
  ListItem items[WINDOW_SIZE_MAX];
  const int ns = tabs_window_sizes(sizes, WINDOW_SIZE_MAX);
  for (int i = 0; i < ns; i++) {
    int w = 0, h = 0;
    sscanf(sizes[i], "%dx%d", &w, &h);
    snprintf(names[i], sizeof names[i], "%d \xC3\x97 %d", w, h);
    // The value keeps the plain "1280x720" form for the setting, while the label shows the same
    // size with spaces and a multiplication sign.
    items[i] = {sizes[i], N, names[i]};
  }
  row_list("KZV_WINDOW_SIZE", LD(UI_MENU_WINDOW_SIZE), items, ns);

  static char present_note[96];
  const char *note = nullptr;
  const char *used = gfx_window_present_mode();
  const char *used_name = settings_present_name(used);
  // The note appears only when the window runs in another mode than the stored one, for example
  // "fifo" in use while "mailbox" is chosen.
  if (used && *used && used_name && strcmp(used, cfg_value("KZV_VK_PRESENT")) != 0) {
    tabs_fmt(present_note, sizeof present_note, UI_MENU_PRESENT_IN_USE, used_name);
    note = present_note;
  }
  const UiTextId present[3] = {UI_MENU_PRESENT_MAILBOX, UI_MENU_PRESENT_VSYNC, UI_MENU_PRESENT_IMMEDIATE};
  opt_choice("KZV_VK_PRESENT", UI_MENU_PRESENT, present, 3, UI_MENU_PRESENT_DESC, note);

  // One place more than MAX_GPUS, for the automatic entry at the front.
  ListItem gpus[MAX_GPUS + 1];
  static char idx[MAX_GPUS][4];
  int ng = 0;
  gpus[ng++] = {"", UI_MENU_GPU_AUTO, nullptr};
  // Before the GPUs are listed g_gpu_n is -1, so the loop adds nothing and only the automatic
  // entry is offered.
  for (int i = 0; i < g_gpu_n && i < MAX_GPUS; i++) {
    snprintf(idx[i], sizeof idx[i], "%d", i);
    // The stored value is the GPU's index and not its place in the row: GPU 0 is the second entry
    // but stores "0". An empty value means automatic.
    gpus[ng++] = {idx[i], N, g_gpu_names[i]};
  }
  row_list("KZV_GPU_INDEX", LD(UI_MENU_GPU), gpus, ng);

  const UiTextId perf[3] = {UI_MENU_PERF_OFF, UI_MENU_PERF_FPS, UI_MENU_PERF_FULL};
  opt_choice("KZV_PERF_OVERLAY", UI_MENU_PERF_OVERLAY, perf, 3, UI_MENU_PERF_OVERLAY_DESC, nullptr);
  const ListItem fps[3] = {{"auto", UI_MENU_FPS_AUTO, nullptr}, {"30", N, "30"}, {"60", N, "60"}};
  row_list("KZV_FPS", LD(UI_MENU_FPS), fps, 3);
  opt_group(UI_MENU_GRAPHICS);
  const UiTextId fit[2] = {UI_MENU_PICTURE_FIT_KEEP, UI_MENU_PICTURE_FIT_STRETCH};
  opt_choice("KZV_PICTURE_FIT", UI_MENU_PICTURE_FIT, fit, 2, UI_MENU_PICTURE_FIT_DESC, nullptr);
  const ListItem hdr[2] = {{"auto", UI_MENU_FPS_AUTO, nullptr}, {"off", UI_MENU_PERF_OFF, nullptr}};
  row_list("KZV_HDR", LD(UI_MENU_HDR), hdr, 2);
}

// Draws the resolution, aspect, quality and detail rows. The quality row stands for several single
// settings, so its entry is worked out from them and a new choice is written back to them.
void page_graphics(float) {
  const ListItem res[7] = {{"original", UI_MENU_RESOLUTION_ORIGINAL, nullptr},
                           {"540", N, "540p"},  {"720", N, "720p"},   {"900", N, "900p"},
                           {"1080", N, "1080p"}, {"1440", N, "1440p"}, {"2160", N, "2160p"}};
  // The resolution row is locked only when the vendor upscaler is both offered and chosen. A
  // stored "dlss" on a system without it leaves the row usable.
  if (dlss_offered() && strcmp(cfg_value("KZV_UPSCALER"), "dlss") == 0)
    opt_disable_next(UI_MENU_RESOLUTION_BY_DLSS);
  row_list("KZV_RESOLUTION", LD(UI_MENU_RESOLUTION), res, 7);
  const ListItem aspect[5] = {{"16:9", N, "16:9"}, {"window", UI_MENU_ASPECT_WINDOW, nullptr},
                              {"21:9", N, "21:9"}, {"32:9", N, "32:9"}, {"48:9", N, "48:9"}};
  row_list("KZV_ASPECT", LD(UI_MENU_ASPECT), aspect, 5);
  // The order must match the numbers from quality_now: presets 0 to 4, then custom at 5.
  const ListItem quality[6] = {{"low", UI_MENU_DETAIL_LOW, nullptr},
                               {"medium", UI_MENU_DETAIL_MEDIUM, nullptr},
                               {"console", UI_MENU_DETAIL_CONSOLE, nullptr},
                               {"high", UI_MENU_DETAIL_HIGH, nullptr},
                               {"ultra", UI_MENU_DETAIL_ULTRA, nullptr},
                               {"custom", UI_MENU_QUALITY_CUSTOM, nullptr}};
  // The shown entry comes from the four keys as they are now, not from the stored name, so
  // changing one of them by itself can turn the row to custom.
  if (row_list("KZV_QUALITY", LD(UI_MENU_QUALITY), quality, 6, quality_now())) {
    const char *q = cfg_value("KZV_QUALITY");
    // Finds the preset by name and writes its four keys. This runs only on a change, otherwise
    // each draw would overwrite values set one by one.
    for (int p = 0; p < NPRESETS; p++)
      if (strcmp(q, kPresets[p].name) == 0) quality_apply(p);
  }
  const ListItem aniso[5] = {{"game", UI_MENU_ANISO_GAME, nullptr}, {"2", N, "2x"}, {"4", N, "4x"},
                             {"8", N, "8x"}, {"16", N, "16x"}};
  row_list("KZV_ANISO", LD(UI_MENU_ANISO), aniso, 5);
  const UiTextId tq[3] = {UI_MENU_TEX_QUALITY_FULL, UI_MENU_TEX_QUALITY_HALF, UI_MENU_TEX_QUALITY_QUARTER};
  opt_choice("KZV_TEX_QUALITY", UI_MENU_TEX_QUALITY, tq, 3, UI_MENU_TEX_QUALITY_DESC, nullptr);
  const ListItem detail[5] = {{"1", UI_MENU_DETAIL_LOW, nullptr},
                              {"1.5", UI_MENU_DETAIL_MEDIUM, nullptr},
                              {"2", UI_MENU_DETAIL_CONSOLE, nullptr},
                              {"3", UI_MENU_DETAIL_HIGH, nullptr},
                              {"4", UI_MENU_DETAIL_ULTRA, nullptr}};
  row_list("KZV_DETAIL_DISTANCE", LD(UI_MENU_DETAIL), detail, 5);
  const ListItem shadow[5] = {{"console", UI_MENU_DETAIL_CONSOLE, nullptr}, {"1024", N, "1024"},
                              {"2048", N, "2048"}, {"3072", N, "3072"}, {"4096", N, "4096"}};
  row_list("KZV_SHADOW_SIZE", LD(UI_MENU_SHADOW), shadow, 5);
  const UiTextId mode[2] = {UI_MENU_MODE_DOCKED, UI_MENU_MODE_HANDHELD};
  opt_choice("KZV_OPERATION_MODE", UI_MENU_OPERATION_MODE, mode, 2, UI_MENU_OPERATION_MODE_DESC, nullptr);
}

// Offers the game languages, leaving out Polish and Thai when the game files do not have them, and
// finds the stored language in the shortened list.
void page_game(float) {
  static const ListItem all[19] = {
      {"", UI_MENU_GAME_LANG_AUTO, nullptr},       {"en-US", UI_MENU_LANGNAME_EN, nullptr},
      {"ja", UI_MENU_LANGNAME_JA, nullptr},        {"fr", UI_MENU_LANGNAME_FR, nullptr},
      {"de", UI_MENU_LANGNAME_DE, nullptr},        {"it", UI_MENU_LANGNAME_IT, nullptr},
      {"es", UI_MENU_LANGNAME_ES, nullptr},        {"nl", UI_MENU_LANGNAME_NL, nullptr},
      {"pt", UI_MENU_LANGNAME_PT, nullptr},        {"pt-BR", UI_MENU_LANGNAME_PT_BR, nullptr},
      {"ru", UI_MENU_LANGNAME_RU, nullptr},        {"zh-CN", UI_MENU_LANGNAME_ZH_HANS, nullptr},
      {"zh-TW", UI_MENU_LANGNAME_ZH_HANT, nullptr}, {"ko", UI_MENU_LANGNAME_KO, nullptr},
      {"ca", UI_MENU_LANGNAME_CA, nullptr},        {"gl", UI_MENU_LANGNAME_GL, nullptr},
      {"eu", UI_MENU_LANGNAME_EU, nullptr},        {"pl", UI_MENU_LANGNAME_PL, nullptr},
      {"th", UI_MENU_LANGNAME_TH, nullptr}};
  ListItem items[19];
  int n = 0;
  for (const ListItem &it : all) {
    if ((strcmp(it.value, "pl") == 0 || strcmp(it.value, "th") == 0) && !romfs_has_language(it.value))
      continue;
    // Items are packed without gaps, so places can shift: Thai is 18 in the full table, but 17
    // when Polish is missing.
    items[n++] = it;
  }
  const char *v = cfg_value("KZV_LANG");
  // Stays -1 when the stored language is unknown or was left out above, so no entry is passed as
  // the current one.
  int cur = -1;
  for (int i = 0; i < n; i++)
    if (strcmp(items[i].value, v) == 0) cur = i;
  row_list("KZV_LANG", LD(UI_MENU_GAME_LANG), items, n, cur);
  opt_toggle("KZV_LAN", LD(UI_MENU_LAN), false);
}

void page_sound(float) {
  opt_slider("KZV_VOLUME", UI_MENU_VOLUME, 0, 100, UI_MENU_VOLUME_DESC, 5, "%.0f %%");
  // The values are channel counts: 2 for stereo and 6 for 5.1.
  const ListItem ch[3] = {{"auto", UI_MENU_FPS_AUTO, nullptr}, {"2", UI_MENU_SPEAKERS_STEREO, nullptr},
                          {"6", UI_MENU_SPEAKERS_51, nullptr}};
  row_list("KZV_AUDIO_CHANNELS", LD(UI_MENU_SPEAKERS), ch, 3);
  opt_toggle("KZV_BACKGROUND_MUTE", LD(UI_MENU_BACKGROUND_MUTE), false);
}

void page_menu(float) {
  // Only texts are passed, no values, so each language is known by its place. A new one must keep
  // this order and the count of 22 in step with the setting's choices.
  const UiTextId langs[22] = {
      UI_MENU_MENU_LANG_AUTO,  UI_MENU_LANGNAME_EN,   UI_MENU_LANGNAME_JA,      UI_MENU_LANGNAME_FR,
      UI_MENU_LANGNAME_DE,     UI_MENU_LANGNAME_IT,   UI_MENU_LANGNAME_ES,      UI_MENU_LANGNAME_NL,
      UI_MENU_LANGNAME_PT,     UI_MENU_LANGNAME_PT_BR, UI_MENU_LANGNAME_RU,     UI_MENU_LANGNAME_ZH_HANS,
      UI_MENU_LANGNAME_ZH_HANT, UI_MENU_LANGNAME_KO,  UI_MENU_LANGNAME_ES_419,  UI_MENU_LANGNAME_CA,
      UI_MENU_LANGNAME_GL,     UI_MENU_LANGNAME_EU,   UI_MENU_LANGNAME_PL,      UI_MENU_LANGNAME_TR,
      UI_MENU_LANGNAME_UK,     UI_MENU_LANGNAME_TH};
  opt_choice("KZV_MENU_LANG", UI_MENU_MENU_LANG, langs, 22, UI_MENU_MENU_LANG_DESC, nullptr);
  const UiTextId themes[3] = {UI_MENU_THEME_DARK, UI_MENU_THEME_LIGHT, UI_MENU_THEME_FORGEHALL};
  opt_choice("KZV_MENU_THEME", UI_MENU_THEME, themes, 3, UI_MENU_THEME_DESC, nullptr);
  opt_toggle("KZV_UPDATE_CHECK", LD(UI_MENU_UPDATE_CHECK), false);
  opt_toggle("KZV_SHOW_LAUNCHER", LD(UI_MENU_SHOW_LAUNCHER), false);
}

// Draws the warning first, then the turbo, movie, seed, unlock and quick-race rows.
void page_hacks(float) {
  opt_text(UI_MENU_HACKS_WARNING, true);
  const UiTextId turbo[4] = {UI_MENU_OFF, UI_MENU_TURBO_HOLD, UI_MENU_TURBO_TOGGLE, UI_MENU_ON};
  opt_choice("KZV_TURBO", UI_MENU_TURBO, turbo, 4, UI_MENU_TURBO_DESC, nullptr);
  // Whole steps from 2 to 8, shown as "x2" to "x8".
  opt_slider("KZV_TURBO_SPEED", UI_MENU_TURBO_SPEED, 2, 8, UI_MENU_TURBO_SPEED_DESC, 1, "x%.0f");
  opt_toggle("KZV_SKIP_MOVIES", LD(UI_MENU_SKIP_MOVIES), false);
  const ListItem seed[2] = {{"", UI_MENU_OFF, nullptr}, {"1", UI_MENU_ON, nullptr}};
  // A stored seed other than "1" matches neither item, so the entry is chosen by whether the value
  // is empty: "42" shows as on.
  row_list("KZV_SEED", LD(UI_MENU_SEED), seed, 2, cfg_value("KZV_SEED")[0] ? 1 : 0);
  opt_toggle("KZV_UNLOCK_ALL", LD(UI_MENU_UNLOCK_ALL), false);
  const UiTextId quick[3] = {UI_MENU_OFF, UI_MENU_QUICK_RACE_TT, UI_MENU_QUICK_RACE_FREE};
  opt_choice("KZV_QUICK_RACE", UI_MENU_QUICK_RACE, quick, 3, UI_MENU_QUICK_RACE_DESC, nullptr);
  opt_toggle("KZV_FREEZE_KEYS", LD(UI_MENU_FREEZE_KEYS), false);
}
