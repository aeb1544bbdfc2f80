// The Advanced page: scheduling, shaders, memory, fixes, Vulkan and diagnostics, and its three
// actions (open the log folder, copy the system report, reset every setting).
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/sysinfo.h"
#include "platform/plat_desktop.h"
#include "ui/menu/rows/option_rows_int.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/menu/tabs/tabs_rows.h"
#include "ui/text/ui_text.h"

namespace {

// Draws the Advanced option rows in groups, then three action buttons with their outcome. Opening
// the log folder and copying the report leave a timed note in an ActionNote, which the button row
// shows on later frames until it expires. The reset button opens a popup that reset_popup draws in
// the same call. While that popup is open g_modal is true, which keeps the shared navigation from
// changing tabs. The test for the validation layer is made once and kept in g_layer.
constexpr uint64_t kNoteNs = 3000000000ull;

// A zero until means there is nothing to show, so the initial result is never turned into text.
struct ActionNote {
  uint64_t until = 0;
  int result = 0;  // a menu text id shown while until lasts
};
ActionNote g_open_note, g_copy_note;
// -1 means not asked yet; 0 and 1 hold the answer.
int g_layer = -1;

// Returns null once the time has passed, which leaves the button without a note. No timer clears
// the struct.
const char *note_text(const ActionNote &a) {
  return a.until && opt_now_ns() < a.until ? menu_text((UiTextId)a.result) : nullptr;
}

// A new outcome replaces the old one and restarts the three seconds.
void show(ActionNote &a, UiTextId t) { a = {opt_now_ns() + kNoteNs, (int)t}; }

void reset_popup(void) {
  // Read afresh on each draw, so g_modal also falls back to false when ImGui closes the popup by
  // itself. The id depends on the ImGui id stack, so this must run at the same level as the
  // OpenPopup call in page_advanced.
  g_modal = ImGui::IsPopupOpen("##reset_confirm");
  if (!g_modal) return;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("##reset_confirm", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted(menu_text(UI_MENU_RESET_CONFIRM));
  const char *no = menu_text(UI_MENU_RESET_NO), *yes = menu_text(UI_MENU_RESET_YES);
  // Both buttons get the width of the longer text plus four paddings, so they match in every
  // language.
  const float tw = ImGui::CalcTextSize(no).x > ImGui::CalcTextSize(yes).x ? ImGui::CalcTextSize(no).x
                                                                         : ImGui::CalcTextSize(yes).x;
  const float bw = tw + 4 * ImGui::GetStyle().FramePadding.x;
  // The focus starts on the No button, so confirming straight away keeps the settings.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  bool close = ImGui::Button(no, ImVec2(bw, 0));
  ImGui::SameLine();
  if (ImGui::Button(yes, ImVec2(bw, 0))) {
    tabs_reset_all();
    close = true;
  }
  // Escape and the right face button close the popup as No does, without a reset.
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false))
    close = true;
  if (close) {
    ImGui::CloseCurrentPopup();
    // Closing the popup would otherwise leave keyboard and pad users without their place, so the
    // focus returns to the reset row.
    opt_focus_key("##reset");
  }
  ImGui::EndPopup();
}

}  // namespace

// The next draw of the page asks for the validation layer again.
void tabs_forget_layer(void) { g_layer = -1; }

