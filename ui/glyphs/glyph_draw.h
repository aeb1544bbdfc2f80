// Drawing of button icons: signed-distance shapes with one pixel of anti-aliasing and TrueType
// labels into a two-plane coverage canvas, and the composition of that canvas into RGBA pixels
// with a soft outline.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int { GLYPH_CANVAS_MAX = 128 };

// Two coverage planes (0..1), row-major, rows of `size` floats: the button's body and what is
// drawn on it (letters, symbols, arrows, highlights).
struct GlyphCanvas {
  int size;  // side in pixels, at most GLYPH_CANVAS_MAX
  float body[GLYPH_CANVAS_MAX * GLYPH_CANVAS_MAX];
  float mark[GLYPH_CANVAS_MAX * GLYPH_CANVAS_MAX];
};

// Where an icon goes: its centre in canvas pixels, its size (the height of the art it replaces)
// and that art's width. Every icon's geometry is a multiple of s (or of w where said).
struct GlyphBox {
  float cx, cy, s, w;
};

struct GlyphLook {
  float body[3];  // RGB 0..255
  float mark[3];
  float outline_col[3];
  float outline_alpha;
  int outline;  // outline radius in pixels
};

// Sets up the font from TrueType or OpenType bytes (the first font of a collection). Without a
// usable font labels are left out. The bytes must stay valid for the whole process.
void glyph_font_set(const unsigned char *ttf);
// 1 when glyph_font_set accepted a font.
int glyph_font_ok(void);

// A disc of radius r, or with ring_w > 0 a ring whose outer edge is at r and whose width is
// 2 ring_w, into the body.
void glyph_circle(GlyphCanvas *c, float cx, float cy, float r, float ring_w);
// Round button with a label.
void glyph_round(GlyphCanvas *c, GlyphBox b, const char *s);
// Rounded rectangle (shoulder or trigger) with a label.
void glyph_tab(GlyphCanvas *c, GlyphBox b, const char *s);
// PlayStation face button: 0 cross, 1 circle, 2 square, 3 triangle.
void glyph_ps_face(GlyphCanvas *c, GlyphBox b, int face);
// Start (start 1) or back (start 0) button in the Xbox (ps 0) or PlayStation style.
void glyph_menu_button(GlyphCanvas *c, GlyphBox b, int start, int ps);
// Direction pad with arrows for the bits of dirs (1 up, 2 down, 4 left, 8 right).
void glyph_dpad(GlyphCanvas *c, GlyphBox b, int dirs);
// Key with the label s, or with s null, arrows for the bits of dirs.
void glyph_keycap(GlyphCanvas *c, GlyphBox b, const char *s, int dirs);
// Mouse with one part marked: 0 none, 1 left, 2 wheel, 3 right, 4 and 5 the side buttons.
void glyph_mouse(GlyphCanvas *c, GlyphBox b, int button);
// The canvas as size x size RGBA pixels, rows `row` bytes apart.
void glyph_compose(const GlyphCanvas *c, uint8_t *rgba, size_t row, const GlyphLook *look);
