// Which icon each binding gets: key codes to keycap labels, mouse buttons and arrows; the
// keyboard's stick cell labelled with four letters only when all four are letters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "input/input_bind.h"
#include "ui/glyphs/glyph_draw.h"
#include "ui/menu/look/menu_look.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

// Tests the choice of icon, not its looks: the expected picture is drawn on a second canvas with
// glyph_keycap or glyph_mouse, and both canvases must be equal byte for byte. The font is set
// first because labels are part of that comparison.
constexpr GlyphBox kBox = {52, 52, 70, 90};

// Cleared on creation, since same compares the whole planes, including what lies beyond the 104 x
// 104 pixels in use.
struct Canvas {
  std::unique_ptr<GlyphCanvas> c = std::make_unique<GlyphCanvas>();
  Canvas() {
    memset(c.get(), 0, sizeof(GlyphCanvas));
    c->size = 104;
  }
  bool same(const Canvas &o) const {
    return memcmp(c->body, o.c->body, sizeof c->body) == 0 && memcmp(c->mark, o.c->mark, sizeof c->mark) == 0;
  }
};

struct KeyCase {
  int key;
  const char *label;  // null: arrows or a mouse
  int dirs, mouse;
};

TEST(KeyIcon, EachKeyCodeGetsItsLabelArrowOrMouseButton) {
  glyph_font_set(menu_look_font_data());
  // Codes 1 to 26 are the letters and 27 to 36 the digits from 0. Arrows 41 to 44 give one
  // direction bit each. The mouse codes do not follow the icon numbers: 46 is icon 3 and 47 is
  // icon 2. Code 0 shows a dash for no key; codes without a name, also negative ones, show a
  // question mark.
  const KeyCase cases[] = {
      {1, "A", 0, -1},      {26, "Z", 0, -1},     {27, "0", 0, -1},   {36, "9", 0, -1},     {37, "Space", 0, -1},
      {40, "Ctrl", 0, -1},  {41, nullptr, 1, -1}, {42, nullptr, 2, -1}, {43, nullptr, 4, -1}, {44, nullptr, 8, -1},
      {45, nullptr, 0, 1},  {46, nullptr, 0, 3},  {47, nullptr, 0, 2},  {48, nullptr, 0, 4},  {49, nullptr, 0, 5},
      {50, "Enter", 0, -1}, {51, "Bksp", 0, -1},  {55, "Caps", 0, -1},  {61, "PgDn", 0, -1},  {62, "F2", 0, -1},
      {68, "F9", 0, -1},    {69, "F12", 0, -1},   {70, "Num0", 0, -1},  {79, "Num9", 0, -1},  {80, "?", 0, -1},
      {84, "?", 0, -1},     {0, "-", 0, -1},      {96, "?", 0, -1},     {-3, "?", 0, -1},
  };
  for (const KeyCase &k : cases) {
    Canvas got, want;
    key_icon(got.c.get(), kBox, k.key);
    if (k.mouse >= 0) glyph_mouse(want.c.get(), kBox, k.mouse);
    else glyph_keycap(want.c.get(), kBox, k.label, k.dirs);
    EXPECT_TRUE(got.same(want)) << "key " << k.key;
  }
}

TEST(KeyboardStickCell, LettersOnlyWhenAllFourDirectionsAreLetters) {
  glyph_font_set(menu_look_font_data());
  // A copy, so the edits below leave the shared defaults alone.
  InputMap m = *input_map_defaults();
  auto first_key = [&](int action) {
    uint8_t k = 0;
    return input_map_keys_of(&m, action, &k, 1) ? (int)k : 0;
  };
  // Letter codes count from A = 1, so 23, 1, 19 and 4 are W, A, S and D, listed in the order in
  // which the label spells them.
  const int dirs[4][2] = {{ACT_LSTICK_UP, 23}, {ACT_LSTICK_LEFT, 1}, {ACT_LSTICK_DOWN, 19}, {ACT_LSTICK_RIGHT, 4}};
  for (const auto &d : dirs) {
    (void)input_map_set_key(&m, d[0], 0, d[1]);
    ASSERT_EQ(first_key(d[0]), d[1]);
  }
  Canvas wasd, want;
  ASSERT_EQ(glyphs_draw_cell(wasd.c.get(), Meaning{3, 0}, kBox, GLYPHS_KEYBOARD, m), 1);
  glyph_keycap(want.c.get(), kBox, "WASD", 0);
  EXPECT_TRUE(wasd.same(want));
  (void)input_map_set_key(&m, ACT_LSTICK_DOWN, 0, 42);  // the down arrow
  ASSERT_EQ(first_key(ACT_LSTICK_DOWN), 42);
  Canvas arrows, want_arrows;
  ASSERT_EQ(glyphs_draw_cell(arrows.c.get(), Meaning{3, 0}, kBox, GLYPHS_KEYBOARD, m), 1);
  // A single direction that is not a letter is enough to drop the label: the cell shows all four
  // arrows, mask 15, even though W, A and D are still bound.
  glyph_keycap(want_arrows.c.get(), kBox, nullptr, 15);
  EXPECT_TRUE(arrows.same(want_arrows));
  // Pad icons leave the stick cells to the game's art.
  Canvas pad;
  EXPECT_EQ(glyphs_draw_cell(pad.c.get(), Meaning{3, 0}, kBox, GLYPHS_XBOX, m), 0);
}

}  // namespace
