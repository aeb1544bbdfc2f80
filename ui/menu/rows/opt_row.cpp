// One option row: its lock, focus, input and frame, shared by the toggle, choice, slider and
// button rows.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "ui/menu/rows/option_rows_int.h"
#include "ui/text/ui_text.h"

namespace {

// Lays each row out as one full-width invisible button, paints everything over it and boils mouse,
// keyboard and pad input down to one code: 0 for nothing, -1 or +1 for a step, 2 for an
// activation. Requests left in g_opt by the page, such as a lock or a wanted focus, are used up by
// the row they reach. In return the row leaves its description, its focus and the held state
// there. The setting itself is not changed here; the caller acts on the code. A locked row can
// still be focused and describe itself, but returns 0.
const ImGuiKey kSideKeys[4] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_GamepadDpadLeft,
                               ImGuiKey_GamepadDpadRight};

// Takes the focus when the page or a key asked for it.
void take_focus_if_asked(const char *key, ImGuiID id) {
  const bool by_key = g_opt.focus_key[0] && strcmp(g_opt.focus_key, key) == 0;
  if (!by_key && !g_opt.take_first) return;
  ImGuiContext &g = *GImGui;
  ImGuiWindow *win = ImGui::GetCurrentWindow();
  ImGui::SetFocusID(id, win);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  // The page's first row scrolls to the very top, so whatever is drawn above it shows too; a row
  // found by key scrolls just far enough to be visible.
  if (g_opt.take_first)
    ImGui::SetScrollY(0);
  else
    ImGui::ScrollToRectEx(win, g.LastItemData.Rect, ImGuiScrollFlags_KeepVisibleEdgeY);
  g_opt.take_first = false;
  if (by_key) g_opt.focus_key[0] = 0;
}

// x0 is the left edge and x1 the right for both directions. Each branch lists its corners
// clockwise on screen, the winding Dear ImGui's anti-aliased fill expects.
void triangle(ImDrawList *dl, float x0, float x1, float cy, float half, bool right, ImU32 col) {
  if (right)
    dl->AddTriangleFilled(ImVec2(x0, cy - half), ImVec2(x1, cy), ImVec2(x0, cy + half), col);
  else
    dl->AddTriangleFilled(ImVec2(x1, cy - half), ImVec2(x1, cy + half), ImVec2(x0, cy), col);
}

}  // namespace

