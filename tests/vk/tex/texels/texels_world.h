// Textures for the texel tests: entries made through the registry's lookup (so the texel code
// finds them), mirrored ones over storage the test owns, and GPU content made by clearing the
// image in the upload batch and noting the GPU write as the replay does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/tex/texels/texels_int.h"
#include "tests/vk/tex/image/image_world.h"

// A texture record with storage at mem: mirrored (packaged texels) or not.
tex_t texel_tex(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem, int mirrored);
// The registry's entry of t (made when new), under the lock.
Tex *texel_entry(const tex_t &t);
// Clears every level and layer of e's colour image to the byte value b (UNORM channels) and notes
// a GPU write of the submission with timeline value fence: GPU-owned, and for a mirrored entry
// dirty at the storage's current page generation, ordered after earlier writes, listed as owned.
void gpu_clear(Tex *e, u8 b, u64 fence);
// The bytes at a guest or host address.
std::vector<u8> bytes_at(u64 addr, u64 n);

class TexelsWorld : public ImageWorld {
 protected:
  void SetUp() override;
  void TearDown() override;
  Tex *entry(const tex_t &t);
  // Page-aligned host storage, freed after the test.
  u64 storage(u64 bytes);
  std::vector<void *> blocks_;
};

// Runs body in a child with a 16 MiB guest heap (its start given), the write watch forced to back
// end watch, the device up with validation (no error may be reported) and the texture hooks in.
// The child's gtest checks count there; a failure fails the test.
std::string texels_in_guest(int watch, const std::function<void(u64 heap)> &body);
