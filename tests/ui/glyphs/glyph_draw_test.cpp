// The icon primitives: each drawn on a small canvas, composed with the sheet's look and compared
// with a reviewed reference picture (KZV_UPDATE_REFS=1 rewrites them); and the geometry the
// references alone would not pin down: ring edges, the mark kept inside the body, labels that
// shrink to their limit and stay centred.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/diag/diag_png.h"
#include "tests/support/child.h"
#include "tests/support/png_read.h"
#include "ui/glyphs/glyph_draw_int.h"
#include "ui/menu/look/menu_look.h"

namespace {

// Draws icon primitives on a GlyphCanvas, which holds two planes of coverage, body and mark, and
// checks either those planes or the RGBA pixels that glyph_compose makes of them. The reference
// cases come from the kRefs table: each is drawn, composed with kLook and compared with the PNG of
// its name. The other tests measure edges, widths and heights directly. The font is shared state,
// so tests that need letters set it first, and the one that takes it away puts it back.
constexpr int kSide = 48;
// The second colour is the mark's and the third the outline's, which has an opacity of 0.3;
// GlyphCompose below relies on these numbers.
constexpr GlyphLook kLook = {{245, 245, 245}, {120, 120, 120}, {0, 0, 0}, 0.3f, 4};
// Centre x and y, the size s from which shapes are scaled, then the width of the art, which limits
// how wide they may grow.
constexpr GlyphBox kBox = {24, 24, 36, 36};
constexpr GlyphBox kWide = {24, 24, 30, 44};

// Pixel x, y lies at y * side + x in both planes. The canvas is cleared because tests also read
// pixels that no primitive has touched.
std::unique_ptr<GlyphCanvas> canvas(int side = kSide) {
  auto c = std::make_unique<GlyphCanvas>();
  memset(c.get(), 0, sizeof(GlyphCanvas));
  c->size = side;
  return c;
}

void with_font() { glyph_font_set(menu_look_font_data()); }

// The name is used for the reference file, the test's own name and the folder for a failed
// picture. It must be unique and made of letters, digits and underscores, as GoogleTest asks of
// parameter names.
struct RefCase {
  const char *name;
  std::function<void(GlyphCanvas *)> draw;
};

class GlyphRef : public ::testing::TestWithParam<RefCase> {};

TEST_P(GlyphRef, MatchesItsReference) {
  with_font();
  ASSERT_TRUE(glyph_font_ok());
  auto c = canvas();
  GetParam().draw(c.get());
  std::vector<u8> px((size_t)kSide * kSide * 4);
  glyph_compose(c.get(), px.data(), kSide * 4, &kLook);
  const std::string ref = std::string(KZV_SOURCE_DIR) + "/tests/ui/glyphs/ref/" + GetParam().name + ".png";
  char err[256] = "";
  const char *update = getenv("KZV_UPDATE_REFS");
  // Only the exact value 1 rewrites the reference; the test then returns without comparing
  // anything.
  if (update && strcmp(update, "1") == 0) {
    ASSERT_EQ(diag_png_write(ref.c_str(), px.data(), kSide, kSide, err, sizeof err), 1) << err;
    return;
  }
  const Png want = read_png(ref);
  ASSERT_EQ(want.fault, "") << ref;
  // The size has to match before the loop, which reads the reference at the indices of the drawn
  // picture, 48 x 48 x 4 = 9216 bytes.
  ASSERT_EQ(want.w, (u32)kSide);
  ASSERT_EQ(want.h, (u32)kSide);
  int off = 0;
  std::vector<u8> diff(px.size(), 0);
  for (size_t i = 0; i < px.size(); i++) {
    const int d = std::abs((int)px[i] - (int)want.rgba[i]);
    // A channel may be off by up to 2, which leaves room for small rounding differences.
    if (d > 2) off++;
    // Differences are shown eight times as strong and on opaque pixels: 10 becomes 80, and from 32
    // on the channel is full.
    diff[i] = i % 4 == 3 ? 255 : (u8)std::min(255, d * 8);
  }
  if (off) {
    const std::string dir = test_dir(std::string("glyph_ref_") + GetParam().name);
    (void)diag_png_write((dir + "/got.png").c_str(), px.data(), kSide, kSide, err, sizeof err);
    (void)diag_png_write((dir + "/diff.png").c_str(), diff.data(), kSide, kSide, err, sizeof err);
    ADD_FAILURE() << GetParam().name << ": " << off << " channels differ by more than 2; picture and difference in "
                  << dir;
  }
}

// Directions are a bit mask: 1 up, 2 down, 4 left, 8 right, so 3 is up and down and 15 all four. A
// circle of width 0 is a filled disc. A new row needs its picture in the ref folder, written by a
// run with KZV_UPDATE_REFS=1.
const RefCase kRefs[] = {
    {"ring", [](GlyphCanvas *c) { glyph_circle(c, 24, 24, 16, 3); }},
    {"disc", [](GlyphCanvas *c) { glyph_circle(c, 24, 24, 16, 0); }},
    {"round_a", [](GlyphCanvas *c) { glyph_round(c, kBox, "A"); }},
    {"round_ls", [](GlyphCanvas *c) { glyph_round(c, kBox, "LS"); }},
    {"tab_lb", [](GlyphCanvas *c) { glyph_tab(c, kWide, "LB"); }},
    {"tab_dash", [](GlyphCanvas *c) { glyph_tab(c, kWide, "-"); }},
    {"ps_cross", [](GlyphCanvas *c) { glyph_ps_face(c, kBox, 0); }},
    {"ps_circle", [](GlyphCanvas *c) { glyph_ps_face(c, kBox, 1); }},
    {"ps_square", [](GlyphCanvas *c) { glyph_ps_face(c, kBox, 2); }},
    {"ps_triangle", [](GlyphCanvas *c) { glyph_ps_face(c, kBox, 3); }},
    {"xbox_start", [](GlyphCanvas *c) { glyph_menu_button(c, kBox, 1, 0); }},
    {"xbox_back", [](GlyphCanvas *c) { glyph_menu_button(c, kBox, 0, 0); }},
    {"ps_start", [](GlyphCanvas *c) { glyph_menu_button(c, kWide, 1, 1); }},
    {"ps_back", [](GlyphCanvas *c) { glyph_menu_button(c, kWide, 0, 1); }},
    {"dpad_all", [](GlyphCanvas *c) { glyph_dpad(c, kBox, 15); }},
    {"dpad_left", [](GlyphCanvas *c) { glyph_dpad(c, kBox, 4); }},
    {"key_w", [](GlyphCanvas *c) { glyph_keycap(c, kBox, "W", 0); }},
    {"key_shift", [](GlyphCanvas *c) { glyph_keycap(c, kWide, "Shift", 0); }},
    {"key_wasd", [](GlyphCanvas *c) { glyph_keycap(c, kWide, "WASD", 15); }},
    {"key_plain", [](GlyphCanvas *c) { glyph_keycap(c, kBox, nullptr, 0); }},
    {"key_up", [](GlyphCanvas *c) { glyph_keycap(c, kBox, nullptr, 1); }},
    {"key_up_down", [](GlyphCanvas *c) { glyph_keycap(c, kWide, nullptr, 3); }},
    {"key_arrows", [](GlyphCanvas *c) { glyph_keycap(c, kWide, nullptr, 15); }},
    {"mouse", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 0); }},
    {"mouse_left", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 1); }},
    {"mouse_wheel", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 2); }},
    {"mouse_right", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 3); }},
    {"mouse_side1", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 4); }},
    {"mouse_side2", [](GlyphCanvas *c) { glyph_mouse(c, kBox, 5); }},
};

