// The status line of the Advanced graphics tab: upscaler, frame generation and low latency now.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/text/ui_text.h"

namespace {

UiTextId dlss_quality_name(const char *q) {
  if (strcmp(q, "ultra") == 0) return UI_MENU_DLSS_ULTRA;
  if (strcmp(q, "performance") == 0) return UI_MENU_DLSS_PERF;
  if (strcmp(q, "balanced") == 0) return UI_MENU_DLSS_BALANCED;
  if (strcmp(q, "dlaa") == 0) return UI_MENU_DLSS_DLAA;
  return UI_MENU_DLSS_Q;
}

void upscaler_part(char *out, size_t n) {
  const TabsWorld &w = tabs_world();
  const char *up = cfg_value("KZV_UPSCALER");
  if (strcmp(up, "dlss") == 0 && w.device_name() && w.dlss_active()) {
    const int rl = w.render_lines(), wl = w.window_lines();
    tabs_fmt(out, n, UI_MENU_ADVG_DLSS, menu_text(dlss_quality_name(cfg_value("KZV_DLSS_QUALITY"))),
             rl * 16 / 9, rl, wl * 16 / 9, wl);
  } else if (strcmp(up, "dlss") == 0) {
    snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_DLSS_RESTART));
  } else if (strcmp(up, "bilinear") == 0) {
    snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_BILINEAR));
  } else {
    snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_FSR));
  }
}

const UiTextId kPresetNames[4] = {UI_MENU_DLSSG_PRESET_DEFAULT, UI_MENU_DLSSG_PRESET_A,
                                  UI_MENU_DLSSG_PRESET_B, UI_MENU_DLSSG_PRESET_C};

int preset_of(const char *v) {
  static const char *const names[4] = {"default", "a", "b", "c"};
  for (int i = 0; i < 4; i++)
    if (strcmp(v, names[i]) == 0) return i;
  return 0;
}

void framegen_part(char *out, size_t n) {
  const TabsWorld &w = tabs_world();
  if (dlssg_offered()) {
    const bool loaded = w.dlssg_loaded() != 0;
    const uint32_t frames = loaded ? w.dlssg_frames() : 0;
    const int drv_preset = w.dlssg_preset_driver();
    const int preset = (drv_preset >= 0 && drv_preset <= 3) ? drv_preset : preset_of(cfg_value("KZV_DLSSG_PRESET"));
    char mult[64];
    const uint32_t drv = w.dlssg_driver_mult();
    if (drv && drv != frames + 1)
      tabs_fmt(mult, sizeof mult, UI_MENU_DLSSG_BY_DRIVER, drv);
    else
      snprintf(mult, sizeof mult, "%ux", frames + 1);
    if (!loaded && w.device_name())
      snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_DLSSG_RESTART));
    else if (frames > 0)
      tabs_fmt(out, n, w.dlssg_running() ? UI_MENU_ADVG_DLSSG : UI_MENU_ADVG_DLSSG_PAUSED, mult,
               menu_text(kPresetNames[preset]));
    else
      snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_FG_OFF));
    return;
  }
  const char *fg = cfg_value("KZV_FRAMEGEN");
  if (strcmp(fg, "off") == 0) {
    snprintf(out, n, "%s", menu_text(UI_MENU_ADVG_FG_OFF));
  } else {
    char v[64];
    if (strcmp(fg, "auto") == 0)
      snprintf(v, sizeof v, "%s", menu_text(UI_MENU_FPS_AUTO));
    else
      snprintf(v, sizeof v, "%sx", fg);
    tabs_fmt(out, n, UI_MENU_ADVG_FG, v);
  }
}

}  // namespace

void advg_status(char *out, size_t n) {
  if (!out || !n) return;
  char up[192], fg[192], both[400];
  upscaler_part(up, sizeof up);
  framegen_part(fg, sizeof fg);
  snprintf(both, sizeof both, "%s  |  %s", up, fg);
  tabs_fmt(out, n, UI_MENU_ADVG_NOW, both);
  const size_t len = strlen(out);
  if (reflex_available() && len >= 1 && len <= 399) {
    const char *r = cfg_value("KZV_REFLEX");
    const UiTextId mode = strcmp(r, "off") == 0 ? UI_MENU_PERF_OFF
                          : strcmp(r, "boost") == 0 ? UI_MENU_REFLEX_BOOST
                                                    : UI_MENU_REFLEX_ON;
    char part[128];
    tabs_fmt(part, sizeof part, UI_MENU_ADVG_REFLEX, menu_text(mode));
    snprintf(out + len, n - len, "  |  %s", part);
  }
}
