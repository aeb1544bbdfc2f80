// The menu window: a header with the title and version, the category column, the settings page
// of the shown tab, and a footer with the button hints and the Continue and Quit buttons.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "gfx/present/win/gfx_win.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs.h"
#include "ui/text/ui_text.h"

namespace {

// Draws the menu window for one frame in absolute screen pixels: backdrop, header, category
// column, page and footer. Heights follow the font size F and the scale s, and the body gets what
// header and footer leave. Decoration is painted straight into the window's draw list, while the
// categories and the two footer buttons are ImGui items placed by cursor position. Clicks on
// categories go out through settings_select and closing through menu_set_open. layout_menu has to
// run between ImGui::NewFrame and ImGui::Render; kTabOrder maps a row of the column to its tab.
const int kTabOrder[TAB_COUNT] = {TAB_SCREEN, TAB_GRAPHICS, TAB_ADV_GRAPHICS, TAB_GAME,    TAB_SOUND,
                                  TAB_CONTROLS, TAB_MENU,   TAB_ADVANCED,     TAB_HACKS};

void text_at(ImDrawList *dl, float size, ImVec2 p, ImU32 c, const char *t) {
  dl->AddText(ImGui::GetFont(), size, p, c, t);
}

// A rounded pill with a letter, for the shoulder keys.
float hint_pill(ImDrawList *dl, float x, float y, float h, const char *letter) {
  // The letter is 0.62 of the pill's height and the padding 0.9 of it in all: at height 20 a
  // letter 8 wide gives a pill 26 wide with the letter starting 9 in.
  const float fs = 0.62f * h;
  const float tw = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0, letter).x;
  const float w = tw + 0.9f * h;
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), kText, h / 2);
  text_at(dl, fs, ImVec2(x + (w - tw) / 2, y + (h - fs) / 2), kHeader, letter);
  return w;
}

// A filled circle with a letter, for a face button; returns the x after it.
float hint_glyph(ImDrawList *dl, float x, float yc, float r, const char *letter) {
  // x is the circle's left edge and yc its centre line, which lets the footer chain glyphs and
  // texts from left to right.
  dl->AddCircleFilled(ImVec2(x + r, yc), r, kText);
  const float fs = 1.25f * r;
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0, letter);
  text_at(dl, fs, ImVec2(x + r - ts.x / 2, yc - ts.y / 2), kHeader, letter);
  return x + 2 * r;
}

void close_menu(void) { menu_set_open(0); }

int (*game_version)(void) = rt_game_version;

}  // namespace

void menu_test_game_version(int (*fn)(void)) { game_version = fn ? fn : rt_game_version; }

void menu_tab_overline(float s) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRectFilled(a, ImVec2(b.x, a.y + 2 * s), kAccent);
}

