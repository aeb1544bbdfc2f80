// The reader of the frame-generation probe's picture files, which come from the tester.
#include "probes/fg_probe_int.h"

namespace {
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
}  // namespace

int fg_probe_picture(const u8 *bytes, u64 n, FgProbePicture *out) {
  if (!bytes || n < 8) return 0;
  const u32 w = le32(bytes), h = le32(bytes + 4);
  if (w < 1 || w > kFgProbeMaxSide || h < 1 || h > kFgProbeMaxSide) return 0;
  if (n != (u64)w * h * 4 + 8) return 0;
  *out = FgProbePicture{w, h, bytes + 8};
  return 1;
}
