// The status line of the Advanced graphics tab: upscaler, frame generation and low latency now.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/text/ui_text.h"

namespace {

// Builds a one-line summary of the graphics state in two stages. advg_parts reads the settings and
// the running device through tabs_world and reduces them to text ids and numbers; advg_status then
// has one helper format the upscaler and another the frame generation, joins them and adds the
// latency mode if available. The frame generation id decides which of the other fields the
// formatting reads.
UiTextId dlss_quality_name(const char *q) {
  if (strcmp(q, "ultra") == 0) return UI_MENU_DLSS_ULTRA;
  if (strcmp(q, "performance") == 0) return UI_MENU_DLSS_PERF;
  if (strcmp(q, "balanced") == 0) return UI_MENU_DLSS_BALANCED;
  if (strcmp(q, "dlaa") == 0) return UI_MENU_DLSS_DLAA;
  return UI_MENU_DLSS_Q;
}

void upscaler_part(const AdvgParts &d, char *out, size_t n) {
  if (d.up == UI_MENU_ADVG_DLSS) {
    const TabsWorld &w = tabs_world();
    const int rl = w.render_lines(), wl = w.window_lines();
    // Widths are derived from the line counts as 16:9 in whole numbers: 1080 lines give 1920, 1440
    // give 2560.
    tabs_fmt(out, n, UI_MENU_ADVG_DLSS, menu_text(d.dlss_quality), rl * 16 / 9, rl, wl * 16 / 9, wl);
  } else {
    snprintf(out, n, "%s", menu_text(d.up));
  }
}

// Indexed by d.preset, so the order must match the names in preset_of and the index must stay
// within 0 to 3.
const UiTextId kPresetNames[4] = {UI_MENU_DLSSG_PRESET_DEFAULT, UI_MENU_DLSSG_PRESET_A,
                                  UI_MENU_DLSSG_PRESET_B, UI_MENU_DLSSG_PRESET_C};

int preset_of(const char *v) {
  static const char *const names[4] = {"default", "a", "b", "c"};
  for (int i = 0; i < 4; i++)
    if (strcmp(v, names[i]) == 0) return i;
  // An unknown name falls back to the default preset.
  return 0;
}

void framegen_part(const AdvgParts &d, char *out, size_t n) {
  char mult[64];
  if (d.fg == UI_MENU_ADVG_DLSSG || d.fg == UI_MENU_ADVG_DLSSG_PAUSED) {
    if (d.driver_mult)
      tabs_fmt(mult, sizeof mult, UI_MENU_DLSSG_BY_DRIVER, d.driver_mult);
    else
      snprintf(mult, sizeof mult, "%ux", d.mult);
    tabs_fmt(out, n, d.fg, mult, menu_text(kPresetNames[d.preset]));
  } else if (d.fg == UI_MENU_ADVG_FG) {
    if (d.fg_auto)
      snprintf(mult, sizeof mult, "%s", menu_text(UI_MENU_FPS_AUTO));
    else
      snprintf(mult, sizeof mult, "%sx", cfg_value("KZV_FRAMEGEN"));
    tabs_fmt(out, n, UI_MENU_ADVG_FG, mult);
  } else {
    snprintf(out, n, "%s", menu_text(d.fg));
  }
}

}  // namespace

AdvgParts advg_parts(void) {
  const TabsWorld &w = tabs_world();
  AdvgParts d;
  const char *up = cfg_value("KZV_UPSCALER");
  d.dlss_quality = dlss_quality_name(cfg_value("KZV_DLSS_QUALITY"));
  if (strcmp(up, "dlss") == 0)
    d.up = w.device_name() && w.dlss_active() ? UI_MENU_ADVG_DLSS : UI_MENU_ADVG_DLSS_RESTART;
  else
    d.up = strcmp(up, "bilinear") == 0 ? UI_MENU_ADVG_BILINEAR : UI_MENU_ADVG_FSR;
  if (dlssg_offered()) {
    const bool loaded = w.dlssg_loaded() != 0;
    // The frame count is asked for only once the feature is loaded; otherwise 0 leads to the
    // restart or off state below.
    const uint32_t frames = loaded ? w.dlssg_frames() : 0;
    const int drv = w.dlssg_preset_driver();
    // A driver preset from 0 to 3 wins over the setting; any other number means the setting is
    // used.
    d.preset = (drv >= 0 && drv <= 3) ? drv : preset_of(cfg_value("KZV_DLSSG_PRESET"));
    // The rendered frame counts too: 3 generated frames make 4x.
    d.mult = frames + 1;
    const uint32_t dm = w.dlssg_driver_mult();
    // Kept only when it differs from our own multiplier: with frames at 1, a driver value of 2
    // becomes 0 and 4 stays 4.
    d.driver_mult = dm && dm != frames + 1 ? dm : 0;
    if (!loaded && w.device_name())
      d.fg = UI_MENU_ADVG_DLSSG_RESTART;
    else if (frames > 0)
      d.fg = w.dlssg_running() ? UI_MENU_ADVG_DLSSG : UI_MENU_ADVG_DLSSG_PAUSED;
    else
      d.fg = UI_MENU_ADVG_FG_OFF;
  } else {
    const char *fg = cfg_value("KZV_FRAMEGEN");
    d.fg = strcmp(fg, "off") == 0 ? UI_MENU_ADVG_FG_OFF : UI_MENU_ADVG_FG;
    d.fg_auto = strcmp(fg, "auto") == 0;
  }
  d.reflex = reflex_available();
  const char *r = cfg_value("KZV_REFLEX");
  // Any value other than "off" or "boost" is shown as on.
  d.reflex_mode = strcmp(r, "off") == 0 ? UI_MENU_PERF_OFF
                  : strcmp(r, "boost") == 0 ? UI_MENU_REFLEX_BOOST
                                            : UI_MENU_REFLEX_ON;
  return d;
}

void advg_status(char *out, size_t n) {
  if (!out || !n) return;
  const AdvgParts d = advg_parts();
  char up[192], fg[192], both[400];
  upscaler_part(d, up, sizeof up);
  framegen_part(d, fg, sizeof fg);
  // Two parts of at most 191 characters and the 5 of the separator make 387, so both fits whole.
  snprintf(both, sizeof both, "%s  |  %s", up, fg);
  tabs_fmt(out, n, UI_MENU_ADVG_NOW, both);
  const size_t len = strlen(out);
  // The latency part is appended at the terminator, within the n - len bytes left; an empty or
  // very long line goes without it.
  if (d.reflex && len >= 1 && len <= 399) {
    char part[128];
    tabs_fmt(part, sizeof part, UI_MENU_ADVG_REFLEX, menu_text(d.reflex_mode));
    snprintf(out + len, n - len, "  |  %s", part);
  }
}
