// Recognising the button sheet among the uploads and redrawing its cells from the pristine copy.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "input/input_bind.h"
#include "ui/menu/look/menu_look.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

// The two versions of the game's sheet.
constexpr uint64_t k_sheet_hashes[2] = {0x832514785d492576ull, 0xa792f977841ba116ull};

constexpr GlyphLook look = {{245, 245, 245}, {120, 120, 120}, {0, 0, 0}, 0.3f, 4};

// All of this is touched only inside glyphs_apply, which the uploader's lock serialises.
uint8_t *g_orig;  // the sheet as the game first uploaded it, rows of 4096 bytes, never freed
InputMap g_map;
GlyphCanvas cv;
int n;  // 1024 x 1024 uploads that were not the sheet
uint8_t block[GLYPHS_CELL * GLYPHS_CELL * 4];

std::atomic<uint64_t> g_test_hash{0};
std::atomic<int> g_test_fail_alloc{0};

bool is_sheet(uint64_t hash) {
  const uint64_t extra = g_test_hash.load(std::memory_order_relaxed);
  return hash == k_sheet_hashes[0] || hash == k_sheet_hashes[1] || (extra && hash == extra);
}

size_t upload_row(int cell, int y) { return (size_t)(GLYPHS_SIDE - 1 - GLYPHS_PITCH * (cell / GLYPHS_PER_ROW) - y); }
size_t upload_col(int cell) { return (size_t)(GLYPHS_PITCH * (cell % GLYPHS_PER_ROW)) * 4; }

// The box of the game's art in a cell (pixels with alpha above 200); false when it has none.
bool content_box(int cell, GlyphBox *b) {
  int x0 = GLYPHS_CELL, x1 = -1, y0 = GLYPHS_CELL, y1 = -1;
  for (int y = 0; y < GLYPHS_CELL; y++) {
    const uint8_t *p = g_orig + upload_row(cell, y) * GLYPHS_ROW_BYTES + upload_col(cell);
    for (int x = 0; x < GLYPHS_CELL; x++)
      if (p[x * 4 + 3] > 200) {
        x0 = x < x0 ? x : x0;
        x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0;
        y1 = y > y1 ? y : y1;
      }
  }
  if (x1 < 0) return false;
  *b = GlyphBox{(float)(x0 + x1 + 1) / 2, (float)(y0 + y1 + 1) / 2, (float)(y1 - y0 + 1), (float)(x1 - x0 + 1)};
  return true;
}

// Takes the pristine copy on the first recognition; false when it cannot be kept.
bool keep_pristine(const uint8_t *lin, uint32_t row) {
  if (g_orig) return true;
  uint8_t *p = g_test_fail_alloc.load(std::memory_order_relaxed)
                   ? nullptr
                   : (uint8_t *)malloc((size_t)GLYPHS_SIDE * GLYPHS_ROW_BYTES);
  if (!p) return false;
  for (size_t y = 0; y < GLYPHS_SIDE; y++) memcpy(p + y * GLYPHS_ROW_BYTES, lin + y * row, GLYPHS_ROW_BYTES);
  g_orig = p;
  glyph_font_set(menu_look_font_data());
  return true;
}

}  // namespace

uint64_t glyphs_sheet_hash(const uint8_t *lin, uint32_t row) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t y = 0; y < GLYPHS_SIDE; y++) {
    const uint8_t *p = lin + y * row;
    for (size_t i = 0; i < GLYPHS_ROW_BYTES; i++) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

int glyphs_apply(uint64_t addr, int format, uint32_t w, uint32_t h, uint8_t *lin, uint32_t row) {
  if (w != GLYPHS_SIDE || h != GLYPHS_SIDE || (format != GLYPHS_FORMAT_RGBA8 && format != GLYPHS_FORMAT_RGBA8_ALT) ||
      row < GLYPHS_ROW_BYTES || !lin)
    return 0;
  const uint64_t hash = glyphs_sheet_hash(lin, row);
  if (!is_sheet(hash)) {
    if (n++ < GLYPHS_NOT_SHEET_LOGS) {
      rt_log("glyphs: 1024x1024 RGBA8 texture %#llx is not the button sheet (hash %016llx)", (unsigned long long)addr,
             (unsigned long long)hash);
      dump("", addr, lin, row);
    }
    return 0;
  }
  // Without the pristine copy the sheet cannot be redrawn (nor restored later): the upload stays
  // as the game made it and the uploader does not take the texture for the sheet.
  if (!keep_pristine(lin, row)) {
    rt_log("glyphs: no memory for the button sheet's copy; its icons stay as the game drew them");
    return 0;
  }
  for (size_t y = 0; y < GLYPHS_SIDE; y++) memcpy(lin + y * row, g_orig + y * GLYPHS_ROW_BYTES, GLYPHS_ROW_BYTES);
  const int kind = glyphs_kind();
  input_map_snapshot(&g_map);
  int count = 0;
  for (int i = 0; i < GLYPHS_CELLS; i++) {
    if (kind == GLYPHS_VELTRIX || k_cells[i].kind == 0) continue;
    GlyphBox b;
    if (!content_box(i, &b)) continue;
    memset(cv.body, 0, sizeof cv.body);
    memset(cv.mark, 0, sizeof cv.mark);
    cv.size = GLYPHS_CELL;
    if (!glyphs_draw_cell(&cv, k_cells[i], b, kind, g_map)) continue;
    glyph_compose(&cv, block, GLYPHS_CELL * 4, &look);
    for (int y = 0; y < GLYPHS_CELL; y++)
      memcpy(lin + upload_row(i, y) * row + upload_col(i), block + (size_t)y * GLYPHS_CELL * 4, GLYPHS_CELL * 4);
    count++;
  }
  rt_log("glyphs: button sheet %#llx: %s icons, %d cells redrawn", (unsigned long long)addr, names[kind] + 1, count);
  dump(names[kind], addr, lin, row);
  return 1;
}

void glyphs_test_accept(uint64_t hash) { g_test_hash.store(hash, std::memory_order_relaxed); }

void glyphs_test_reset(void) {
  free(g_orig);
  g_orig = nullptr;
  n = 0;
}

void glyphs_test_fail_alloc(int on) { g_test_fail_alloc.store(on, std::memory_order_relaxed); }
