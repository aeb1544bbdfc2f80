// Writes the seed inputs of fuzz_glyphs into the folder given: two rows through the top row of
// cells of the test sheet (opaque art in every cell), taken for the sheet under each icon kind,
// in both formats and with wider rows; and the same pictures not taken for the sheet.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tests/ui/glyphs/sheet_art.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_glyphs DIR\n");
    return 2;
  }
  const std::vector<u8> sheet = glyph_test_sheet();
  // Upload rows 970 and 971: 53 rows below the picture's top, through every top cell's art.
  const std::vector<u8> band(sheet.begin() + 970 * 4096, sheet.begin() + 972 * 4096);
  struct Head {
    const char *name;
    u8 b[5];
  };
  const Head heads[] = {
      {"sheet_veltrix", {1 | 0 << 1, 0, 0, 0, 64}},   {"sheet_xbox", {1 | 1 << 1, 0, 0, 0, 64}},
      {"sheet_ps_alt", {1 | 2 << 1 | 8, 130, 0, 0, 64}}, {"sheet_keyboard_wide", {1 | 3 << 1, 0, 0, 0, 190}},
      {"other", {2, 0, 0, 0, 64}},                      {"short_rows", {1 | 2, 0, 0, 0, 10}},
      {"wrong_size", {1 | 2, 0, 250, 0, 64}},
  };
  for (const Head &h : heads) {
    std::vector<u8> s(h.b, h.b + 5);
    s.insert(s.end(), band.begin(), band.end());
    if (!seed_save(argv[1], h.name, s)) return 1;
  }
  return 0;
}
