// The launcher's look: its palette (dark with red accents, light with teal ones, after the menu
// theme), its Dear ImGui style, the option rows' colours, and the easing of its animations.
#pragma once

#include <imgui.h>

#include "ui/menu/rows/option_rows.h"

// Colours as Dear ImGui packs them (ImU32, R in the low byte).
struct LookPalette {
  ImU32 bg, panel, raised, hover, pressed, accent, accent_hot, accent_down, text, heading, dim, off, focus, row,
      row_hot, line, ok, warn, bad, check_dark, check_lit_lo, check_lit_hi;
  bool dark;
};

extern LookPalette g_look_pal;
// The option rows' colours on the launcher's settings page.
extern OptLook launcher_look_rows;

// Fills the palette and the row colours for the menu theme in use and builds the style.
void launcher_look_style(ImGuiStyle *style);
// Fills the palette and the row colours for a given darkness (what launcher_look_style uses).
void launcher_look_palette(bool dark);

float launcher_ease_out(float p);
// How far element i of the main page's intro is (1: in place); 1 when t0 <= 0.
float launcher_intro(double t0, int i);
// Moves the draw list's vertices from start on down by (1 - k) * 12 * scale and fades them by k.
void launcher_intro_apply(ImDrawList *dl, int start, float k, float scale);
// The fade of colour over (0, 0)-(w, h) started at t0 over secs; false once it is over.
bool launcher_fade(ImDrawList *dl, float w, float h, ImU32 colour, double t0, double secs);
// The clock the animations use, in seconds (tests set their own).
double launcher_now(void);
