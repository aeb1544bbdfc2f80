// The launcher's palette, style and row colours, and the easing of its intro and fades.
#include "ui/launcher/launcher_look.h"

#include <cmath>

#include "platform/platform.h"
#include "ui/launcher/launcher_look_int.h"
#include "ui/menu/look/menu_look.h"

// Holds the launcher's colours and turns them into a Dear ImGui style and option row colours. The
// menu theme picks one of two constant palettes, which is copied into the shared globals before
// the style is built from it. The animation helpers are separate: they turn the time since a start
// into an eased 0 to 1 value and apply it to vertices or a covering rectangle.
LookPalette g_look_pal;
OptLook launcher_look_rows;

namespace {

double (*test_clock)(void);

constexpr ImU32 rgb(unsigned v, unsigned a = 255) {
  return IM_COL32((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, a);
}

// Filled by position in the order of LookPalette's fields: a field added in the middle must be
// added at the same place in both palettes, or the later colours shift.
constexpr LookPalette kDark = {
    rgb(0x0E0E11), rgb(0x16161A), rgb(0x26262D), rgb(0x38282E), rgb(0x4A2C34), rgb(0xC81C28),
    rgb(0xE22C38), rgb(0xAA1620), rgb(0xEEEEF2), rgb(0xBABAC4), rgb(0x9696A2), rgb(0x565660),
    rgb(0xFFFFFF, 235), rgb(0xFFFFFF, 9), rgb(0xFFFFFF, 24), rgb(0xFFFFFF, 24), rgb(0x5BC98A), rgb(0xECA046),
    rgb(0xF47064), rgb(0x0C0B0D), rgb(0x1E161A), rgb(0x3A1E24), true};
constexpr LookPalette kLight = {
    rgb(0xE8E8EC), rgb(0xF4F4F6), rgb(0xFFFFFF), rgb(0xE6F7FC), rgb(0xC7EDF7), rgb(0x0080A8),
    rgb(0x0092BC), rgb(0x006E92), rgb(0x26262C), rgb(0x585860), rgb(0x686870), rgb(0xB0B0B6),
    rgb(0x00B0D6), rgb(0x000000, 8), rgb(0x000000, 16), rgb(0x000000, 28), rgb(0x1E9650), rgb(0xC46E14),
    rgb(0xC83C32), rgb(0xD6D6DC), rgb(0xECECF0), rgb(0xFAFAFC), false};

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }
// Replaces the alpha rather than scaling it; a must lie in 0 to 255, since higher bits are shifted
// out.
ImU32 with_alpha(ImU32 c, unsigned a) { return (c & ~IM_COL32_A_MASK) | ((ImU32)a << IM_COL32_A_SHIFT); }

}  // namespace

void launcher_test_clock(double (*now)(void)) { test_clock = now; }

double launcher_now(void) { return test_clock ? test_clock() : (double)plat_now_ns() / 1e9; }

void launcher_look_palette(bool dark) {
  g_look_pal = dark ? kDark : kLight;
  const LookPalette &p = g_look_pal;
  OptLook &r = launcher_look_rows;
  r.select = p.focus;
  // The same focus colour at alpha 110 of 255.
  r.select_off = with_alpha(p.focus, 110);
  r.divider = p.line;
  r.dim = r.arrow = p.dim;
  r.off = p.off;
  r.label = r.value = p.text;
  r.value_default = r.group = p.heading;
  r.note = r.note_off = r.warn = p.warn;
  r.fill = p.row;
  r.fill_hot = p.row_hot;
  r.border = p.line;
  r.border_off = p.row;
  r.cell_off = dark ? rgb(0xFFFFFF, 9) : rgb(0x000000, 8);
  r.radius = 3;
  r.desc_fill = 0;
  r.underline = false;
}

