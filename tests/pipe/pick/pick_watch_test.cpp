// Watching the candidate words of shaders and deciding which shaders get a variant.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "tests/pipe/pick/pick_world.h"

namespace {

using PickWatch = PickTest;

// The mode and the variant limit are read once, on first use, and logged when on.
TEST_F(PickWatch, ModeAndLimitAreReadOnce) {
  struct Case {
    const char *knob, *max;
    int mode;
    u32 limit;
    const char *line;  // "" when nothing is logged
  } cases[] = {
      {nullptr, nullptr, 0, 512, ""},
      {"0", "3", 0, 3, ""},
      {"1", nullptr, 1, 512, "vk_spec: KZV_SPEC=1: up to 512 specialized variants"},
      {"ab", "7", 2, 7, "vk_spec: KZV_SPEC=ab: up to 7 specialized variants"},
      {"yes", "", 1, 512, "vk_spec: KZV_SPEC=1: up to 512 specialized variants"},
      {"1", "12x", 1, 512, "vk_spec: KZV_SPEC_MAX=12x is not a count; up to 512 variants"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.knob ? c.knob : "(unset)") + " / " + (c.max ? c.max : "(unset)"));
    vk_spec_test_reset();
    if (c.knob)
      setenv("KZV_SPEC", c.knob, 1);
    else
      unsetenv("KZV_SPEC");
    if (c.max)
      setenv("KZV_SPEC_MAX", c.max, 1);
    else
      unsetenv("KZV_SPEC_MAX");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_spec_mode(), c.mode);
    setenv("KZV_SPEC", c.mode ? "0" : "1", 1);
    EXPECT_EQ(vk_spec_mode(), c.mode);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vk_spec_counts().max, c.limit);
    if (*c.line)
      EXPECT_EQ(text_count(log, c.line), 1) << log;
    else
      EXPECT_EQ(log.find("vk_spec"), std::string::npos) << log;
  }
}

TEST_F(PickWatch, OffDrawsTheShaderWithoutReading) {
  unsetenv("KZV_SPEC");
  GfxShader *s = prepared("consts.comp", 1);
  Reader r = Reader::stable(2, 5);
  for (u64 f = 1; f <= 400; ++f) EXPECT_EQ(pick(s, f, r), s);
  EXPECT_EQ(r.calls, 0u);
  SpecView v{};
  EXPECT_FALSE(vk_spec_view(s, &v));
}

// Every fourth draw reads all words; a decision needs 32 reads and 120 frames since the first.
TEST_F(PickWatch, WatchesEveryFourthDrawUntil32ReadsOver120Frames) {
  GfxShader *s = prepared("consts.comp", 2);
  Reader r = Reader::stable(2, 5);
  for (int d = 0; d < 9; ++d) EXPECT_EQ(pick(s, 10, r), s);
  EXPECT_EQ(r.calls, 3u);  // draws 1, 5 and 9
  EXPECT_FALSE(r.listed);
  EXPECT_EQ(r.count, 2u);
  for (int d = 9; d < 125; ++d) pick(s, 10 + (u64)d, r);
  // The 32nd read came at frame 134, 124 frames after the first.
  EXPECT_EQ(view(s).state, SPEC_SPECIALISED);
  EXPECT_EQ(r.calls, 32u);

  // 32 reads within 119 frames: still watching, decided at the next read once 120 have passed.
  GfxShader *t = prepared("consts.comp", 3);
  Reader q = Reader::stable(2, 5);
  for (int d = 0; d < 124; ++d) pick(t, 200, q);
  pick(t, 319, q);
  EXPECT_EQ(view(t).watched, 32u);
  EXPECT_EQ(view(t).state, SPEC_WATCHING);
  for (int d = 0; d < 3; ++d) pick(t, 320, q);
  EXPECT_EQ(view(t).state, SPEC_WATCHING);
  pick(t, 320, q);
  EXPECT_EQ(view(t).watched, 33u);
  EXPECT_EQ(view(t).state, SPEC_SPECIALISED);
}

