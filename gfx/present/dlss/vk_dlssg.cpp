// DLSS frame generation: the multiplier rule, the per-present step that sets it on, pauses it and
// reads its state, loading it per swapchain, and the queries of the settings page and overlay.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/vk_dlss_int.h"

namespace {

// Turns the frame-generation setting into a number of made pictures per game frame and keeps the
// plugin in step with it. The record asks for that number and sets D.fg_tagged once its images are
// tagged; the present step uses the flag up, switches generation when the wanted number changes
// and reads the state back. D.fg_set holds the number last accepted, with the highest u32 for
// unknown.
int g_warned_for = -1, g_said_for = -1;  // KZV_DLSSG values last warned about
u64 g_on_count;                          // presents with frame generation on

bool is(const char *key, const char *want) {
  const char *v = cfg_get(key);
  return v && strcmp(v, want) == 0;
}

}  // namespace

void vk_dlssg_reset_counters(void) {
  g_warned_for = g_said_for = -1;
  g_on_count = 0;
}

// The setting is a multiplier, so 4 gives 3 made pictures; with an fg_max of 1 that becomes 1, or
// 2x. Settings up to 1 give 0.
u32 vk_dlssg_frames(void) {
  if (!(D.have & SL_HAVE_FG) || !D.ok || !is("KZV_UPSCALER", "dlss") || !is("KZV_FRAMEGEN_TYPE", "dlss")) return 0;
  const int v = atoi(cfg_value("KZV_DLSSG"));
  if (v <= 1) return 0;
  u32 n = (u32)v - 1;
  if (D.fg_max && n > D.fg_max) n = D.fg_max;
  const double h = dlss_deps.refresh_hz();
  if (h > 0) {
    // Only for the warning: 144 Hz gives c = 2 and warns from 3x, 240 Hz gives c = 4 and warns
    // from 5x.
    const u32 c = (u32)(h / 60 + 0.25);
    const u32 t = c < 3 ? 2 : c;
    if (n >= t && v != g_warned_for) {
      rt_log("dlss: frame generation %ux may exceed monitor %.0f Hz at ~60 game fps (settings %ux; not capped)", n + 1,
             h, (u32)v);
      g_warned_for = v;
    }
  }
  if ((u32)v != n + 1 && v != g_said_for) {
    g_said_for = v;
    rt_log("dlss: frame generation using %ux (settings %ux; GPU max %ux)", n + 1, (u32)v, vk_dlssg_max());
  }
  return n;
}

int vk_dlssg_loaded(void) { return (D.have & SL_HAVE_FG) != 0; }
int vk_dlssg_reflex(void) { return (D.have & SL_HAVE_REFLEX) != 0; }
u32 vk_dlssg_max(void) { return D.fg_max ? D.fg_max + 1 : 0; }
u32 vk_dlssg_running(void) { return D.fg_set != 0 && D.fg_set != (u32)-1 ? D.fg_set + 1 : 0; }
// Reads and clears in one atomic step, so presents added meanwhile are not lost.
u32 vk_dlssg_take_presented(void) { return g_fg_overlay_pres.exchange(0); }

u32 vk_dlssg_driver_mult(void) {
  const int n = sl_shim_fg_frames_override();
  return n > 0 ? (u32)n + 1 : 0;
}

int vk_dlssg_preset_driver(int *own) { return sl_shim_fg_preset_read(own); }
int vk_dlssg_preset_write(int preset) { return sl_shim_fg_preset_write((u32)preset); }

// Marking the number unknown makes the next present set it again, even when it is 0.
void vk_dlssg_swapchain(int on) {
  sl_shim_fg_loaded(on);
  D.fg_set = (u32)-1;
}

void vk_dlssg_present(u32 frames, int hdr) {
  if (!(D.have & SL_HAVE_FG)) return;
  u32 want = frames;
  if (hdr || !D.fg_tagged || dlss_deps.menu_open() || dlss_deps.movie_guard()) want = 0;
  // Used up at every present, so generation runs only for a frame tagged since the last one.
  D.fg_tagged = 0;
  if (want != D.fg_set) {
    if (sl_shim_fg_set(want, D.fg_in_w, D.fg_in_h, D.fg_out_w, D.fg_out_h, dlss_deps.swapchain_images())) {
      if (want > 0) {
        rt_log("dlss: frame generation %ux on", want + 1);
        const u32 m = vk_dlssg_driver_mult();
        if (m && m != want + 1) rt_log("dlss: the driver profile (NVIDIA App override) makes it %ux", m);
      } else if (D.fg_set != 0 && D.fg_set != (u32)-1) {
        rt_log("dlss: frame generation off for now");
      }
      // Stored only on success, so a refused change is tried again at the next present.
      D.fg_set = want;
    }
  }
  if (want == 0) {
    g_fg_overlay_pres.store(0);
    return;
  }
  u32 max = 0, status = 0, presented = 0, min_side = 0;
  if (!sl_shim_fg_state(&max, &status, &presented, &min_side)) return;
  // A reported 0 does not replace the known limit.
  if (max) D.fg_max = max;
  D.fg_presented += presented;
  g_fg_overlay_pres.fetch_add(presented);
  if (++g_on_count % 600 == 0) {
    rt_log("dlss: frame generation %ux running, status %u (the plugin counted %llu presents over the last 600 game "
           "frames)",
           want + 1, status, (unsigned long long)D.fg_presented);
    D.fg_presented = 0;
  }
  if (status && D.fg_status_said++ <= 3)
    rt_log("dlss: frame generation status %#x (1 resolution too low, 2 no Reflex, 4 HDR format, 8 constants)", status);
}
