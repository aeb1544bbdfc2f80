// The tests' own reader of the screenshots' PNG files: stored deflate blocks only (what the writer
// makes), every chunk, checksum and length checked, so a writer fault shows as a fault here
// rather than agreeing with itself.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

struct Png {
  u32 w = 0, h = 0;
  u8 depth = 0, color = 0;
  std::vector<u8> rgba;
  std::string fault;  // empty when the file read back cleanly
};

Png read_png(const std::string &path);
