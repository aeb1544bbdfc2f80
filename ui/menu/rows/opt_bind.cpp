// The binding header and binding rows: a label and three cells (two keys, one pad button).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/menu/rows/option_rows_int.h"
#include "ui/menu/rows/pad_icons.h"
#include "ui/text/ui_text.h"

namespace {

// Draws the key-binding table and reports what the user did to a cell. The header and the rows
// take their geometry from columns, which keeps them aligned. opt_bind_icon must come before the
// row it is meant for, since opt_bind_row clears the icons at its end. The row also leaves its
// description and focus state in g_opt, where opt_end picks them up for the description box.
struct Columns {
  float label, gap, cell;
  float x(int i) const { return label + gap + (float)i * (cell + gap); }
};

// Three gaps and three cells fill what the label leaves. For 1000 pixels at scale 1 the label
// takes 340, the gap 8 and a cell 212, so the cells start at 348, 568 and 788.
Columns columns(void) {
  const float avail = ImGui::GetContentRegionAvail().x;
  Columns c;
  c.label = std::floor(0.34f * avail);
  c.gap = std::floor(8 * g_opt.scale);
  c.cell = std::floor((avail - c.label - 3 * c.gap) / 3);
  return c;
}

}  // namespace

void fit_text(ImDrawList *dl, float x0, float x1, float y, float h, uint32_t col, const char *t,
              bool centred) {
  ImFont *font = ImGui::GetFont();
  const float F = ImGui::GetFontSize();
  float size = F;
  float w = font->CalcTextSizeA(size, FLT_MAX, 0, t).x;
  const float room = x1 - x0;
  if (w > room && w > 0) {
    // Shrinks in proportion, but not below 0.65 of the font size. At size 20 in a room of 100, a
    // width of 125 gives 16, and a width of 200 stops at 13.
    size = std::max(0.65f * F, F * room / w);
    w = font->CalcTextSizeA(size, FLT_MAX, 0, t).x;
  }
  // Text that is still too wide starts at the left edge, so the clip cuts its end and not its
  // beginning.
  const float x = (centred && w <= room) ? x0 + (room - w) / 2 : x0;
  const ImVec4 clip(x0, y, x1, y + h);
  dl->AddText(font, size, ImVec2(x, y + (h - size) / 2), col, t, nullptr, 0, &clip);
}

void opt_bind_icon(int cell, int pad, int kind) {
  if (cell < 0 || cell > 2) return;
  g_opt.icon[cell] = {pad, kind};
}

void opt_bind_header(UiTextId c0, UiTextId c1, UiTextId c2) {
  const Columns c = columns();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float size = 0.8f * ImGui::GetFontSize();
  ImFont *font = ImGui::GetFont();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const UiTextId ids[3] = {c0, c1, c2};
  for (int i = 0; i < 3; i++) {
    const char *t = menu_text(ids[i]);
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0, t).x;
    dl->AddText(font, size, ImVec2(p.x + c.x(i) + (c.cell - w) / 2, p.y), g_look->dim, t);
  }
  // Draw-list text does not move the layout cursor, so the height is reserved here.
  ImGui::Dummy(ImVec2(1, 1.2f * size));
}

