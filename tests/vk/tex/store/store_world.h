// The precomputed BC7 store in a folder of its own per test: the settings that point at it,
// textures of ASTC void-extent blocks whose colours the tests know, and the files tests put into
// the store or read from it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/tex/store/texpre_int.h"
#include "tests/support/png_check.h"  // file_bytes

// Texture formats and targets the tests use.
enum : i32 {
  ASTC_4x4 = 121,
  ASTC_5x5 = 123,
  ASTC_8x8 = 128,
  RGBA8 = 37,
};

// An ASTC texture whose every block is a void-extent block of one colour, colour_of(...): its
// description, the image levels and layers an upload makes of it, its storage and its regions.
struct AstcTex {
  qgx_texdesc d{};
  u32 levels = 1, layers = 1;
  std::vector<u8> storage;
  std::vector<VkTexpreRegion> regions;
  u64 key() const;
  u64 bc7_bytes() const;
};

// The RGBA8 colour of ASTC block (bx, by) of slice z of a level and layer (a seed varies it).
u32 colour_of(u32 bx, u32 by, u32 z, u32 level, u32 layer, u32 seed);
// A 2D, array or 3D ASTC texture of the description with every level and layer filled.
AstcTex astc_tex(const qgx_texdesc &d, u32 levels, u32 layers, u32 seed = 0);
// A description (other fields at their defaults).
qgx_texdesc desc_of(i32 target, i32 format, u32 w, u32 h, u32 depth = 1, u32 levels = 1);
// The BC7 block of 16 texels of one RGBA8 colour (0xAABBGGRR).
std::vector<u8> bc7_solid(u32 rgba);
// The BC7 bytes the offline encoder must make of a texture of 4x4 ASTC blocks: each BC7 block
// covers one ASTC block, so it is the solid block of that block's colour.
std::vector<u8> bc7_of_4x4(const AstcTex &t);

// zstd frames of the content cut into pieces of the given sizes (the rest as one more piece).
std::vector<u8> zstd_frames(const std::vector<u8> &content, const std::vector<u64> &pieces, int level = 1);
// The decompressed sizes of a file's frames, in order; empty when it is not a run of frames.
std::vector<u64> frame_sizes(const std::vector<u8> &file);
// The whole content of a run of zstd frames.
std::vector<u8> unzstd(const std::vector<u8> &file);
// Bytes that compress well but not to nothing: 16-byte blocks of a slowly changing pattern.
std::vector<u8> pattern_bytes(u64 n, u32 seed);

void put_file(const std::string &path, const std::vector<u8> &bytes);
bool file_there(const std::string &path);
// Names of the files in a folder, sorted.
std::vector<std::string> names_in(const std::string &dir);

// What fn wrote to standard error.
std::string stderr_of(const std::function<void()> &fn);

class StoreWorld : public ::testing::Test {
 protected:
  // A fresh store folder named after the test, KZV_TEXPRE pointing at it, recording on.
  void SetUp() override;
  void TearDown() override;
  // Sets or (null) removes a setting until the end of the test, and starts the store again.
  void set(const char *name, const char *value);

  std::string bc7_path(u64 key) const;
  std::string src_path(u64 key) const;
  // Writes a BC7 file of the content cut into frames of the given sizes.
  void put_bc7(u64 key, const std::vector<u8> &content, const std::vector<u64> &pieces = {});
  // Records a texture through the store and waits for its file.
  void record(const AstcTex &t);

  std::string dir;
  std::vector<std::string> set_;
};
