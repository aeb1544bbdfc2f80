// The title's stand-in for the game's button sheet: 1024 x 1024 RGBA8, rows in upload order (the
// picture's top row last), opaque art of a different size and colour in each of the 40 cells of
// 104 pixels at a pitch of 105 (9 to a row), and faint texture (alpha at most 149) between them.
// The sheet variant's game writes it into a texture; the tests make the same picture.
#pragma once

#include <cmath>

#define TITLE_SHEET_SIDE 1024u

inline void title_sheet_texel(unsigned x, unsigned y, unsigned char out[4]) {
  const unsigned long i = ((unsigned long)y * TITLE_SHEET_SIDE + x) * 4;
  out[0] = (unsigned char)(i >> 4);
  out[1] = (unsigned char)(i >> 12);
  out[2] = (unsigned char)(i >> 20);
  out[3] = (unsigned char)((i >> 2) % 150);
  const unsigned top = TITLE_SHEET_SIDE - 1 - y;  // from the picture's top
  const unsigned row = top / 105, col = x / 105, cy = top % 105, cx = x % 105;
  const unsigned cell = row * 9 + col;
  if (cx >= 104 || cy >= 104 || col >= 9 || cell >= 40) return;
  // Art of height 56..92 and width 48..96, off-centre by a few pixels.
  const float h = 56.0f + (float)(cell * 7 % 37), w = 48.0f + (float)(cell * 11 % 49);
  const float mx = 52.0f + (float)(cell % 5) - 2, my = 52.0f + (float)(cell % 3) - 1;
  const float dx = std::fabs((float)cx + 0.5f - mx) / (w / 2), dy = std::fabs((float)cy + 0.5f - my) / (h / 2);
  if (dx > 1 || dy > 1 || dx * dx + dy * dy > 1.6f) return;
  out[0] = (unsigned char)(40 + cell * 5);
  out[1] = (unsigned char)(200 - cell * 3);
  out[2] = (unsigned char)(cell * 6);
  out[3] = 255;
}

// The sheet's texture record in kzt_vkframe_tex (records of 128 bytes): after the window
// textures and the seven others the vkframe variants make.
#define TITLE_SHEET_TEX_INDEX 9