// Returns -1 for nothing, 0 to 2 for a pressed cell, and 10 to 12 for a cell to be cleared. A null
// enabled array turns all cells off, and missing texts show as a dash.
int opt_bind_row(const char *key, const char *label, UiTextId desc, const char *const *cells,
                 const bool *enabled, const char *note) {
  ImGuiContext &g = *GImGui;
  const OptLook &L = *g_look;
  const float s = g_opt.scale, F = ImGui::GetFontSize();
  const Columns c = columns();
  const float h = std::floor(1.9f * F);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  fit_text(dl, p0.x + 16 * s, p0.x + c.x(0) - 0.3f * F, p0.y, h, L.label, label, false);

  int result = -1;
  bool any_focus = false, any_hover = false;
  char focus_name[OPT_KEY_BYTES + 8];
  ImGui::PushID(key);
  for (int i = 0; i < 3; i++) {
    const char *t = cells && cells[i] && *cells[i] ? cells[i] : "-";
    const ImVec2 a(p0.x + c.x(i), p0.y), b(a.x + c.cell, a.y + h);
    if (!enabled || !enabled[i]) {
      dl->AddRect(a, b, L.cell_off, 8 * s, 0, 1.0f);
      fit_text(dl, a.x + 6 * s, b.x - 6 * s, a.y, h, L.off, t, true);
      continue;
    }
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(i);
    // Hides Dear ImGui's own focus frame, because the cell draws its outline below.
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0);
    const bool pressed = ImGui::InvisibleButton("##cell", ImVec2(c.cell, h));
    ImGui::PopStyleColor();
    const ImGuiID id = ImGui::GetItemID();
    snprintf(focus_name, sizeof focus_name, "%s#%d", key, i);
    const bool by_key = g_opt.focus_key[0] && strcmp(g_opt.focus_key, focus_name) == 0;
    // Focus goes to the cell named by key and index, such as "JUMP#1", or to the first enabled
    // cell when the page asked for it. Both requests are dropped once served, or they would pull
    // the focus back every frame.
    if (by_key || g_opt.take_first) {
      ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
      g.NavDisableHighlight = false;
      g.NavDisableMouseHover = true;
      if (g_opt.take_first)
        ImGui::SetScrollY(0);
      else
        ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), g.LastItemData.Rect,
                              ImGuiScrollFlags_KeepVisibleEdgeY);
      g_opt.take_first = false;
      if (by_key) g_opt.focus_key[0] = 0;
    }
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = g.NavId == id && !g.NavDisableHighlight;
    ImGui::PopID();
    if (pressed) result = i;
    if (focused) {
      any_focus = true;
      // Without key repeat, holding the key clears once. This result replaces a press from the
      // same frame.
      if (ImGui::IsKeyPressed(ImGuiKey_Delete, false) || ImGui::IsKeyPressed(ImGuiKey_Backspace, false) ||
          ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false))
        result = i + 10;
    }
    if (hovered) any_hover = true;
    const bool hot = hovered || focused;
    dl->AddRectFilled(a, b, hot ? L.fill_hot : L.fill, 8 * s);
    dl->AddRect(a, b, hot ? L.select : L.border, 8 * s, 0, hot ? 2.0f : 1.0f);
    const OptIcon ic = g_opt.icon[i];
    const bool drew = ic.pad && pad_icon_draw(dl, ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), 0.8f * h,
                                             ic.pad, ic.kind);
    // The text is the fallback when no icon is set or the icon could not be drawn.
    if (!drew) fit_text(dl, a.x + 6 * s, b.x - 6 * s, a.y, h, L.value, t, true);
  }
  ImGui::PopID();
  if (any_focus) g_opt.any_focus = true;

  // Descriptions: the row's text, the environment note, and the caller's note.
  char env_key[OPT_KEY_BYTES + 8];
  snprintf(env_key, sizeof env_key, "KZV_%s", key);
  const bool first = !g_opt.first_done;
  g_opt.first_done = true;
  if (any_focus || any_hover || first) {
    char d[OPT_DESC_BYTES];
    if (cfg_from_env(env_key))
      snprintf(d, sizeof d, "%s\n\n%s %s", menu_text(desc), menu_text(UI_MENU_SET_BY_ENV), env_key);
    else
      snprintf(d, sizeof d, "%s", menu_text(desc));
    if (any_focus) memcpy(g_opt.focus, d, sizeof d);
    if (any_hover) memcpy(g_opt.hover, d, sizeof d);
    if (first) memcpy(g_opt.first, d, sizeof d);
    if (note && *note) {
      // Hover comes before focus, the same order in which opt_end chooses. The copies above must
      // be done first, as the note is appended to them.
      char *into = any_hover ? g_opt.hover : any_focus ? g_opt.focus : nullptr;
      if (into) {
        const size_t len = strlen(into);
        snprintf(into + len, OPT_DESC_BYTES - len, "\n\n%s", note);
      }
    }
  }
  // The enabled cells moved the cursor and the disabled ones did not, so the row goes back to its
  // start and reserves its full size once.
  ImGui::SetCursorScreenPos(p0);
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, h));
  for (OptIcon &i : g_opt.icon) i = {};
  return result;
}
