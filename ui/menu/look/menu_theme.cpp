// Theme colours, the theme tests and the Dear ImGui style built from them.
#include <cstring>

#include "core/base/cfg.h"
#include "ui/text/ui_text.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/look/menu_look.h"

// All zero, which is fully transparent, until menu_look_style first runs.
ImU32 kBackdrop, kPanel, kHeader, kSidebar, kDivider, kText, kTextSoft, kTextDim, kTextOff, kAccent, kAccentSoft,
    kAccentText, kRowSel, kRowHover, kWarn, kHelp, kButtonHover, kButtonActive, kScroll;

namespace {

struct ThemeRow {
  ImU32 *colour;
  ImU32 dark, light;
};

// Each row gives the dark value, then the light one. The bytes run alpha, blue, green, red, so the
// dark accent 0xFF3024E8 is red E8, green 24, blue 30.
const ThemeRow kThemeRows[] = {
    {&kBackdrop, 0xAF000000, 0x96000000},     {&kPanel, 0xFF1C1818, 0xFFF2F0F0},
    {&kHeader, 0xFF262020, 0xFFFBFAFA},       {&kSidebar, 0xFF151111, 0xFFE8E4E4},
    {&kDivider, 0xFF403838, 0xFFD4CECE},      {&kText, 0xFFF0ECEC, 0xFF2C2626},
    {&kTextSoft, 0xFFC0B6B6, 0xFF605858},     {&kTextDim, 0xFF8C8080, 0xFF928A8A},
    {&kTextOff, 0xFF605656, 0xFFB6B0B0},      {&kAccent, 0xFF3024E8, 0xFFD6B000},
    {&kAccentSoft, 0x503024E8, 0x46D6B000},   {&kAccentText, 0xFF625CFF, 0xFFA88000},
    {&kRowSel, 0xFF342C2C, 0xFFFFFFFF},       {&kRowHover, 0xC82F2828, 0x96FFFFFF},
    {&kWarn, 0xFF409CFF, 0xFF145CCE},         {&kHelp, 0xFF241E1E, 0xFFFBFAFA},
    {&kButtonHover, 0xFF282246, 0xFFFCF7E6},  {&kButtonActive, 0xFF261E68, 0xFFF7EDC7},
    {&kScroll, 0xFF5A4E4E, 0xFFBFB8B8},
};

// Turns a null setting into a string, because the theme tests hand the result straight to strcmp.
const char *theme(void) {
  const char *v = cfg_value("KZV_MENU_THEME");
  return v ? v : "";
}

ImVec4 col(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

// Heights under 720 count as 720, so the scale does not drop below about 0.67; 1080 gives 1 and
// 2160 gives 2.
float menu_look_scale(u32 h) { return (float)(h > 720 ? h : 720) / 1080.0f; }

// Any value other than "light" counts as dark, an unknown word included.
int menu_theme_dark(void) { return strcmp(theme(), "light") != 0; }

int menu_theme_forgehall(void) { return strcmp(theme(), "forgehall") == 0; }

void menu_look_style(ImGuiStyle &s) {
  const int dark = menu_theme_dark();
  // The globals must be filled first: the col() calls further down read them, not the table.
  for (const ThemeRow &r : kThemeRows) *r.colour = dark ? r.dark : r.light;
  opt_menu_look_refresh();

  // Starting from a fresh style drops whatever an earlier call or a scaling of s left behind, so
  // sizes do not build up over repeated calls.
  s = ImGuiStyle();
  // Fills the whole colour table, so entries not set below keep Dear ImGui's stock dark or light
  // colour.
  if (dark)
    ImGui::StyleColorsDark(&s);
  else
    ImGui::StyleColorsLight(&s);
  s.WindowPadding = ImVec2(28, 22);
  s.WindowRounding = 18;
  s.WindowBorderSize = 0;
  s.ChildRounding = 10;
  s.PopupRounding = 14;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(18, 9);
  s.FrameRounding = 20;
  s.FrameBorderSize = 1;
  s.ItemSpacing = ImVec2(14, 12);
  s.ScrollbarSize = 14;
  s.ScrollbarRounding = 7;
  s.GrabRounding = 8;
  s.TabRounding = 8;

  ImVec4 *c = s.Colors;
  c[ImGuiCol_Text] = col(kText);
  c[ImGuiCol_TextDisabled] = col(kTextDim);
  c[ImGuiCol_WindowBg] = col(kPanel);
  // Fully transparent, so child areas show the window's panel colour.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = col(kHeader);
  c[ImGuiCol_Border] = col(kDivider);
  c[ImGuiCol_FrameBg] = col(kRowSel);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = col(kScroll);
  c[ImGuiCol_ScrollbarGrabHovered] = col(kTextDim);
  c[ImGuiCol_ScrollbarGrabActive] = col(kAccent);
  c[ImGuiCol_Button] = col(kRowSel);
  c[ImGuiCol_ButtonHovered] = col(kButtonHover);
  c[ImGuiCol_ButtonActive] = col(kButtonActive);
  c[ImGuiCol_Separator] = col(kDivider);
  c[ImGuiCol_TabHovered] = col(kRowHover);
  c[ImGuiCol_Tab] = col(kSidebar);
  c[ImGuiCol_TabActive] = col(kRowSel);
  // This Dear ImGui has no colour of its own for the selected tab's overline: the menu draws it
  // in kAccent (menu_tab_overline).
  c[ImGuiCol_NavHighlight] = col(kAccent);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.3f);
}

void chequer_band(ImDrawList *dl, float x0, float x1, float y, float cell, float edge, bool red_below) {
  // Written as negated comparisons so that NaN is turned away too; a zero cell would otherwise be
  // divided by below.
  if (!dl || !(cell > 0) || !(x1 > x0)) return;
  const float span = x1 - x0;
  // Only whole squares are drawn, and the remainder is split between both ends: a span of 100 with
  // cell 16 gives 6 squares, starting 2 in from x0.
  const int n = (int)(span / cell);
  const float xs = x0 + (span - (float)n * cell) / 2;
  const ImU32 light = 0xFFF2EEEE, dark = 0xFF121010;
  for (int i = 0; i < n; i++) {
    const float x = xs + (float)i * cell;
    const bool even = (i % 2) == 0;
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + cell, y + cell), even ? light : dark);
    // The second row swaps the two colours, which makes the chequer.
    dl->AddRectFilled(ImVec2(x, y + cell), ImVec2(x + cell, y + 2 * cell), even ? dark : light);
  }
  // The squares fill y to y + 2 * cell, so the strip starts at their lower edge or ends at their
  // upper one. It is as wide as the squares, not as the full span.
  const float ey = red_below ? y + 2 * cell : y - edge;
  if (n > 0 && edge > 0) dl->AddRectFilled(ImVec2(xs, ey), ImVec2(xs + (float)n * cell, ey + edge), kAccent);
}
