#include "tests/ui/glyphs/sheet_art.h"

#include <cmath>

std::vector<u8> glyph_test_sheet(void) {
  std::vector<u8> px(1024u * 4096u);
  // Faint everywhere: never counted as art (alpha at most 200).
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = (u8)(i >> 4);
    px[i + 1] = (u8)(i >> 12);
    px[i + 2] = (u8)(i >> 20);
    px[i + 3] = (u8)((i >> 2) % 150);
  }
  for (int cell = 0; cell < 40; cell++) {
    const int row = cell / 9, col = cell % 9;
    // Art of height 56..92 and width 48..96, off-centre by a few pixels.
    const float h = 56.0f + (float)(cell * 7 % 37), w = 48.0f + (float)(cell * 11 % 49);
    const float cx = 52.0f + (float)(cell % 5) - 2, cy = 52.0f + (float)(cell % 3) - 1;
    for (int y = 0; y < 104; y++)
      for (int x = 0; x < 104; x++) {
        const float dx = std::fabs((float)x + 0.5f - cx) / (w / 2), dy = std::fabs((float)y + 0.5f - cy) / (h / 2);
        if (dx > 1 || dy > 1 || dx * dx + dy * dy > 1.6f) continue;
        u8 *p = &px[(size_t)(1023 - 105 * row - y) * 4096 + (size_t)(105 * col + x) * 4];
        p[0] = (u8)(40 + cell * 5);
        p[1] = (u8)(200 - cell * 3);
        p[2] = (u8)(cell * 6);
        p[3] = 255;
      }
  }
  return px;
}
