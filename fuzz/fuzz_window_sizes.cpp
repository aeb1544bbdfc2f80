// The window sizes the Screen page offers, on any KZV_WINDOW_SIZE value from kzv.ini: never more
// than the list holds, every entry a positive "WxH" that reads back whole, ordered by area.
//
// Seeds (the documented form and its near misses) are written by the build into
// <build>/fuzz/seeds/window_sizes:
//   fuzz_window_sizes corpus/ <build>/fuzz/seeds/window_sizes
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/cfg.h"
#include "ui/menu/tabs/settings_tabs_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string v((const char *)data, size);  // settings are C strings: cut at a NUL
  cfg_set("KZV_WINDOW_SIZE", v.c_str());
  char vals[WINDOW_SIZE_MAX][WINDOW_SIZE_TEXT];
  const int n = tabs_window_sizes(vals, WINDOW_SIZE_MAX);
  if (n < 1 || n > WINDOW_SIZE_MAX) abort();  // 1920x1080 is always offered
  long long last = 0;
  for (int i = 0; i < n; i++) {
    int w = 0, h = 0;
    char tail;
    if (sscanf(vals[i], "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) abort();
    const long long area = (long long)w * h;
    if (area < last) abort();
    last = area;
  }
  return 0;
}
