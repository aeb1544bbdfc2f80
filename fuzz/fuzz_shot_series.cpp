// The KZV_SHOTS series over any setting text and any run of world-clock readings: no undefined
// behaviour, at most one picture a present, a world grid that only moves forward and never takes a
// present before its grid point, present numbers on the step inside the range.
#include <cstdlib>
#include <cstring>

#include "gfx/qgx/host/gfx_frame_int.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  // The text up to the first NUL (at most 255 bytes); what follows drives the clock.
  char text[256];
  size_t k = 0;
  while (k < n && k < sizeof text - 1 && data[k]) text[k] = (char)data[k], ++k;
  text[k] = 0;
  ShotSeries s;
  series_parse(&s, text, 0, nullptr);
  if (s.world && (s.step == 0 || s.next != s.lo)) abort();
  i64 w = -1;
  u64 present = 0;
  for (size_t i = k + 1; i + 2 <= n; i += 2) {
    ++present;
    // Each reading moves the clock forward by up to 65535 ms, or stops it (a new run's -1).
    const u32 step = (u32)data[i] | (u32)data[i + 1] << 8;
    w = step == 0 ? -1 : (w < 0 ? 0 : w) + (i64)step * 1000;
    const u64 before = s.next;
    const int taken = series_take(&s, present, w);
    if (s.world) {
      if (s.next < before) abort();
      if (taken && ((u64)w < before || s.next <= (u64)w)) abort();
      if (!taken && s.next != before) abort();
    } else if (taken && (present < s.lo || present > s.hi || (present - s.lo) % s.step)) {
      abort();
    }
  }
  return 0;
}
