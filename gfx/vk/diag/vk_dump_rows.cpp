// Rows of a uniform buffer as the frame dump and the uniform-buffer trace print them: four
// floats a row, each read only where the guest memory behind it is readable.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/vk/diag/vk_dump_int.h"

namespace {

using ull = unsigned long long;

bool row_at(u64 addr, u64 size, u64 i, float v[4]) {
  if (!addr || i >= size / 16 || !qgx_host_may_read(addr + 16 * i, 16)) return false;
  memcpy(v, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr + 16 * i)), 16);
  return true;
}

}  // namespace

void dump_rows(DumpText *t, u64 addr, u64 size, u64 first, u64 n, const char *fmt, const char *fixed) {
  float v[4];
  for (u64 i = first; i < first + n && row_at(addr, size, i, v); i++)
    dt_printf(t, fmt, fixed ? fixed : (i - first) % 4 == 0 ? "\n      " : " ", (ull)i, (double)v[0], (double)v[1],
              (double)v[2], (double)v[3]);
}

void dump_ubo_text(DumpText *t, u64 addr, u64 size, const char *rows_setting) {
  float v[4];
  const u64 probe = size < 16 ? (size ? size : 1) : 16;
  if (!addr || !qgx_host_may_read(addr, probe)) {
    dt_printf(t, " (not mapped)\n");
    return;
  }
  static const char kRow[] = "%s[%llu] %g %g %g %g";
  dump_rows(t, addr, size, 0, 32, kRow, nullptr);
  unsigned long long a = 0, b = 0;
  char tail = 0;
  if (rows_setting && sscanf(rows_setting, "%llu-%llu%c", &a, &b, &tail) == 2 && a <= b)
    dump_rows(t, addr, size, a, b - a + 1 > size / 16 ? size / 16 : b - a + 1, kRow, "\n      rows: ");
  // Values that are not finite past the rows shown.
  int shown = 0;
  for (u64 i = 32; shown < 16 && row_at(addr, size, i, v); i++)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) {
      dump_rows(t, addr, size, i, 1, kRow, "\n      not finite: ");
      shown++;
    }
  dt_printf(t, "\n");
}