void page_advanced(float) {
  opt_text(UI_MENU_ADV_WARNING, true);
  opt_group(UI_MENU_GROUP_SCHED);
  const UiTextId pre[3] = {UI_MENU_PREEMPT_OFF, UI_MENU_PREEMPT_ON, UI_MENU_PREEMPT_INHERIT};
  opt_choice("KZV_ASYNC_PREEMPT", UI_MENU_ASYNC_PREEMPT, pre, 3, UI_MENU_ASYNC_PREEMPT_DESC, nullptr);
  opt_toggle("KZV_REPLAY_ASYNC", LD(UI_MENU_REPLAY_ASYNC), false);
  opt_toggle("KZV_FREE_CORES", LD(UI_MENU_FREE_CORES), false);
  opt_toggle("KZV_TIMER_1MS", LD(UI_MENU_TIMER_1MS), false);
  opt_group(UI_MENU_GROUP_SHADERS);
  const UiTextId wait[2] = {UI_MENU_PIPE_WAIT_DEFAULT, UI_MENU_PIPE_WAIT_DRAW};
  opt_choice("KZV_PIPE_WAIT", UI_MENU_PIPE_WAIT, wait, 2, UI_MENU_PIPE_WAIT_DESC, nullptr);
  const UiTextId skip[3] = {UI_MENU_PIPE_SKIP_STRICT, UI_MENU_PIPE_SKIP_ANY, UI_MENU_PIPE_SKIP_FULLSCREEN};
  opt_choice("KZV_PIPE_SKIP", UI_MENU_PIPE_SKIP, skip, 3, UI_MENU_PIPE_SKIP_DESC, nullptr);
  opt_toggle("KZV_PIPE_PREBUILD", LD(UI_MENU_PIPE_PREBUILD), false);
  opt_toggle("KZV_GPL", LD(UI_MENU_GPL), false);
  opt_group(UI_MENU_GROUP_TEXMEM);
  const UiTextId astc[4] = {UI_MENU_ASTC_AUTO, UI_MENU_ASTC_GPU, UI_MENU_ASTC_NATIVE, UI_MENU_ASTC_CPU};
  opt_choice("KZV_ASTC", UI_MENU_ASTC, astc, 4, UI_MENU_ASTC_DESC, nullptr);
  const UiTextId mem[4] = {UI_MENU_MEMORY_AUTO, UI_MENU_MEMORY_IMPORT, UI_MENU_MEMORY_MIRROR, UI_MENU_MEMORY_VERIFY};
  opt_choice("KZV_MEMORY", UI_MENU_MEMORY, mem, 4, UI_MENU_MEMORY_DESC, nullptr);
  opt_toggle("KZV_TEX_ALIAS", LD(UI_MENU_TEX_ALIAS), false);
  opt_group(UI_MENU_GROUP_FIXES);
  opt_toggle("KZV_FIX_C0", LD(UI_MENU_FIX_C0), false);
  opt_toggle("KZV_FIX_ZERO", LD(UI_MENU_FIX_ZERO), false);
  opt_toggle("KZV_BIND_SKIP", LD(UI_MENU_BIND_SKIP), false);
  opt_toggle("KZV_SHADER_MEMO", LD(UI_MENU_SHADER_MEMO), false);
  opt_toggle("KZV_PIPE_MEMO", LD(UI_MENU_PIPE_MEMO), false);
  opt_toggle("KZV_TEX_MEMO", LD(UI_MENU_TEX_MEMO), false);
  opt_toggle("KZV_DESC_TEMPLATE", LD(UI_MENU_DESC_TEMPLATE), false);
  opt_toggle("KZV_PUSH_SKIP", LD(UI_MENU_PUSH_SKIP), false);
  opt_slider("KZV_SPLIT_DRAWS", UI_MENU_SPLIT_DRAWS, 0, 1000, UI_MENU_SPLIT_DRAWS_DESC, 8, "%.0f");
  opt_group(UI_MENU_GROUP_VULKAN);
  if (g_layer < 0) g_layer = tabs_world().validation_layer() ? 1 : 0;
  // Without the layer the row is disabled only while the setting is off; a setting already on can
  // still be switched off.
  if (!g_layer && !cfg_bool("KZV_VK_VALIDATION")) opt_disable_next(UI_MENU_VK_VALIDATION_MISSING);
  opt_toggle("KZV_VK_VALIDATION", LD(UI_MENU_VK_VALIDATION), false);
  const UiTextId dyn[3] = {UI_MENU_AUTO, UI_MENU_OFF, UI_MENU_ON};
  opt_choice("KZV_VK_DYN_VERTEX", UI_MENU_VK_DYN_VERTEX, dyn, 3, UI_MENU_VK_DYN_VERTEX_DESC, nullptr);
  opt_toggle("KZV_VK_SUBGROUP_PIN", LD(UI_MENU_VK_SUBGROUP_PIN), false);
  opt_group(UI_MENU_GROUP_DIAG);
  const ListItem trace[2] = {{"", UI_MENU_OFF, nullptr}, {"perf", UI_MENU_ON, nullptr}};
  // The shown entry is passed explicitly: a stored value other than "perf" matches neither item,
  // yet still has to show as on.
  row_list("KZV_TRACE", LD(UI_MENU_TRACE), trace, 2, cfg_value("KZV_TRACE")[0] ? 1 : 0);
  opt_toggle("KZV_FLIGHT", LD(UI_MENU_FLIGHT), false);
  opt_slider("KZV_FLIGHT_SPIKE_MS", UI_MENU_FLIGHT_SPIKE_MS, 20, 1000, UI_MENU_FLIGHT_SPIKE_MS_DESC, 10, "%.0f");
  static char rec_path[3104];
  char folder[3072];
  if (!sysinfo_log_folder(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  // The longest folder text has 3071 characters; with the 17 of "/input-record.txt" and the
  // terminator that makes 3089, which fits the 3104 bytes.
  snprintf(rec_path, sizeof rec_path, "%s/input-record.txt", folder);
  const ListItem rec[2] = {{"", UI_MENU_OFF, nullptr}, {rec_path, UI_MENU_ON, nullptr}};
  // A path recorded under another folder differs from rec_path but still counts as on, since only
  // emptiness is tested.
  row_list("KZV_INPUT_RECORD", LD(UI_MENU_INPUT_RECORD), rec, 2, cfg_value("KZV_INPUT_RECORD")[0] ? 1 : 0);

  if (opt_button("##open_log", LD(UI_MENU_OPEN_LOG), note_text(g_open_note))) {
    // The folder is asked for again because the buffer may hold the "." fallback, which must not
    // be opened in its place. Success leaves no note.
    if (!sysinfo_log_folder(folder, sizeof folder) || !plat_open_folder(folder))
      show(g_open_note, UI_MENU_ACTION_FAILED);
  }
  if (opt_button("##copy_info", LD(UI_MENU_COPY_INFO), note_text(g_copy_note))) {
    static char info[16384];
    sysinfo_text(info, sizeof info);
    show(g_copy_note, plat_clipboard_set(info) ? UI_MENU_COPY_INFO_DONE : UI_MENU_ACTION_FAILED);
  }
  if (opt_button("##reset", LD(UI_MENU_RESET), nullptr)) ImGui::OpenPopup("##reset_confirm");
  // Runs after the button, so a popup opened just now sets g_modal in this same frame.
  reset_popup();
}
