/*
 * Fills a square RGBA8 buffer by asking title_sheet_texel for the four bytes of each texel.
 */
#include "tests/ui/glyphs/sheet_art.h"

#include "tests/title/gen/title_sheet.h"

std::vector<u8> glyph_test_sheet(void) {
  std::vector<u8> px(TITLE_SHEET_SIDE * TITLE_SHEET_SIDE * 4);
  for (u32 y = 0; y < TITLE_SHEET_SIDE; y++)
    for (u32 x = 0; x < TITLE_SHEET_SIDE; x++) title_sheet_texel(x, y, &px[((size_t)y * TITLE_SHEET_SIDE + x) * 4]);
  return px;
}
