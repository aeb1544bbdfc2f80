// Inside the button sheet: its layout, the icon drawing of one cell, and the hooks the tests, the
// fuzz target and the benchmark use.
#pragma once

#include <cstdint>

#include "input/input_bind.h"
#include "ui/glyphs/glyph_draw.h"
#include "ui/glyphs/glyphs.h"

// The sheet: 1024 x 1024 RGBA8 uploads (QGX formats 37 and 56), 40 cells of 104 pixels at a
// pitch of 105, 9 to a row of the picture.
enum : int {
  GLYPHS_SIDE = 1024,
  GLYPHS_ROW_BYTES = 4096,
  GLYPHS_CELLS = 40,
  GLYPHS_PER_ROW = 9,
  GLYPHS_PITCH = 105,
  GLYPHS_CELL = 104,
  GLYPHS_FORMAT_RGBA8 = 37,
  GLYPHS_FORMAT_RGBA8_ALT = 56,
  GLYPHS_NOT_SHEET_LOGS = 4,  // non-sheet uploads logged and dumped
};

// What one cell stands for: kind 0 nothing, 1 one action's button, 2 the face diamond, 3 a stick
// or the mouse, 4 a stick click, 5 the direction pad (arg as each kind reads it).
struct Meaning {
  uint8_t kind;
  uint8_t arg;
};
extern const Meaning k_cells[GLYPHS_CELLS];
// The log and file-name suffix of each icon kind ("_veltrix" ...).
extern const char *const names[4];

// 64-bit FNV-1a of the first 4096 bytes of each of the 1024 rows.
uint64_t glyphs_sheet_hash(const uint8_t *lin, uint32_t row);
// The pad layout icons follow: the one applied to player 1's pad, or from KZV_PAD_LAYOUT.
int glyphs_layout(void);
// Draws the icon of a cell for an icon kind on a cleared canvas; 0 when that cell keeps the
// game's own art under this kind.
int glyphs_draw_cell(GlyphCanvas *c, Meaning m, GlyphBox b, int kind, const InputMap &map);
// The icon of one key of the input map.
void key_icon(GlyphCanvas *c, GlyphBox b, int key);
// Writes the upload as raw RGBA into KZV_GLYPH_DUMP (when set), with the name suffix.
void dump(const char *name, uint64_t addr, const uint8_t *lin, uint32_t row);

// Tests: one more picture hash taken as the sheet (0: none).
void glyphs_test_accept(uint64_t hash);
// Tests: the sheet is unknown again (its pristine copy is dropped) and non-sheet uploads are
// logged afresh.
void glyphs_test_reset(void);
// Tests: the next allocations of the pristine copy fail (1) or work (0).
void glyphs_test_fail_alloc(int on);