INSTANTIATE_TEST_SUITE_P(Primitives, GlyphRef, ::testing::ValuesIn(kRefs),
                         [](const ::testing::TestParamInfo<RefCase> &i) { return std::string(i.param.name); });

TEST(GlyphCircle, RingReachesItsRadiusOutsideAndTwiceItsWidthInside) {
  auto c = canvas(64);
  // Centred on row 32's pixel centres, so that along that row the distance is |x + 0.5 - 32|.
  glyph_circle(c.get(), 32, 32.5f, 20, 4);  // outer edge 20, inner edge 12
  // Reads the pixel r columns right of the centre on row 32; at(19) is column 51, whose centre
  // 51.5 lies 19.5 from the middle.
  auto at = [&](float r) { return c->body[32 * 64 + (int)(32 + r)]; };
  EXPECT_FLOAT_EQ(at(19), 1.0f);   // centre at 19.5: inside the outer edge by 0.5
  EXPECT_FLOAT_EQ(at(20), 0.0f);   // 20.5: outside by 0.5
  EXPECT_FLOAT_EQ(at(12), 1.0f);   // 12.5: inside the ring by 0.5
  EXPECT_FLOAT_EQ(at(11), 0.0f);   // 11.5: in the hole by 0.5
  EXPECT_FLOAT_EQ(c->body[32 * 64 + 32], 0.0f);
  // A circle draws on the body only; the mark stays empty.
  for (float v : c->mark) ASSERT_EQ(v, 0.0f);
}

