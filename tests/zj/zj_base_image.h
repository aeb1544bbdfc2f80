// The small package most ZJ mount and read tests start from.
#pragma once

#include "tests/zj/zj_image.h"

namespace zjt {

// Root (directory 0): "a" (directory 1, holding file "b"), "a-x", "empty", "z".
// Entries: 0 "a", 1 "a-x", 2 "empty", 3 "z", 4 "b".
// Files: 0 "a-x" 65537 raw bytes in blocks 0 and 1 (logical 1); 1 "b" 3 bytes in block 2;
// 2 "empty" 0 bytes; 3 "z" 100000 zstd bytes in blocks 3 and 4.
inline Image base_image() {
  Image im;
  uint32_t root = im.add_dir(), a = im.add_dir();
  uint32_t ax = im.add_file(pattern(65537, 1), 16, 0);
  uint32_t b = im.add_file(pattern(3, 2), 16, 0);
  uint32_t empty = im.add_file({}, 16, 0);
  uint32_t z = im.add_file(pattern(100000, 3), 16, 1);
  im.link(root, "a", 1, a);
  im.link(root, "a-x", 2, ax);
  im.link(root, "empty", 2, empty);
  im.link(root, "z", 2, z);
  im.link(a, "b", 2, b);
  im.sort();
  im.snaps.push_back(Snap{});
  im.finish();
  return im;
}

}  // namespace zjt
