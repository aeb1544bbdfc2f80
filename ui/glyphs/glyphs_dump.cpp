// The debug dump of the uploads the sheet code saw: raw RGBA in upload order, for finding the
// sheet's hash in a new game version and for checking a redraw by eye.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_file.h"
#include "ui/glyphs/glyphs_int.h"

void dump(const char *name, uint64_t addr, const uint8_t *lin, uint32_t row) {
  const char *dir = cfg_get("KZV_GLYPH_DUMP");
  if (!dir || !*dir) return;
  char path[1024];
  const int len = snprintf(path, sizeof path, "%s/glyph_%llx%s.rgba", dir, (unsigned long long)addr, name);
  if (len < 0 || (size_t)len >= sizeof path) return;
  const size_t bytes = (size_t)GLYPHS_SIDE * GLYPHS_ROW_BYTES;
  int ok;
  if (row == GLYPHS_ROW_BYTES) {
    ok = plat_file_write(path, lin, bytes);
  } else {
    // Rows wider than the picture: only the picture's 4096 bytes of each go to the file.
    auto *tight = (uint8_t *)malloc(bytes);
    if (!tight) return;
    for (size_t y = 0; y < GLYPHS_SIDE; y++) memcpy(tight + y * GLYPHS_ROW_BYTES, lin + y * row, GLYPHS_ROW_BYTES);
    ok = plat_file_write(path, tight, bytes);
    free(tight);
  }
  if (ok) rt_log("glyphs: dumped %s", path);
}
