// The Advanced graphics page: upscaler, frame generation, low latency and colour.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/menu/tabs/tabs_rows.h"
#include "ui/text/ui_text.h"

namespace {

// Draws the status line, then the upscaler, frame-generation, low-latency and colour rows. What
// appears is decided anew on each draw from the settings, the GPU tests and the world's answers
// about the running device. A row call may change its setting, so code after it that reads the
// setting again sees the new value, while flags taken before it keep the old one. opt_disable_next
// applies to the row that follows, so each such call must stay directly ahead of its row.
constexpr UiTextId N = UI_SWKBD_DEFAULT_NAME;

bool is(const char *key, const char *v) { return strcmp(cfg_value(key), v) == 0; }

void rows_upscaler(void) {
  const bool offered = dlss_offered();
  const bool chosen = is("KZV_UPSCALER", "dlss");
  const char *note = nullptr;
  // A device is running and the upscaler is chosen but not active, so the note asks for a restart.
  // Without a running device there is nothing to restart.
  if (offered && chosen && tabs_world().device_name() && !tabs_world().dlss_active())
    note = menu_text(UI_MENU_DLSS_RESTART);
  const UiTextId up[3] = {UI_MENU_UPSCALER_FSR, UI_MENU_UPSCALER_BILINEAR, UI_MENU_UPSCALER_DLSS};
  // The vendor upscaler is the last entry, so a count of 2 leaves it out without moving the
  // others.
  opt_choice("KZV_UPSCALER", UI_MENU_UPSCALER, up, offered ? 3 : 2, UI_MENU_UPSCALER_DESC, note);
  // Reads the setting again after the row, so the sharpness slider follows a change at once. The
  // rows below use the earlier chosen flag and follow on the next draw.
  if (is("KZV_UPSCALER", "fsr"))
    opt_slider("KZV_SHARPNESS", UI_MENU_SHARPNESS, 0, 100, UI_MENU_SHARPNESS_DESC, 5, "%.0f %%");
  if (!(offered && chosen)) return;
  const UiTextId model[3] = {UI_MENU_DLSS_TRANSFORMER, UI_MENU_DLSS_TRANSFORMER2, UI_MENU_DLSS_CNN};
  opt_choice("KZV_DLSS_MODEL", UI_MENU_DLSS_MODEL, model, 3, UI_MENU_DLSS_MODEL_DESC, nullptr);
  static char size_note[32];
  const char *qnote = nullptr;
  const int lines = tabs_world().dlss_lines(cfg_value("KZV_DLSS_QUALITY"));
  if (lines > 0) {
    // The width is worked out for a 16:9 picture, multiplying first to keep the integer division
    // exact: 1080 * 16 / 9 = 1920.
    tabs_fmt(size_note, sizeof size_note, UI_MENU_OV_FMT_SIZE, lines * 16 / 9, lines);
    qnote = size_note;
  }
  const UiTextId q[5] = {UI_MENU_DLSS_DLAA, UI_MENU_DLSS_Q, UI_MENU_DLSS_BALANCED, UI_MENU_DLSS_PERF,
                         UI_MENU_DLSS_ULTRA};
  opt_choice("KZV_DLSS_QUALITY", UI_MENU_DLSS_QUALITY, q, 5, UI_MENU_DLSS_QUALITY_DESC, qnote);
}

void rows_framegen(void) {
  const TabsWorld &w = tabs_world();
  opt_group(UI_MENU_FRAMEGEN);
  const bool offered = dlssg_offered();
  const bool type_dlss = is("KZV_FRAMEGEN_TYPE", "dlss");
  // Whether the vendor frame generation could run here at all, whatever the type says.
  const bool possible = dlss_offered() && (w.dlssg_loaded() || gpu_rtx_series() >= 40);
  const char *note = nullptr;
  // If "dlss" is stored on a system that cannot run it, the row stays usable so the type can be
  // changed back.
  if (!possible && !type_dlss) opt_disable_next(UI_MENU_DLSSG_UNSUPPORTED);
  if (offered && w.device_name() && !w.dlssg_loaded()) note = menu_text(UI_MENU_DLSSG_RESTART);
  const ListItem type[2] = {{"quarvo", UI_MENU_FG_TYPE_QUARVO, nullptr}, {"dlss", UI_MENU_FG_TYPE_DLSS, nullptr}};
  row_list("KZV_FRAMEGEN_TYPE", LD(UI_MENU_FG_TYPE), type, 2, -1, note);
  if (!offered) {
    // Items with a literal label such as "2x" carry N only to fill the text id.
    const ListItem fg[5] = {{"off", UI_MENU_PERF_OFF, nullptr}, {"auto", UI_MENU_FPS_AUTO, nullptr},
                            {"2", N, "2x"}, {"3", N, "3x"}, {"4", N, "4x"}};
    row_list("KZV_FRAMEGEN", LD(UI_MENU_FRAMEGEN), fg, 5);
    opt_text(UI_MENU_FG_QUARVO, false);
    return;
  }
  static char mult_note[96];
  const int top = dlssg_choice_top(mult_note, sizeof mult_note);
  static const ListItem mult[6] = {{"off", UI_MENU_PERF_OFF, nullptr}, {"2", N, "2x"}, {"3", N, "3x"},
                                   {"4", N, "4x"}, {"5", N, "5x"}, {"6", N, "6x"}};
  if (!is("KZV_UPSCALER", "dlss")) opt_disable_next(UI_MENU_DLSSG_NEEDS_DLSS);
  // The largest multiplier doubles as the item count, because "off" stands where 1x would be: a
  // top of 4 offers off, 2x, 3x and 4x.
  row_list("KZV_DLSSG", LD(UI_MENU_DLSSG), mult, top, -1, mult_note);
  static char preset_note[96];
  const char *pnote = nullptr;
  static const UiTextId pnames[4] = {UI_MENU_DLSSG_PRESET_DEFAULT, UI_MENU_DLSSG_PRESET_A,
                                     UI_MENU_DLSSG_PRESET_B, UI_MENU_DLSSG_PRESET_C};
  const int drv = w.dlssg_preset_driver();
  // A number above 3 means that no driver preset could be read, and the row then has no note.
  if (drv >= 0 && drv <= 3) {
    tabs_fmt(preset_note, sizeof preset_note, UI_MENU_DLSSG_PRESET_DRIVER, menu_text(pnames[drv]));
    pnote = preset_note;
  }
  if (!is("KZV_UPSCALER", "dlss")) opt_disable_next(UI_MENU_DLSSG_NEEDS_DLSS);
  const ListItem presets[4] = {{"default", pnames[0], nullptr}, {"a", pnames[1], nullptr},
                               {"b", pnames[2], nullptr}, {"c", pnames[3], nullptr}};
  // The driver preset is written only when the row changes, not on every draw. The item order is
  // the driver's numbering, so "b" writes 2.
  if (row_list("KZV_DLSSG_PRESET", LD(UI_MENU_DLSSG_PRESET), presets, 4, -1, pnote)) {
    const char *v = cfg_value("KZV_DLSSG_PRESET");
    for (int i = 0; i < 4; i++)
      if (strcmp(v, presets[i].value) == 0) (void)w.dlssg_preset_write(i);
  }
  opt_text(UI_MENU_FG_DLSS_ABOUT, false);
}

void rows_color(void) {
  opt_group(UI_MENU_COLOR);
  const UiTextId names[4] = {UI_MENU_COLOR_DEFAULT, UI_MENU_COLOR_VIVID, UI_MENU_COLOR_CLARITY,
                             UI_MENU_COLOR_CUSTOM};
  // Applied before the sliders are drawn, so they show the new profile's values in the same frame.
  // Picking custom leaves the four values alone.
  if (opt_choice("KZV_COLOR_PRESET", UI_MENU_COLOR_PRESET, names, 4, UI_MENU_COLOR_PRESET_DESC, nullptr))
    color_apply(cfg_value("KZV_COLOR_PRESET"));
  bool moved = false;
  moved |= opt_slider("KZV_COLOR_BRIGHTNESS", UI_MENU_COLOR_BRIGHTNESS, -30, 30, UI_MENU_COLOR_BRIGHTNESS_DESC, 1, "%+.0f %%");
  moved |= opt_slider("KZV_COLOR_CONTRAST", UI_MENU_COLOR_CONTRAST, 70, 150, UI_MENU_COLOR_CONTRAST_DESC, 5, "%.0f %%");
  moved |= opt_slider("KZV_COLOR_SATURATION", UI_MENU_COLOR_SATURATION, 50, 200, UI_MENU_COLOR_SATURATION_DESC, 5, "%.0f %%");
  moved |= opt_slider("KZV_COLOR_GAMMA", UI_MENU_COLOR_GAMMA, 0.8f, 1.2f, UI_MENU_COLOR_GAMMA_DESC, 0.02f, "%.2f");
  // A moved slider no longer matches the named profile, so the name becomes custom. Skipping this
  // when it is custom already avoids a needless save.
  if (moved && !is("KZV_COLOR_PRESET", "custom")) {
    cfg_set("KZV_COLOR_PRESET", "custom");
    (void)cfg_save();
  }
}

}  // namespace

void page_adv_graphics(float) {
  char status[512];
  advg_status(status, sizeof status);
  opt_text_str(status);
  opt_group(UI_MENU_GROUP_UPSCALING);
  rows_upscaler();
  rows_framegen();
  if (reflex_available()) {
    opt_group(UI_MENU_GROUP_LATENCY);
    const char *note = tabs_world().dlssg_running() ? menu_text(UI_MENU_DLSSG_REFLEX_ON) : nullptr;
    const UiTextId r[3] = {UI_MENU_PERF_OFF, UI_MENU_REFLEX_ON, UI_MENU_REFLEX_BOOST};
    opt_choice("KZV_REFLEX", UI_MENU_REFLEX, r, 3, UI_MENU_REFLEX_DESC, note);
  }
  rows_color();
}
