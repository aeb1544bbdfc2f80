// Inside the icon drawing: the shapes and the label rasteriser the icons are built from.
#pragma once

#include "ui/glyphs/glyph_draw.h"

enum ShapeType : int { SH_CIRCLE = 0, SH_BOX = 1, SH_SEG = 2, SH_TRI = 3 };

struct Shape {
  ShapeType t;
  float p[6];  // points: centre (and half-extents for a box), segment ends or triangle corners
  float r;     // rounding radius subtracted from the distance
  float ring;  // half-width of an outline along the contour; 0 for a filled shape
};

// Signed distance from (x, y) to the shape, negative inside.
float sd(const Shape &s, float x, float y);
// The shape's coverage into the body (which 0) or the mark (which 1), keeping the larger value.
void glyph_shape(GlyphCanvas *c, int which, const Shape &s);
// Text centred on (cx, cy) into the mark: capital height cap, scaled down to fit max_w, strokes
// thickened for legibility. Nothing without a font or for an empty or null text.
void glyph_label(GlyphCanvas *c, const char *s, float cx, float cy, float cap, float max_w);
