// The in-game menu's appearance and its input from the window: theme colours and style, the
// font atlas (embedded typeface and the system fonts of the scripts it lacks), the UI scale, the
// chequered band of the ForgeHall theme, the notice line and the translation of window events.
// The launcher and the button glyphs share the scale, the theme test and the typeface.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "platform/plat_types.h"

union SDL_Event;

// Theme colours (alpha in the top byte, then blue, green, red), set by menu_look_style.
extern ImU32 kBackdrop, kPanel, kHeader, kSidebar, kDivider, kText, kTextSoft, kTextDim, kTextOff, kAccent,
    kAccentSoft, kAccentText, kRowSel, kRowHover, kWarn, kHelp, kButtonHover, kButtonActive, kScroll;

// The UI scale for a target h pixels high: max(h, 720) / 1080.
float menu_look_scale(u32 h);
// KZV_MENU_THEME is not "light" (the ForgeHall theme is dark too).
int menu_theme_dark(void);
// KZV_MENU_THEME is "forgehall".
int menu_theme_forgehall(void);
// Sets the theme colours, refills the menu rows' look and fills s with the unscaled style.
void menu_look_style(ImGuiStyle &s);

// Rebuilds the current context's font atlas at 26 x scale pixels: the embedded typeface, with
// the system fonts of Japanese, Korean, Chinese and Thai merged in.
void menu_look_fonts(float scale);
// The menu language changed since the atlas was built.
int menu_look_fonts_stale(void);
// Adds the embedded typeface at px pixels to the current atlas (with the menu language's system
// font merged in when it needs one) and returns it.
ImFont *menu_look_font_at(float px);
// The embedded TrueType data and its size in bytes.
const unsigned char *menu_look_font_data(void);
size_t menu_look_font_size(void);

// Two rows of alternating near-white and near-black squares of width cell, centred between x0
// and x1 from y down, and an accent strip edge high below them (red_below) or above them.
void chequer_band(ImDrawList *dl, float x0, float x1, float y, float cell, float edge, bool red_below);

// Shows text (at most 255 bytes) at the top of the picture for the given seconds; any thread.
void menu_notice(const char *text, int seconds);
// A notice is showing now.
bool menu_notice_shown(void);
// Draws the notice over everything (the thread of the Dear ImGui context, inside a frame).
void menu_notice_draw(float width, float scale);

// One window event (window thread): F1, Escape and F10 act at once; while the menu is open
// keys, mouse and wheel are queued for it.
void menu_sdl_event(const SDL_Event *e);