void launcher_look_style(ImGuiStyle *style) {
  const bool dark = menu_theme_dark() != 0;
  // Must come before the colours below, which are read from the global palette it fills.
  launcher_look_palette(dark);
  const LookPalette &p = g_look_pal;
  // Built in a fresh local and assigned whole at the end, so no size or colour from the caller's
  // earlier style survives.
  ImGuiStyle s;
  if (dark)
    ImGui::StyleColorsDark(&s);
  else
    ImGui::StyleColorsLight(&s);
  s.FrameRounding = s.GrabRounding = s.TabRounding = s.ChildRounding = s.PopupRounding = 3;
  s.WindowPadding = ImVec2(32, 26);
  s.WindowRounding = 4;
  s.WindowBorderSize = 1;
  s.FramePadding = ImVec2(18, 9);
  s.ItemSpacing = ImVec2(14, 12);
  s.ScrollbarSize = 12;
  s.ScrollbarRounding = 3;
  s.TabBarBorderSize = 1;
  ImVec4 *c = s.Colors;
  c[ImGuiCol_Text] = v4(p.text);
  c[ImGuiCol_TextDisabled] = v4(p.dim);
  c[ImGuiCol_WindowBg] = c[ImGuiCol_PopupBg] = v4(p.panel);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = v4(p.line);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = c[ImGuiCol_Header] = v4(p.raised);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] = v4(p.hover);
  c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(p.pressed);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = v4(p.accent);
  c[ImGuiCol_SliderGrabActive] = v4(p.accent_hot);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = v4(p.hover);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(p.pressed);
  c[ImGuiCol_ScrollbarGrabActive] = v4(p.accent);
  c[ImGuiCol_Tab] = c[ImGuiCol_TabUnfocused] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TabHovered] = v4(p.hover);
  c[ImGuiCol_TabActive] = c[ImGuiCol_TabUnfocusedActive] = v4(p.raised);
  c[ImGuiCol_PlotHistogram] = v4(p.accent);
  ImVec4 sel = v4(p.accent);
  sel.w = 0.45f;
  c[ImGuiCol_TextSelectedBg] = sel;
  c[ImGuiCol_NavHighlight] = v4(p.focus);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, dark ? 0.6f : 0.3f);
  *style = s;
}

float launcher_ease_out(float p) {
  const float c = p < 0 ? 0 : p > 1 ? 1 : p;
  // Cubic ease-out: fast at first, slow at the end. Half way, p = 0.5 gives 1 - 0.125 = 0.875.
  const float q = 1 - c;
  return 1 - q * q * q;
}

float launcher_intro(double t0, int i) {
  if (t0 <= 0) return 1;
  // Element i starts 0.08 s after the one before it and takes 0.35 s, so element 2 moves from 0.16
  // s to 0.51 s after t0. Before its turn the clamp in launcher_ease_out holds it at 0.
  return launcher_ease_out((float)((launcher_now() - t0 - 0.08 * i) / 0.35));
}

// Changes vertices already in the list, so it must run after the element is drawn and once per
// frame for those vertices; a second pass would shift and fade them again. With k = 0.5 and scale
// 1 they move down 6 pixels.
void launcher_intro_apply(ImDrawList *dl, int start, float k, float scale) {
  if (k >= 1) return;
  const float dy = (1 - k) * 12 * scale;
  for (int i = start; i < dl->VtxBuffer.Size; i++) {
    ImDrawVert &v = dl->VtxBuffer[i];
    v.pos.y += dy;
    const unsigned a = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
    // Scales the vertex's own alpha, so translucent parts keep their proportion: 200 at k = 0.5
    // becomes 100.
    v.col = with_alpha(v.col, (unsigned)lroundf((float)a * k));
  }
}

bool launcher_fade(ImDrawList *dl, float w, float h, ImU32 colour, double t0, double secs) {
  const float k = launcher_ease_out((float)((launcher_now() - t0) / secs));
  if (k >= 1) return false;
  // Opaque at t0 and clearing from there: at half of secs k is 0.875, which leaves an alpha of 32.
  dl->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), with_alpha(colour, (unsigned)lroundf((1 - k) * 255)));
  return true;
}
