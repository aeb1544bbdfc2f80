// The GPU ASTC decoder on the software driver with validation on: the device up with the texture
// hooks (so the decoder goes with the device), blocks in host-visible buffers, recordings made in
// the upload batch and waited for, destination images made through image creation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "tests/vk/tex/image/image_world.h"

// The ASTC formats of QGX: linear footprint i is 121 + i, sRGB 135 + i.
constexpr int kAstcLinear = 121, kAstcSrgb = 135;
constexpr u8 kFootprints[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                   {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// A 64-bit xorshift generator for block bytes.
struct AstcRng {
  u64 s = 0x2545F4914F6CDD1Dull;
  u64 next(void);
};
// n random blocks that the CPU decoder accepts (no void extents), then the blocks' bytes.
std::vector<u8> astc_valid_blocks(AstcRng *rng, u32 n, int bw, int bh);
// n LDR void-extent blocks of random colours (alpha one when opaque).
std::vector<u8> astc_void_blocks(AstcRng *rng, u32 n, bool opaque);
// A void-extent block of form 0..4: 0 with random extents, 1 without extent, 2 with the S extent
// swapped, 3 with the HDR bit, 4 with its reserved bits cleared; a random colour.
void astc_void_form(AstcRng *rng, int form, u8 out[16]);
// n blocks for a decoder check: mostly valid ones, with void extents of every form and raw random
// blocks (mostly errors) among them.
std::vector<u8> astc_mixed_blocks(AstcRng *rng, u32 n, int bw, int bh);
// The CPU decode of a w x h image of tight blocks.
std::vector<u8> astc_cpu(const std::vector<u8> &blocks, u32 w, u32 h, int bw, int bh, bool srgb, u64 at = 0);

class AstcWorld : public ImageWorld {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Settings, then the device with the texture hooks.
  void start(std::initializer_list<ImageSetting> list = {});
  // A host-visible buffer holding bytes (destroyed at the end of the test).
  VkBuffer buffer_of(const std::vector<u8> &bytes);
  // A host-visible buffer of bytes for read-backs, and its contents once everything has run.
  VkBuffer readback(u64 bytes);
  std::vector<u8> read(VkBuffer b, u64 bytes);
  // vk_astc_record in the upload batch, the batch sent and waited for.
  int record(VkBuffer src, const std::vector<VkAstcRegion> &r, u32 bw, u32 bh, bool srgb, VkImage image, int bc7,
             VkBuffer rb = VK_NULL_HANDLE);
  // An image of QGX format and size through image creation (no storage).
  Tex *image(int format, u32 w, u32 h, u32 levels = 1, u32 layers = 1);
  // The log of fn.
  static std::string logged(const std::function<void()> &fn);

  struct Owned {
    VkBuffer b;
    VmaAllocation a;
    void *map;
  };
  std::vector<Owned> owned_;
};

// One 2D region covering a level (no level size given).
VkAstcRegion astc_region(u64 src, u32 w, u32 h, u32 level = 0, u32 layer = 0);
