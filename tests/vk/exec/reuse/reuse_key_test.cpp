// The hashing step, the identities of views, textures and targets, and what a draw's key sees.
#include <cstring>

#include "gfx/vk/exec/reuse/reuse_hash.h"
#include "tests/vk/exec/reuse/reuse_rig.h"

namespace {

// Swapping state and word must give the same result, as rows two and three want. The last row's
// operands are bit complements, so their xor and their sum are both all ones, which reaches the
// high bits that the small rows leave clear.
TEST(ReuseHash, StepValues) {
  struct {
    u64 h, w, want;
  } rows[] = {
      {0, 0, 0},
      {0, 1, 0xbf58476d1ce4e5b9ull},
      {1, 0, 0xbf58476d1ce4e5b9ull},
      {0x0123456789abcdefull, 0xfedcba9876543210ull, 0x40a7b8931ce4e5b8ull},
  };
  for (const auto &r : rows) EXPECT_EQ(ru_mix(r.h, r.w), r.want) << std::hex << r.h << " " << r.w;
  // Nine bytes: one little-endian word and a last word padded with zeros.
  const u8 b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(ru_hbytes(7, b, 9), 0xd3422d770083d93bull);
  // With no bytes nothing is mixed in, so the seed 7 comes back as it was, not as ru_mix(7, 0).
  EXPECT_EQ(ru_hbytes(7, b, 0), 7u);
}

// The flags word is mixed in first, even when it is 0, and then one word for each flagged group.
// Both sides of each check are built from ru_mix, so the test fixes the order and packing of the
// words, not the mixing itself.
TEST(ReuseHash, ViewHashSeesOnlyTheFieldsItsFlagsSet) {
  view_t v{};
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(5, 0));
  v.format = 33;  // not flagged
  v.swz[0] = 2;
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(5, 0));
  v.flags = 4;  // format
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(ru_mix(5, 4), 33));
  v.flags = 1 | 2;  // levels, layers
  v.base_level = 2;
  v.nlevels = 3;
  v.min_layer = 1;
  v.nlayers = 6;
  // The levels pack to 2 << 8 | 3 = 515 and the layers to 6 | 1 << 16 = 65542, each mixed in as a
  // single word, levels first.
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(ru_mix(ru_mix(5, 3), 2 << 8 | 3), 6 | 1 << 16));
  v.flags = 16;  // swizzle as one little-endian word
  v.swz[1] = 3;
  v.swz[2] = 4;
  v.swz[3] = 5;
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(ru_mix(5, 16), 0x05040302));
  // Bit 64 is left out of the flags word, which is mixed in as 32 and not 96. It comes back as the
  // value 1 in the word that follows.
  v.flags = 32 | 64;  // depth-stencil mode: stencil
  EXPECT_EQ(ru_view_hash(5, &v), ru_mix(ru_mix(5, 32), 1));
}

TEST(ReuseHash, TextureIdentityIgnoresTheDescriptionsTopTwelveBits) {
  tex_t a{};
  a.mem = 0x10000;
  memset(&a.d, 0x11, sizeof a.d);
  tex_t b = a;
  // Byte 39 is the top byte of the little-endian word in bytes 32 to 39, so 0xF0 flips that word's
  // highest four bits. The earlier flip stays in b for the next check, where bit 0 alone must make
  // the difference.
  reinterpret_cast<u8 *>(&b.d)[39] ^= 0xF0;  // bits 60..63 of the fifth word
  EXPECT_EQ(ru_tex_id(0, &a), ru_tex_id(0, &b));
  reinterpret_cast<u8 *>(&b.d)[32] ^= 1;  // bit 0 of the fifth word
  EXPECT_NE(ru_tex_id(0, &a), ru_tex_id(0, &b));
  b = a;
  b.mem += 0x100;
  EXPECT_NE(ru_tex_id(0, &a), ru_tex_id(0, &b));
}

TEST(ReuseHash, TargetHashSeesTexturesAndPassedViews) {
  tex_t t{};
  t.mem = 0x20000;
  p_set_rt a{};
  a.n = 1;
  a.color[0] = &t;
  p_set_rt b = a;
  b.cview[2].flags = 4;  // a view not passed
  b.cview[2].format = 9;
  EXPECT_EQ(ru_rt_hash(&a), ru_rt_hash(&b));
  // The target count is still 1, so a view in slot 2 counts because of its own has_cview mark, not
  // because the slot lies below n.
  b.has_cview[2] = 1;
  EXPECT_NE(ru_rt_hash(&a), ru_rt_hash(&b));
  b = a;
  // A hash that skipped empty slots without recording their position would give the same value
  // here.
  b.color[0] = nullptr;
  b.color[1] = &t;  // the same texture in another slot
  EXPECT_NE(ru_rt_hash(&a), ru_rt_hash(&b));
  b = a;
  b.depth = &t;
  EXPECT_NE(ru_rt_hash(&a), ru_rt_hash(&b));
}

using ReuseKey = ReuseRig;

