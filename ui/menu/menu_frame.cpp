// One present of the menu (present thread): set-up, input, layout, overlay, notice and the
// debounced save; then the recording of the draw data into the presenter's command buffer.
#include <imgui.h>
#include <imgui_internal.h>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/menu_pad_int.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs.h"
#include "ui/menu/overlay/perf_overlay.h"

// Runs the menu's part of a presented frame: applies test settings, decides whether there is
// anything to draw, brings up context, back end, fonts and style, feeds input, then builds the
// layout, overlay and notice. menu_overlay_frame leaves draw data behind and returns nonzero when
// it holds vertices; menu_overlay_draw records that data afterwards, so the order matters. With
// the menu closed, a frame is still built while the overlay or a notice shows, but without input
// or layout. g_save_pending carries a waiting save from one frame to the next.
std::atomic<int> g_save_pending{0};
bool g_popup_at_start;

namespace {

int g_ctx_ok;
// Scale the live style was built for; 0 makes set_up rebuild it.
float g_style_scale;
// Kept unscaled, because ScaleAllSizes multiplies in place: scaling the live style by 1.5 and then
// by 2 would give 3.
ImGuiStyle g_base_style;
int theme_dark = -1;
u64 g_last_ns;
u64 g_cost_ns, g_cost_frames;
int g_gpus_listed;
std::atomic<u64 (*)(void)> g_clock{nullptr};

u64 now_ns(void) {
  u64 (*f)(void) = g_clock.load(std::memory_order_relaxed);
  return f ? f() : plat_now_ns();
}

// The flag matters beyond this frame: menu_toggle returns early while it is set, so the menu is
// not opened again that way.
void fail(void) {
  rt_log("menu: Dear ImGui Vulkan back end set-up failed; the menu stays closed");
  g_failed.store(1, std::memory_order_release);
  menu_set_open(0);
}

void make_context(void) {
  if (g_ctx_ok) return;
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  io.BackendPlatformName = "kzv_menu";
  theme_dark = menu_theme_dark();
  menu_look_style(g_base_style);
  ImGui::GetStyle() = g_base_style;
  g_style_scale = 0;
  g_ctx_ok = 1;
}

// Context, back end, fonts and style for a target of this height; 0 on a failed set-up.
int set_up(const MenuTarget *t, float s) {
  make_context();
  if (!menu_vk_up(t)) return 0;
  // Taking the back end down sets g_font_scale to 0, so a back end rebuilt for a new format gets
  // its font texture again here even at an unchanged scale.
  if (g_font_scale != s || menu_look_fonts_stale())
    if (!menu_fonts_up(s)) return 0;
  const int dark = menu_theme_dark();
  if (dark != theme_dark) {
    theme_dark = dark;
    menu_look_style(g_base_style);
    g_style_scale = 0;
  }
  if (g_style_scale != s) {
    ImGuiStyle &st = ImGui::GetStyle();
    st = g_base_style;
    st.ScaleAllSizes(s);
    g_style_scale = s;
  }
  if (!g_gpus_listed) {
    settings_list_gpus(t->instance);
    g_gpus_listed = 1;
  }
  return 1;
}

void feed_input(const MenuTarget *t, u64 now) {
  ImGuiIO &io = ImGui::GetIO();
  // The exchange takes and clears the request in one step, so an open or close made just
  // afterwards stays pending for the next open frame.
  const bool reset = g_reset.exchange(0, std::memory_order_acq_rel) != 0;
  if (reset) {
    // Input left from the last time the menu was open is dropped, or a key held then would still
    // count as down. Popups left open are closed for the same reason.
    io.ClearInputKeys();
    io.ClearEventsQueue();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (bool &d : io.MouseDown) d = false;
    g_last_ns = 0;
    settings_opened();
    ImGuiContext &g = *GImGui;
    if (g.OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
  }
  io.DisplaySize = ImVec2((float)t->sc_w, (float)t->sc_h);
  // The step is kept between 0.0001 and 0.1 s: a 5 s stall counts as 0.1, and two equal clock
  // readings as 0.0001, since Dear ImGui wants a positive step. Without an earlier frame it is
  // 1/60.
  double dt = g_last_ns ? (double)(now - g_last_ns) / 1e9 : 1.0 / 60;
  if (dt < 0.0001) dt = 0.0001;
  if (dt > 0.1) dt = 0.1;
  io.DeltaTime = (float)dt;
  g_last_ns = now;
  Ev evs[EV_MAX];
  // The queue is emptied even during a test walk, so events from the walk do not pile up and act
  // later.
  const int n = menu_events_take(evs);
  if (g_test.page >= 0) return;  // the walk is not to be disturbed
  for (int i = 0; i < n; i++) {
    const Ev &e = evs[i];
    switch (e.type) {
      case EV_KEY: io.AddKeyEvent((ImGuiKey)e.a, e.b != 0); break;
      case EV_POS: io.AddMousePosEvent(e.x, e.y); break;
      case EV_BUTTON: io.AddMouseButtonEvent(e.a, e.b != 0); break;
      case EV_WHEEL: io.AddMouseWheelEvent(e.x, e.y); break;
      case EV_FOCUS: io.AddFocusEvent(e.a != 0); break;
      default: break;
    }
  }
  pad_events(io, reset);
}

}  // namespace

int menu_overlay_frame(u64 frame, const MenuTarget *t, const char **shot) {
  *shot = nullptr;
  if (!g_test.parsed) {
    menu_test_parse(&g_test, cfg_get("KZV_MENU_TEST"), cfg_get("KZV_MENU_TEST_SET"));
    if (g_test.at || g_test.n_sets)
      rt_log("menu: test hook: open at frame %llu, %llu frames per page, %d settings changes",
             (unsigned long long)g_test.at, (unsigned long long)g_test.per_page, g_test.n_sets);
  }
  menu_test_apply_sets(frame);
  if (perf_take_save()) cfg_save();
  u64 now = now_ns();
  perf_tick(now, frame, t);

  if (!g_open.load(std::memory_order_acquire)) {
    if (g_save_pending.load(std::memory_order_relaxed)) g_save_pending.store(opt_save_tick(1));
    // opened keeps the hook from firing twice. After opening, control falls through, so the menu
    // is drawn in this same frame.
    if (g_test.at && frame >= g_test.at && !g_test.opened) {
      g_test.opened = frame;
      g_test.page = 0;
      settings_select(0);
      menu_set_open(1);
    } else if (perf_mode() == 0 && !menu_notice_shown()) {
      return 0;
    }
  }
  if (g_failed.load(std::memory_order_acquire)) {
    menu_set_open(0);
    return 0;
  }
  // Read again so that the measured cost leaves out the save and the statistics above.
  now = now_ns();
  const float s = menu_look_scale(t->sc_h);
  // menu_vk_failed also reports an error met while an earlier frame was recorded, so such an error
  // closes the menu one frame later.
  if (!set_up(t, s) || menu_vk_failed()) {
    fail();
    return 0;
  }
  // Read once, so input, layout and save agree on one answer even when another thread toggles the
  // menu meanwhile.
  const bool open = g_open.load(std::memory_order_acquire) != 0;
  ImGuiIO &io = ImGui::GetIO();
  if (open) {
    feed_input(t, now);
  } else {
    io.DisplaySize = ImVec2((float)t->sc_w, (float)t->sc_h);
    io.DeltaTime = g_last_ns ? (float)ImClamp((double)(now - g_last_ns) / 1e9, 0.0001, 0.1) : 1.0f / 60;
    g_last_ns = now;
  }
  // Taken before NewFrame, which may itself close a popup on Escape; later the stack could be
  // empty and the same key would close the menu too.
  g_popup_at_start = GImGui->OpenPopupStack.Size > 0;
  menu_vk_new_frame();
  ImGui::NewFrame();
  if (open) layout_menu(s, t);
  perf_draw(t, s);
  menu_notice_draw((float)t->sc_w, s);
  ImGui::Render();
  if (open) g_save_pending.store(opt_save_tick(0));
  g_cost_ns += now_ns() - now;
  // The walk may turn the page or close the menu, so it runs after Render, when this frame's
  // picture is settled.
  if (g_test.page >= 0) *shot = menu_test_walk(frame);
  const ImDrawData *dd = ImGui::GetDrawData();
  return dd && dd->TotalVtxCount > 0;
}

void menu_overlay_draw(VkCommandBuffer cb) {
  const u64 t0 = plat_now_ns();
  menu_vk_record(cb);
  g_cost_ns += plat_now_ns() - t0;
  // A sum of 900,000,000 ns over 600 frames is logged as 1.500 ms.
  if (++g_cost_frames >= 600) {
    rt_log("menu: %.3f ms CPU per open frame (layout and recording, mean of 600)", (double)g_cost_ns / 600 / 1e6);
    g_cost_ns = 0;
    g_cost_frames = 0;
  }
}

void menu_vk_release(void) {
  // A change made just before the end is written now rather than lost with the process.
  if (g_save_pending.load(std::memory_order_relaxed)) g_save_pending.store(opt_save_tick(1));
  if (g_ctx_ok) menu_vk_down();
}

void menu_test_clock(u64 (*now)(void)) { g_clock.store(now, std::memory_order_relaxed); }

u64 menu_test_now(void) {
  u64 (*f)(void) = g_clock.load(std::memory_order_relaxed);
  return f ? f() : 0;
}

void menu_test_reset(void) {
  if (g_ctx_ok) {
    // The back end goes first, because its shutdown works on the current ImGui context.
    menu_vk_down();
    ImGui::DestroyContext();
  }
  g_ctx_ok = 0;
  g_style_scale = 0;
  theme_dark = -1;
  g_last_ns = 0;
  g_cost_ns = g_cost_frames = 0;
  g_gpus_listed = 0;
  g_save_pending = 0;
  g_open = 0;
  g_reset = 0;
  g_failed = 0;
  Ev drop[EV_MAX];
  (void)menu_events_take(drop);
  g_test = MenuTest{0, 0, TEST_PAGE_FRAMES, 0, -1, {}, 0, 0};
  pad_test_reset();
}
