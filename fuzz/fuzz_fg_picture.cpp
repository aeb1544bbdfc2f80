// The frame-generation probe's picture reader (--probe-framegen reads a.rgba and b.rgba from the
// tester's folder). A picture that reads must lie wholly inside the input and fill it exactly.
//
// Seeds are the title's pictures, copied by the build into <build>/fuzz/seeds/fg_picture:
//   fuzz_fg_picture corpus/ <build>/fuzz/seeds/fg_picture
#include <cstdlib>

#include "probes/fg_probe_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  FgProbePicture p{};
  if (!fg_probe_picture(data, n, &p)) return 0;
  if (p.w < 1 || p.h < 1 || p.w > kFgProbeMaxSide || p.h > kFgProbeMaxSide) abort();
  if (p.px != data + 8 || (u64)p.w * p.h * 4 + 8 != n) abort();
  // Every byte of the picture is reachable.
  volatile u8 sink = p.px[(u64)p.w * p.h * 4 - 1];
  (void)sink;
  return 0;
}
