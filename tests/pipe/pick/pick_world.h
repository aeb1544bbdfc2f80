// Prepared shaders with candidate words, a reader that plays the draw code, and a fresh
// specialisation state for each test.
#pragma once

#include <string>
#include <vector>

#include "gfx/vk/pipe/pick/pick_int.h"
#include "tests/pipe/store/store_world.h"

// The draw code's reader: word i reads as value[i], plus the number of earlier calls when
// vary[i] is set; it is known when known[i] is set.
struct Reader {
  std::vector<u32> value;
  std::vector<u8> known;
  std::vector<u8> vary;
  u32 calls = 0;
  u64 words = 0;             // words read over all calls
  std::vector<u32> indices;  // the index list of the last call, empty when it had none
  bool listed = false;       // the last call had an index list
  u32 count = 0;             // words of the last call

  // n words, all known, values base, base + 1, ...
  static Reader stable(u32 n, u32 base);
  static void read(void *ctx, const u32 *indices, u32 count, u32 *values, u8 *known);
};

class PickTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A prepared shader of a test module (or of the module with other reflection text) whose key
  // is made from seed.
  GfxShader *prepared(const std::string &module, int seed, const std::string &json = "");
  GfxShader *pick(GfxShader *s, u64 frame, Reader &r) { return vk_spec_pick(s, frame, Reader::read, &r); }
  // Draws s at frame until its 31st read, then 120 frames later until it is decided.
  void settle(GfxShader *s, u64 frame, Reader &r);
  SpecView view(const GfxShader *s);
};

// Count of the occurrences of what in text.
int text_count(const std::string &text, const std::string &what);