// Words that were unknown once or changed are never fixed; a shader with no stable word is
// decided without a variant and its words are not read again.
TEST_F(PickWatch, NoStableWordMeansNoVariantAndNoMoreReads) {
  struct Case {
    const char *what;
    u8 known[2], vary[2];
  } cases[] = {
      {"all unknown", {0, 0}, {0, 0}},
      {"all varying", {1, 1}, {1, 1}},
      {"one unknown, one varying", {0, 1}, {0, 1}},
  };
  int seed = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GfxShader *s = prepared("consts.comp", seed++);
    Reader r = Reader::stable(2, 9);
    r.known.assign(c.known, c.known + 2);
    r.vary.assign(c.vary, c.vary + 2);
    settle(s, 1, r);
    SpecView v = view(s);
    EXPECT_EQ(v.state, SPEC_PLAIN);
    EXPECT_EQ(v.variant, nullptr);
    EXPECT_EQ(v.watched, 32u);
    u32 calls = r.calls;
    for (u64 f = 200; f < 1200; ++f) EXPECT_EQ(pick(s, f, r), s);
    EXPECT_EQ(r.calls, calls);
  }
  EXPECT_EQ(vk_spec_counts().variants, 0u);
}

// The words that always held one known value are fixed; draws read only those and use the
// variant while they hold.
TEST_F(PickWatch, StableWordsAreFixedAndTheOnlyOnesRead) {
  GfxShader *s = prepared("consts.frag", 20);
  Reader r = Reader::stable(3, 0x11);
  r.vary[1] = 1;
  settle(s, 1, r);
  SpecView v = view(s);
  ASSERT_EQ(v.state, SPEC_SPECIALISED);
  EXPECT_EQ(v.nfixed, 2u);
  ASSERT_NE(v.variant, nullptr);
  EXPECT_EQ(gfx_shader_variant_of(v.variant), s);
  EXPECT_EQ(vk_spec_counts().variants, 1u);

  EXPECT_EQ(pick(s, 130, r), v.variant);
  EXPECT_TRUE(r.listed);
  EXPECT_EQ(r.indices, (std::vector<u32>{0, 2}));
  // A fixed word with another value, or unknown, sends the draw to the generic shader.
  r.value[2] = 0x99;
  EXPECT_EQ(pick(s, 131, r), s);
  r.value[2] = 0x13;
  r.known[0] = 0;
  EXPECT_EQ(pick(s, 132, r), s);
  r.known[0] = 1;
  EXPECT_EQ(pick(s, 133, r), v.variant);
  v = view(s);
  EXPECT_EQ(v.hits, 2u);
  EXPECT_EQ(v.misses, 2u);
}

TEST_F(PickWatch, VariantLimitKeepsLaterShadersPlain) {
  setenv("KZV_SPEC_MAX", "1", 1);
  GfxShader *a = prepared("consts.comp", 30), *b = prepared("consts.comp", 31);
  Reader ra = Reader::stable(2, 1), rb = Reader::stable(2, 1);
  settle(a, 1, ra);
  settle(b, 1, rb);
  EXPECT_EQ(view(a).state, SPEC_SPECIALISED);
  EXPECT_EQ(view(b).state, SPEC_PLAIN);
  EXPECT_EQ(view(b).variant, nullptr);
  EXPECT_EQ(pick(b, 500, rb), b);
  EXPECT_EQ(vk_spec_counts().variants, 1u);
}

// A shader with no candidate words, or more than can be read at once, is never read.
TEST_F(PickWatch, ShadersWithNoneOrTooManyWordsAreNotWatched) {
  std::string many = "{\"stage\":\"cs\",\"spec\":[";
  for (int i = 0; i <= SPEC_READ_MAX; ++i) many += (i ? ",[3," : "[3,") + std::to_string(i * 4) + "]";
  many += "]}";
  struct Case {
    const char *what;
    std::string json;
    u32 words;
  } cases[] = {
      {"none", "{\"stage\":\"cs\"}", 0},
      {"too many", many, SPEC_READ_MAX + 1},
  };
  int seed = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GfxShader *s = prepared("consts.comp", seed++, c.json);
    ASSERT_EQ((u32)gfx_shader_spec(s, nullptr), c.words);
    Reader r = Reader::stable(c.words, 0);
    for (u64 f = 1; f < 300; ++f) EXPECT_EQ(pick(s, f, r), s);
    EXPECT_EQ(r.calls, 0u);
    EXPECT_EQ(view(s).state, SPEC_PLAIN);
  }
}

}  // namespace