TEST_F(ReuseKey, KeySeesPipelineBitsAndPayloadOnly) {
  const p_draw d{4, 0, 3, 0, 1};
  const u64 k0 = ru_draw_key(&ex, OP_DRAW, &d);
  // Bit 0 is set in a key, so no key can be 0, the value that marks an empty slot in the table.
  EXPECT_EQ(k0 & 1, 1u);
  // The bit rows come in pairs around the end of what the key takes in. For depth-stencil, bit 38
  // must move the key and bit 39 must not; the ends are bit 36 for blend, 15 for colour and 7 for
  // polygon.
  struct Change {
    const char *what;
    void (*f)(VkExec *ex);
    bool moves;
  } rows[] = {
      {"depth-stencil bit 39", [](VkExec *e) { e->pipe.ds.w ^= 1ull << 39; }, false},
      {"depth-stencil bit 38", [](VkExec *e) { e->pipe.ds.w ^= 1ull << 38; }, true},
      {"blend bit 37", [](VkExec *e) { e->pipe.blend[3].w ^= 1ull << 37; }, false},
      {"blend bit 36", [](VkExec *e) { e->pipe.blend[3].w ^= 1ull << 36; }, true},
      {"colour bit 16", [](VkExec *e) { e->pipe.color.w ^= 1u << 16; }, false},
      {"colour bit 15", [](VkExec *e) { e->pipe.color.w ^= 1u << 15; }, true},
      {"polygon bit 8", [](VkExec *e) { e->pipe.poly.w ^= 1u << 8; }, false},
      {"polygon bit 7", [](VkExec *e) { e->pipe.poly.w ^= 1u << 7; }, true},
      {"viewport", [](VkExec *e) { e->vp[0][2] = 640; }, true},
      {"sampler pool", [](VkExec *e) { e->samp_pool = reinterpret_cast<const dpool_t *>(0x40); }, true},
      {"stages", [](VkExec *e) { e->prog_stages = 3; }, true},
      {"feedback-loop mask", [](VkExec *e) { e->fbl_mask = 1; }, true},
      {"feedback-loop image", [](VkExec *e) {
         e->nfbl = 1;
         e->fbl_img[0] = reinterpret_cast<VkImage>(0x99);
       }, true},
      {"vertex buffer (an input, not the key)", [](VkExec *e) { e->vbuf[0].address = 0x5000; }, false},
      {"texture binding (an input, not the key)", [](VkExec *e) { e->tex[1][0] = 7; }, false},
  };
  for (const auto &r : rows) {
    VkExec saved = ex;
    r.f(&ex);
    EXPECT_EQ(ru_draw_key(&ex, OP_DRAW, &d) != k0, r.moves) << r.what;
    ex = saved;
    // Restoring the state must restore the key, so the key depends on nothing that computing it or
    // an earlier row left behind.
    EXPECT_EQ(ru_draw_key(&ex, OP_DRAW, &d), k0) << "after " << r.what;
  }
  const p_draw d4{4, 0, 4, 0, 1};
  EXPECT_NE(ru_draw_key(&ex, OP_DRAW, &d4), k0);
  prog_t prog{};
  prog.serial = 77;
  ex.prog = &prog;
  EXPECT_NE(ru_draw_key(&ex, OP_DRAW, &d), k0);
}

TEST_F(ReuseKey, InputsSeeStreamsAndTheBindingsTheDrawRead) {
  // The first byte holds the kind of binding in its high four bits and the first array index in
  // its low four; the second byte is the slot. So {0 << 4 | 1, 5} names tex[1][5], {1 << 4 | 0, 2}
  // names ssbo[0][2] and {2 << 4 | 4, 17} names ubo[4][17].
  const u8 td[3][2] = {{0 << 4 | 1, 5}, {1 << 4 | 0, 2}, {2 << 4 | 4, 17}};
  // The 1 takes in vertex stream 0 and leaves stream 1 out, which the stream rows below rely on.
  const u64 h0 = ru_inputs_of(&ex, 1, td, 3);
  struct Change {
    const char *what;
    void (*f)(VkExec *ex);
    bool moves;
  } rows[] = {
      {"stream 0 address", [](VkExec *e) { e->vbuf[0].address = 8; }, true},
      {"stream 0 size", [](VkExec *e) { e->vbuf[0].size = 8; }, true},
      {"stream 1 (not used)", [](VkExec *e) { e->vbuf[1].address = 8; }, false},
      {"texture read", [](VkExec *e) { e->tex[1][5] = 3; }, true},
      {"texture not read", [](VkExec *e) { e->tex[1][6] = 3; }, false},
      {"storage read", [](VkExec *e) { e->ssbo[0][2].size = 64; }, true},
      {"uniform read", [](VkExec *e) { e->ubo[4][17].addr = 64; }, true},
      {"uniform not read", [](VkExec *e) { e->ubo[4][16].addr = 64; }, false},
  };
  for (const auto &r : rows) {
    VkExec saved = ex;
    r.f(&ex);
    EXPECT_EQ(ru_inputs_of(&ex, 1, td, 3) != h0, r.moves) << r.what;
    ex = saved;
  }
}

}  // namespace
