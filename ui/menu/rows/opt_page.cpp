// A page of option rows: a scrolling column of rows and the description box beside it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/menu/rows/option_rows_int.h"

// Frames a page of rows between opt_begin and opt_end and shows one description beside it.
// opt_begin resets the per-page state in g_opt and opens the scrolling child, the rows in between
// leave their descriptions there, and opt_end closes the child and picks the text. Focus requests
// and reserved margins must be set before opt_begin to count for that page, and the margins stay
// until they are set again.
void opt_reserve_right(float w) { g_opt.right = w; }
void opt_reserve_bottom(float h) { g_opt.bottom = h; }
void opt_focus_first(void) { g_opt.focus_req = true; }
void opt_focus_key(const char *key) { snprintf(g_opt.focus_key, sizeof g_opt.focus_key, "%s", key ? key : ""); }
void opt_test_scroll(float f) { g_opt.test_scroll = f; }

void opt_disable_next(UiTextId note) {
  g_opt.disable_next = true;
  g_opt.disable_note = note;
}

void opt_begin(const char *id, float scale) {
  g_opt.scale = scale;
  // The request is handed over and cleared, so it holds for one page. A pending navigation move is
  // cancelled, as it could take the focus elsewhere.
  g_opt.take_first = g_opt.focus_req;
  g_opt.focus_req = false;
  if (g_opt.take_first) ImGui::NavMoveRequestCancel();
  g_opt.first[0] = g_opt.focus[0] = g_opt.hover[0] = 0;
  g_opt.first_done = false;
  g_opt.any_focus = false;
  g_opt.disable_next = false;
  for (OptIcon &i : g_opt.icon) i = {};
  ImGui::PushID(id);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::BeginChild("##rows", ImVec2(0.58f * (avail.x - g_opt.right), avail.y - g_opt.bottom), 0,
                    ImGuiWindowFlags_NavFlattened);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5 * scale));
}

void opt_end(void) {
  const float s = g_opt.scale;
  ImGui::PopStyleVar();
  // Has to run before EndChild, while the rows' child is still the current window. A negative
  // value leaves the scrolling alone.
  if (g_opt.test_scroll >= 0) ImGui::SetScrollY(g_opt.test_scroll * ImGui::GetScrollMaxY());
  if (!g_opt.any_focus) g_opt.held = false;
  ImGui::EndChild();
  // Hover wins over focus. With neither, the last text stays, and the first row's text is used
  // just when nothing has been shown yet.
  if (g_opt.hover[0])
    snprintf(g_opt.shown, sizeof g_opt.shown, "%s", g_opt.hover);
  else if (g_opt.focus[0])
    snprintf(g_opt.shown, sizeof g_opt.shown, "%s", g_opt.focus);
  else if (!g_opt.shown[0])
    snprintf(g_opt.shown, sizeof g_opt.shown, "%s", g_opt.first);

  const OptLook &L = *g_look;
  const float gap = 24 * s;
  // After EndChild the last item is the child itself, so this is the rectangle of the rows'
  // column.
  const ImVec2 rows_min = ImGui::GetItemRectMin(), rows_max = ImGui::GetItemRectMax();
  ImGui::SameLine(0, 0);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float line_x = std::floor(rows_max.x + gap / 2) + 0.5f;
  const float bottom = at.y + avail.y - g_opt.bottom;
  dl->AddLine(ImVec2(line_x, rows_min.y), ImVec2(line_x, bottom), L.divider, 1.0f);
  const float bx0 = rows_max.x + gap, bx1 = at.x + avail.x - g_opt.right;
  const float bh = std::min(260 * s, avail.y - g_opt.bottom);
  if (L.desc_fill) {
    dl->AddRectFilled(ImVec2(bx0, at.y), ImVec2(bx1, at.y + bh), L.desc_fill, 10 * s);
    dl->AddRect(ImVec2(bx0, at.y), ImVec2(bx1, at.y + bh), L.divider, 10 * s, 0, 1.0f);
  }
  ImGui::SetCursorScreenPos(ImVec2(bx0, at.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14 * s, 6 * s));
  // At least 1, because Dear ImGui reads a size of 0 or less as relative to the space left.
  ImGui::BeginChild("##desc", ImVec2(std::max(1.0f, bx1 - bx0), std::max(1.0f, avail.y - g_opt.bottom)),
                    ImGuiChildFlags_AlwaysUseWindowPadding, ImGuiWindowFlags_NoNav);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(g_opt.shown);
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopID();
}