TEST(GlyphCompose, MarkNeverShowsOutsideTheBodyAndFarPixelsAreClear) {
  auto c = canvas(32);
  // The mark covers the whole canvas, so wherever it is missing in the result, the body must have
  // cut it off.
  for (int i = 0; i < 32 * 32; i++) c->mark[i] = 1;
  glyph_circle(c.get(), 16, 16, 6, 0);
  std::vector<u8> px(32 * 32 * 4);
  glyph_compose(c.get(), px.data(), 32 * 4, &kLook);
  const u8 *centre = &px[(16 * 32 + 16) * 4];
  EXPECT_EQ(centre[0], 120);  // the mark's colour where the body is full
  EXPECT_EQ(centre[3], 255);
  const u8 *halo = &px[(16 * 32 + 16 + 8) * 4];  // 2 pixels outside the disc: outline only
  EXPECT_EQ(halo[0], 0);
  EXPECT_EQ(halo[3], (u8)std::lround(0.3f * 255));
  // Pixel 2, 2 is about 19 from the centre, beyond the disc of radius 6 and its outline, so colour
  // and alpha are both zero.
  const u8 *far = &px[(2 * 32 + 2) * 4];
  EXPECT_EQ(far[3], 0);
  EXPECT_EQ(far[0], 0);
}

// The columns where the mark has any coverage.
void mark_span(const GlyphCanvas &c, int *lo, int *hi) {
  *lo = c.size;
  *hi = -1;
  // Without any mark, lo stays at the size and hi at -1, so a caller can tell by hi < lo. Coverage
  // up to 0.02 is ignored as the faint rim of a soft edge.
  for (int y = 0; y < c.size; y++)
    for (int x = 0; x < c.size; x++)
      if (c.mark[y * c.size + x] > 0.02f) {
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
      }
}

TEST(GlyphLabel, WideLabelShrinksToItsLimitAndStaysCentred) {
  with_font();
  auto c = canvas(104);
  glyph_tab(c.get(), GlyphBox{52, 52, 40, 60}, "MMMMMMMM");  // limit 60 - 8 = 52
  int lo, hi;
  mark_span(*c, &lo, &hi);
  ASSERT_GE(hi, lo);
  // Two extra columns are allowed for soft edges. The lower bound of 44 catches a label that was
  // shrunk much further than its limit asks.
  EXPECT_LE(hi - lo + 1, 52 + 2);
  EXPECT_GE(hi - lo + 1, 44);
  // The mark reaches from the left edge of column lo to the right edge of column hi, hence the +
  // 1: columns 26 to 77 have their middle at 52.
  EXPECT_NEAR((lo + hi + 1) / 2.0, 52.0, 2.0);
}

TEST(GlyphLabel, OneCharacterIsDrawnTallerThanTwo) {
  with_font();
  auto rows = [](const char *s) {
    auto c = canvas(104);
    glyph_round(c.get(), GlyphBox{52, 52, 80, 80}, s);
    int top = 104, bottom = -1;
    for (int y = 0; y < 104; y++)
      for (int x = 0; x < 104; x++)
        if (c->mark[y * 104 + x] > 0.5f) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return bottom - top + 1;
  };
  const int one = rows("I"), two = rows("II");
  // One character is 0.52 x 80 = 41.6 high, and a rounded fourteenth of that, 3, is added twice:
  // 47.6. Two characters give 30.4 + 2 x 2 = 34.4. The tolerance of 3 keeps the two ranges apart.
  EXPECT_NEAR(one, 0.52 * 80 + 2 * std::lround(0.52 * 80 / 14), 3);
  EXPECT_NEAR(two, 0.38 * 80 + 2 * std::lround(0.38 * 80 / 14), 3);
}

TEST(GlyphLabel, NothingWithoutAFontOrText) {
  glyph_font_set(nullptr);
  EXPECT_FALSE(glyph_font_ok());
  auto c = canvas(64);
  glyph_round(c.get(), GlyphBox{32, 32, 40, 40}, "A");
  for (float v : c->mark) ASSERT_EQ(v, 0.0f);
  with_font();
  glyph_round(c.get(), GlyphBox{32, 32, 40, 40}, "");
  for (float v : c->mark) ASSERT_EQ(v, 0.0f);
  // Bytes that are no font must be refused and leave the module without a font, as null does.
  const unsigned char junk[64] = {1, 2, 3};
  glyph_font_set(junk);
  EXPECT_FALSE(glyph_font_ok());
  with_font();
}

TEST(GlyphKeycap, LongNameWidensButNeverBeyondHalfTheArt) {
  // Counts the columns more than half covered on row 52, which runs through the middle of the box.
  auto width = [](GlyphBox b, const char *s) {
    auto c = canvas(104);
    glyph_keycap(c.get(), b, s, 0);
    int w = 0;
    for (int x = 0; x < 104; x++) w += c->body[52 * 104 + x] > 0.5f;
    return w;
  };
  EXPECT_EQ(width(GlyphBox{52, 52, 50, 100}, "Q"), 42);     // 2 x 0.42 s
  EXPECT_EQ(width(GlyphBox{52, 52, 50, 100}, "Home"), 62);  // 2 x 0.62 s
  // The name asks for 2 x 0.62 x 50 = 62 pixels, but the art is only 56 wide.
  EXPECT_EQ(width(GlyphBox{52, 52, 50, 56}, "Home"), 56);   // the art's width
}

}  // namespace
