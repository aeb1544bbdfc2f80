// Mirrored textures whose storage is host memory the tests write (no guest memory: the write
// watch cannot follow it), made fresh under the registry lock and read back level by level.
#pragma once

#include <vector>

#include "tests/vk/tex/image/image_world.h"

class TexUpWorld : public ImageWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Zeroed host memory of at least bytes, 4 KiB aligned, freed after the test.
  u8 *storage(u64 bytes);
  // A texture whose storage is fresh host memory filled with a byte pattern; mirrored unless
  // gpu is set (its pool then has no CPU access).
  tex_t stored(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, i32 flags = 0, bool gpu = false);
  // make_fresh under the lock, then everything sent and collected.
  static void fresh(Tex *e);
  // The bytes of one level and layer of a colour image (rows tightly packed).
  std::vector<u8> read_level(const Tex *e, u32 level, u32 layer, u64 bytes);
  // What the storage holds for a console level and layer, deswizzled into rows.
  static std::vector<u8> deswizzled(const tex_t &t, u32 level, u32 layer);

  pool_t cpu_pool{}, gpu_pool{};
  std::vector<void *> blocks;
};
