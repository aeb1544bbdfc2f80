// The shared fonts are not served yet: no folder, no container passes.
#include "sdk/ov/ov_font.h"

const char *ov_shared_font_dir(char *buf, size_t size) {
  if (size) buf[0] = 0;
  return buf;
}

u64 ov_xgly_size(const u8 *, u64) { return 0; }