int opt_row(const char *key, UiTextId label, UiTextId desc, const RowView &v) {
  ImGuiContext &g = *GImGui;
  const OptLook &L = *g_look;
  const float s = g_opt.scale, F = ImGui::GetFontSize();

  const char *lock_note = nullptr;
  bool locked = false;
  // The flag is cleared as it is read, so it locks a single row. The page's lock goes first: the
  // environment is not asked and the page's note is the one shown.
  if (g_opt.disable_next) {
    lock_note = menu_text(g_opt.disable_note);
    g_opt.disable_next = false;
    locked = true;
  } else {
    locked = cfg_from_env(key) != 0;
  }
  const CfgMeta *meta = cfg_meta(key);

  const float h = std::floor(2.2f * F), w = ImGui::GetContentRegionAvail().x;
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::PushID(key);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0);
  const bool pressed = ImGui::InvisibleButton("##row", ImVec2(w, h));
  ImGui::PopStyleColor();
  const ImGuiID id = ImGui::GetItemID();
  // Has to follow the button directly, since the scroll uses the last item's rectangle, and come
  // before NavId is read below, so the row already counts as focused in this frame.
  take_focus_if_asked(key, id);
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = g.NavId == id && !g.NavDisableHighlight;
  ImGui::PopID();

  // Geometry of the value and its arrows.
  const float pad = 16 * s, y0 = p0.y + 0.25f * F, xr = p0.x + w - pad;
  const float aw = 0.42f * F, gap = 0.55f * F;
  const bool arrows = v.arrows && v.value && *v.value;
  const float vw = v.value ? ImGui::CalcTextSize(v.value).x : 0;
  // Placed from right to left. With F = 20, xr = 584 and a value 50 wide, the right arrow starts
  // at 575.6, the value spans 514.6 to 564.6 and the left arrow 495.2 to 503.6.
  const float ra0 = xr - aw, vx1 = arrows ? ra0 - gap : xr, vx0 = vx1 - vw;
  const float la1 = vx0 - gap, la0 = la1 - aw;

  int r = 0;
  if (!locked) {
    if (pressed) {
      r = 2;
      // Keyboard or pad activation sets pressed as well, so the mouse position counts just for a
      // real click. Each arrow's hit zone is a gap wider on both sides; a click elsewhere on the
      // row stays 2.
      if (arrows && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && hovered) {
        const float mx = ImGui::GetIO().MousePos.x;
        if (mx >= la0 - gap && mx <= la1 + gap)
          r = -1;
        else if (mx >= ra0 - gap && mx <= xr + gap)
          r = 1;
      }
    }
    if (focused) {
      bool held = false;
      for (ImGuiKey k : kSideKeys) {
        // Owning the side keys keeps Dear ImGui's navigation from moving the focus with them, so
        // they step the value instead.
        ImGui::SetKeyOwner(k, id);
        if (ImGui::GetKeyData(k)->DownDuration > 1.0f) held = true;
      }
      g_opt.held = held;
      if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow, id, ImGuiInputFlags_Repeat) ||
          ImGui::IsKeyPressed(ImGuiKey_GamepadDpadLeft, id, ImGuiInputFlags_Repeat))
        r = -1;
      // Tested last, so right wins when both directions arrive in one frame.
      if (ImGui::IsKeyPressed(ImGuiKey_RightArrow, id, ImGuiInputFlags_Repeat) ||
          ImGui::IsKeyPressed(ImGuiKey_GamepadDpadRight, id, ImGuiInputFlags_Repeat))
        r = 1;
    }
  }
  if (focused) g_opt.any_focus = true;

  // Descriptions.
  const bool hot = focused || hovered;
  const bool first = !g_opt.first_done;
  if (focused || hovered || first) {
    char d[OPT_DESC_BYTES];
    opt_row_desc(d, sizeof d, menu_text(desc), lock_note, key);
    if (focused) memcpy(g_opt.focus, d, sizeof d);
    if (hovered) memcpy(g_opt.hover, d, sizeof d);
    if (first) memcpy(g_opt.first, d, sizeof d);
  }
  g_opt.first_done = true;

  // Frame.
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + w, p0.y + h);
  const float rad = L.radius * s;
  if (!L.underline || hot) {
    dl->AddRectFilled(p0, p1, hot ? L.fill_hot : L.fill, rad);
    if (hot)
      dl->AddRect(p0, p1, locked ? L.select_off : L.select, rad, 0, L.underline ? 2.5f : 2.0f);
    else
      dl->AddRect(p0, p1, locked ? L.border_off : L.border, rad, 0, 1.0f);
  } else {
    dl->AddLine(ImVec2(p0.x + pad / 2, p1.y - 0.5f), ImVec2(p1.x - pad / 2, p1.y - 0.5f), L.border,
                1.0f);
  }

  // Value and arrows.
  if (v.value && *v.value) {
    const ImU32 vc = locked ? L.off : v.is_default ? L.value_default : L.value;
    dl->AddText(ImVec2(vx0, y0), vc, v.value);
    if (arrows) {
      const ImU32 ac = locked ? L.off : hot ? L.select : L.arrow;
      const float cy = y0 + 0.52f * F, half = 0.75f * aw;
      triangle(dl, ra0, xr, cy, half, true, ac);
      triangle(dl, la0, la1, cy, half, false, ac);
    }
  }
  const float left_end = arrows ? la0 : (v.value && *v.value ? vx0 : xr);

  // The note under the value: the view's own, else the default mark.
  const char *note = v.note;
  ImU32 note_col = L.note;
  // A note from the view, even an empty one, suppresses the default mark.
  if (!note && v.is_default && v.value && *v.value) {
    note = menu_text(UI_MENU_DEFAULT_MARK);
    note_col = L.dim;
  }
  ImFont *font = ImGui::GetFont();
  const float small = 0.72f * F;
  if (note && *note) {
    const float nw = font->CalcTextSizeA(small, FLT_MAX, 0, note).x;
    dl->AddText(font, small, ImVec2(xr - nw, p0.y + 1.3f * F), note_col, note);
  }

  // Label, clipped before the value.
  const ImVec4 clip(p0.x + pad, p0.y, left_end - 0.6f * F, p1.y);
  dl->AddText(font, F, ImVec2(p0.x + pad, y0), locked ? L.off : L.label, menu_text(label), nullptr,
              0, &clip);

  // Second line: why the row is locked, or that it applies after a restart.
  const char *second = lock_note;
  char envline[160];
  // Locked without a page note means the environment set the value. The restart hint is left to
  // unlocked rows.
  if (!second && locked) {
    snprintf(envline, sizeof envline, "%s %s", menu_text(UI_MENU_SET_BY_ENV), key);
    second = envline;
  } else if (!second && meta && !meta->live) {
    second = menu_text(UI_MENU_AFTER_RESTART);
  }
  if (second) {
    const ImVec4 clip2(p0.x + pad, p0.y, left_end - 0.6f * F, p1.y);
    dl->AddText(font, small, ImVec2(p0.x + pad, p0.y + 1.3f * F), locked ? L.note_off : L.dim,
                second, nullptr, 0, &clip2);
  }
  return r;
}
