// The bindings part of the Controls page: the action rows and the capture popup.
#include <imgui.h>

#include <cstdio>

#include "core/base/cfg.h"
#include "input/input_bind.h"
#include "input/input_players.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/rows/option_rows_int.h"
#include "ui/menu/tabs/binds_page.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/glyphs/glyphs.h"
#include "ui/text/ui_text.h"

namespace {

// Draws one row per action from a single snapshot of the input map and runs the modal popup that
// waits for a new key or button. Activating a cell fills g_cap; binds_after_page then shows the
// popup each frame, polls the input and passes it to binds_capture_step. Clearing a cell needs no
// popup and goes straight to binds_change. The reset button just sets a flag, which
// binds_after_page acts on once the rows are drawn.
constexpr uint64_t kMs = 1000000ull;

// Display order of the actions. The three tables cover 0 to 15, 16 to 19 and 20 to 23, the same
// ranges desc_of tells apart.
const int kButtons[16] = {0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 10, 11, 13, 15, 12, 14};
const int kMove[4] = {17, 19, 16, 18};
const int kCamera[4] = {21, 23, 20, 22};

UiTextId desc_of(int a) {
  if (a <= 11) return (UiTextId)(UI_BIND_DESC_A + a);
  if (a <= 15) return UI_BIND_DESC_DPAD;
  if (a <= 19) return UI_BIND_DESC_MOVE;
  return UI_BIND_DESC_CAMERA;
}

// What the connected pad calls a button, else its generic name.
const char *pad_name(int pad) {
  static const char *const kLetters[4] = {"A", "B", "X", "Y"};
  static const UiTextId kPs[4] = {UI_PAD_CROSS, UI_PAD_CIRCLE, UI_PAD_SQUARE, UI_PAD_TRIANGLE};
  // Labels 1 to 4 are letters and 5 to 8 PlayStation names, so 6 gives the circle. Other labels,
  // and buttons past 4, use the generic name.
  const int label = pad >= 1 && pad <= 4 ? input_pad_label(pad) : 0;
  if (label >= 1 && label <= 4) return kLetters[label - 1];
  if (label >= 5 && label <= 8) return menu_text(kPs[label - 5]);
  return menu_text((UiTextId)(UI_PAD_SOUTH - 1 + pad));
}

void row_action(const InputMap &m, int layout, int kind, int a) {
  char k0[48] = {}, k1[48] = {};
  uint8_t keys[2] = {};
  const int nk = input_map_keys_of(&m, a, keys, 2);
  if (nk > 0) key_label(keys[0], k0, sizeof k0);
  if (nk > 1) key_label(keys[1], k1, sizeof k1);
  const char *pad_text = "";
  bool pad_on = false;
  if (a < INPUT_BUTTON_ACTIONS) {
    pad_on = true;
    uint8_t pads[1] = {};
    if (input_map_pads_of(&m, a, layout, pads, 1) > 0) {
      pad_text = pad_name(pads[0]);
      opt_bind_icon(2, pads[0], kind);
    }
  } else {
    // Stick actions show a fixed stick name in a disabled cell.
    pad_text = menu_text(a < 20 ? UI_PAD_LSTICK : UI_PAD_RSTICK);
  }
  const char *cells[3] = {k0, k1, pad_text};
  const bool enabled[3] = {true, true, pad_on};
  char key[48];
  snprintf(key, sizeof key, "BIND_%s", input_action_name(a));
  const bool noted = g_note_action == a && opt_now_ns() < g_note_until;
  const int r = opt_bind_row(key, menu_text((UiTextId)(UI_BIND_A + a)), desc_of(a), cells, enabled,
                             noted ? g_note : nullptr);
  if (r < 0 || g_cap.action >= 0) return;
  // Cleared cells come back as cell + 10, so 12 clears the pad cell; id 0 stands for no binding.
  if (r >= 10) {
    binds_change(a, r - 10, 0);
    return;
  }
  g_cap = {a, r, true, opt_now_ns(), 0};
}

}  // namespace

bool binds_modal(void) { return g_cap.action >= 0; }

void binds_rows(float scale) {
  // Shared by all rows, so an edit made halfway down shows from the next frame on.
  InputMap m;
  input_map_snapshot(&m);
  const int layout = binds_layout();
  const int kind = glyphs_kind();
  opt_group(UI_BINDS_GROUP_BUTTONS);
  opt_text(UI_BINDS_HELP, false);
  opt_bind_header(UI_BINDS_COL_KEY1, UI_BINDS_COL_KEY2, UI_BINDS_COL_PAD);
  for (int a : kButtons) row_action(m, layout, kind, a);
  opt_group(UI_BINDS_GROUP_MOVE);
  for (int a : kMove) row_action(m, layout, kind, a);
  opt_group(UI_BINDS_GROUP_CAMERA);
  for (int a : kCamera) row_action(m, layout, kind, a);
  ImGui::Dummy(ImVec2(1, 6 * scale));
  if (opt_button("##binds_reset", UI_BINDS_RESET, UI_BINDS_RESET_DESC, nullptr)) g_reset_asked = true;
}

void binds_after_page(void) {
  if (g_cap.action < 0) {
    if (g_reset_asked) binds_reset_all();
    g_reset_asked = false;
    return;
  }
  // A reset asked for while a capture is open is dropped.
  g_reset_asked = false;
  const uint64_t now = opt_now_ns();
  if (!ImGui::IsPopupOpen("##bind_capture")) ImGui::OpenPopup("##bind_capture");
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("##bind_capture", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_AlwaysAutoResize)) {
    char line[256];
    tabs_fmt(line, sizeof line, g_cap.cell == 2 ? UI_BINDS_PRESS_PAD : UI_BINDS_PRESS_KEY,
             menu_text((UiTextId)(UI_BIND_A + g_cap.action)));
    ImGui::TextUnformatted(line);
    // Whole seconds left: 1.2 s in, it shows 4. The floor of 1 covers the time the popup lingers
    // after a timeout.
    int left = 5 - (int)((now - g_cap.start) / (1000 * kMs));
    if (left < 1) left = 1;
    tabs_fmt(line, sizeof line, UI_BINDS_CANCEL_HINT, left);
    ImGui::TextDisabled("%s", line);
    if (!g_cap.done) {
      int id = 0;
      const int kind = input_capture(g_cap.reset ? 1 : 0, &id);
      const bool first = g_cap.reset;
      g_cap.reset = false;
      // The first poll asks input_capture for a reset and its answer is discarded; later polls
      // count.
      if (!first) binds_capture_step(kind, id, now);
      else if (now >= g_cap.start + 5000 * kMs) g_cap.done = now;
    }
    // The popup stays for 350 ms after the end without polling. The action is cleared last, as the
    // focus key that leads back to the edited cell is built from it.
    if (g_cap.done && now >= g_cap.done + 350 * kMs) {
      ImGui::CloseCurrentPopup();
      char key[64];
      snprintf(key, sizeof key, "BIND_%s#%d", input_action_name(g_cap.action), g_cap.cell);
      opt_focus_key(key);
      g_cap.action = -1;
    }
    ImGui::EndPopup();
  }
}