void layout_menu(float s, const MenuTarget *t) {
  const float W0 = (float)t->sc_w, H0 = (float)t->sc_h;
  const float F = ImGui::GetFontSize(), M = 30 * s;
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W0, H0), kBackdrop);
  ImGui::SetNextWindowPos(ImVec2(W0 / 2, H0 / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The smaller of a scaled size and a share of the target wins. At scale 1, 1920x1080 gives
  // 1500x880, while 1280x720 gives about 1101x634.
  ImGui::SetNextWindowSize(ImVec2(std::fmin(1500 * s, 0.86f * W0), std::fmin(880 * s, 0.88f * H0)));
  // Begin reads the padding, so it is pushed just around that call; popping it at once leaves
  // popups and child windows their own padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##menu", nullptr, wf);
  ImGui::PopStyleVar();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const float X = pos.x, Y = pos.y, W = size.x, H = size.y, r = ImGui::GetStyle().WindowRounding;
  const bool fh = menu_theme_forgehall() != 0;
  const float C = std::floor(0.42f * F);
  // Bh is the height of the chequer band and 0 without that theme, so the sums below serve both
  // cases. With F 24 and s 1, C is 10, Bh 23 and Hh 74.
  const float Bh = fh ? 2 * C + 3 * s : 0, Hh = std::floor(3.1f * F);

  // Header.
  dl->AddRectFilled(ImVec2(X, Y), ImVec2(X + W, Y + Bh + Hh), kHeader, r, ImDrawFlags_RoundCornersTop);
  dl->AddLine(ImVec2(X, Y + Bh + Hh - 0.5f), ImVec2(X + W, Y + Bh + Hh - 0.5f), kDivider, 1);
  if (fh) chequer_band(dl, X + r, X + W - r, Y, C, 3 * s, true);
  const float hy = Y + Bh;
  dl->AddRectFilled(ImVec2(X + M, hy + 0.27f * Hh), ImVec2(X + M + 6 * s, hy + 0.73f * Hh), kAccent, 3 * s);
  const float tf = 1.3f * F;
  const char *title = "Torvale";
  const float tw = ImGui::GetFont()->CalcTextSizeA(tf, FLT_MAX, 0, title).x;
  text_at(dl, tf, ImVec2(X + M + 20 * s, hy + (Hh - tf) / 2), kText, title);
  text_at(dl, F, ImVec2(X + M + 20 * s + tw + 14 * s, hy + (Hh - F) / 2 + 0.08f * F), kTextSoft,
          menu_text(UI_MENU_TITLE));
  char game[32], ver[160];
  const int v = game_version();
  // The version is one integer whose last two digits are the minor parts: 123 shows as 1.2.3 and
  // 1042 as 10.4.2.
  snprintf(game, sizeof game, "%d.%d.%d", v / 100, (v / 10) % 10, v % 10);
  // The menu text is itself the format, so it has to take the port version first and the game
  // version second.
  snprintf(ver, sizeof ver, menu_text(UI_MENU_VERSION), rt_port_version, game);
  const float vf = 0.85f * F;
  const float vw = ImGui::GetFont()->CalcTextSizeA(vf, FLT_MAX, 0, ver).x;
  text_at(dl, vf, ImVec2(X + W - M - vw, hy + (Hh - vf) / 2), kTextDim, ver);

  // Body and categories.
  const float Yb = Y + Bh + Hh, Fh = Bh + std::floor(3.3f * F), Hb = H - Bh - Hh - Fh;
  const float Wc = std::floor(std::fmin(0.26f * W, 380 * s));
  dl->AddRectFilled(ImVec2(X, Yb), ImVec2(X + Wc, Yb + Hb), kSidebar);
  dl->AddLine(ImVec2(X + Wc - 0.5f, Yb), ImVec2(X + Wc - 0.5f, Yb + Hb), kDivider, 1);
  // Rows shrink when the body is low, leaving 2.2 F and some margin for the shoulder key pills
  // underneath. In the example the limits are 57.6 and 59.8, so a row is 57 high. The 9 is the
  // number of entries in kTabOrder and has to follow it.
  const float Hi = std::floor(std::fmin(2.4f * F, (Hb - 36 * s - 2.2f * F) / 9 - 6 * s));
  // Read before the loop, so a click on a category moves the highlight in the next frame.
  const int shown = settings_tab_shown();
  for (int i = 0; i < TAB_COUNT; i++) {
    const int tab = kTabOrder[i];
    const float x = X + 14 * s, y = Yb + 18 * s + (float)i * (Hi + 6 * s), w = Wc - 28 * s;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // All rows use the same button label; the pushed index is what tells their ids apart.
    ImGui::PushID(i);
    // Dear ImGui refuses a button of zero size, hence the minimum of 1 in a very low window. The
    // modal test comes second, so the item is still submitted and only its click is ignored.
    if (ImGui::InvisibleButton("##cat", ImVec2(w, Hi > 1 ? Hi : 1)) && !settings_modal()) settings_select(tab);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (tab == shown) {
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + Hi), kRowSel, 8 * s);
      dl->AddRectFilled(ImVec2(x + 8 * s, y + 0.22f * Hi), ImVec2(x + 13 * s, y + 0.78f * Hi), kAccent, 3 * s);
    } else if (hovered) {
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + Hi), kRowHover, 8 * s);
    }
    text_at(dl, F, ImVec2(x + 26 * s, y + (Hi - F) / 2), tab == shown ? kAccentText : kText, settings_tab_label(tab));
  }
  const float Hp = 1.1f * F, py = Yb + Hb - Hp - 20 * s;
  const float lw = hint_pill(dl, X + 26 * s, py, Hp, "L");
  hint_pill(dl, X + 26 * s + lw + 8 * s, py, Hp, "R");

  // The shown tab's page.
  ImGui::SetCursorScreenPos(ImVec2(X + Wc + M, Yb + 0.7f * M));
  // Set back to 0 after the page, so the reserved margin applies to this page's rows alone.
  opt_reserve_right(M);
  settings_page(s, Fh + 0.5f * M);
  opt_reserve_right(0);

  // Footer.
  const float Ft = Y + H - Fh;
  dl->AddRectFilled(ImVec2(X, Ft), ImVec2(X + W, Y + H), kHeader, r, ImDrawFlags_RoundCornersBottom);
  dl->AddLine(ImVec2(X, Ft + 0.5f), ImVec2(X + W, Ft + 0.5f), kDivider, 1);
  if (fh) chequer_band(dl, X + r, X + W - r, Y + H - 2 * C, C, 3 * s, false);
  // The centre line of the footer without its band; hints and buttons are all aligned to it.
  const float Yc = Ft + (Fh - Bh) / 2;
  // After a failed save the warning takes the place of the button hints until a save succeeds.
  if (cfg_last_save_ok()) {
    const float rr = 0.62f * F;
    float x = hint_glyph(dl, X + M, Yc, rr, "A") + 8 * s;
    const char *ok = menu_text(UI_MENU_HINT_OK);
    text_at(dl, F, ImVec2(x, Yc - F / 2), kTextSoft, ok);
    x += ImGui::CalcTextSize(ok).x + 26 * s;
    x = hint_glyph(dl, x, Yc, rr, "B") + 8 * s;
    text_at(dl, F, ImVec2(x, Yc - F / 2), kTextSoft, menu_text(UI_MENU_HINT_BACK));
  } else {
    text_at(dl, F, ImVec2(X + M, Yc - F / 2), kWarn, menu_text(UI_MENU_SAVE_FAILED));
  }
  const char *cont = menu_text(UI_MENU_CONTINUE), *quit = menu_text(UI_MENU_QUIT);
  // Both buttons get the width of the longer label, so they stay equal in any language.
  const float bw = std::fmax(ImGui::CalcTextSize(cont).x, ImGui::CalcTextSize(quit).x) +
                   4 * ImGui::GetStyle().FramePadding.x;
  const float bh = F + 2 * ImGui::GetStyle().FramePadding.y;
  const float bx = X + W - M - 2 * bw - 14 * s;
  ImGui::SetCursorScreenPos(ImVec2(bx, Yc - bh / 2));
  if (ImGui::Button(cont, ImVec2(bw, bh))) close_menu();
  ImGui::SetCursorScreenPos(ImVec2(bx + bw + 14 * s, Yc - bh / 2));
  if (ImGui::Button(quit, ImVec2(bw, bh))) {
    // The game ends with the window: a change still waiting for its debounced save is written now.
    if (g_save_pending.load(std::memory_order_relaxed)) g_save_pending.store(opt_save_tick(1));
    gfx_window_request_close();
  }

  // Asked before settings_tabs_done, so the closing test below goes by the state the page was
  // drawn with.
  const bool modal = settings_modal();
  settings_tabs_done();
  ImGui::End();
  // Escape or the right face button closes the menu unless a modal state or a popup had first
  // claim on it. Repeat is off, so a key held down does not count again.
  if (!modal && !g_popup_at_start &&
      (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false)))
    close_menu();
}
