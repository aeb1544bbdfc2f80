// Variants that stop matching: dropped past a quarter of mismatches, the shader watched again at
// most three times, the dropped variant kept valid; and the alternating mode's off phase.
#include <cstdio>
#include <cstdlib>

#include "core/base/cfg.h"
#include "tests/pipe/pick/pick_world.h"
#include "tests/support/child.h"

namespace {

using PickDrop = PickTest;

struct Burst {
  int hits;  // matching draws
  int misses;
};

// Draws the runs in order: matching draws read the stable values, the others see word 0 changed.
void play(GfxShader *s, Reader &r, const std::vector<Burst> &runs, u64 frame) {
  u32 good = r.value[0];
  for (const Burst &run : runs) {
    r.value[0] = good;
    for (int i = 0; i < run.hits; ++i) vk_spec_pick(s, frame, Reader::read, &r);
    r.value[0] = good + 1;
    for (int i = 0; i < run.misses; ++i) vk_spec_pick(s, frame, Reader::read, &r);
  }
  r.value[0] = good;
}

// The check comes with each mismatch once 256 draws used the variant or missed it: more than a
// quarter of mismatches drops the variant.
TEST_F(PickDrop, MismatchesPastAQuarterDropTheVariant) {
  struct Case {
    const char *what;
    std::vector<Burst> runs;
    bool dropped;
  } cases[] = {
      {"65 of 256", {{191, 65}}, true},
      {"64 of 256", {{192, 64}}, false},
      {"64 of 256 and a hit", {{192, 64}, {1, 0}}, false},
      {"65 misses before 256 draws", {{0, 65}, {191, 0}}, false},
      {"65 of 256, then a miss", {{0, 65}, {191, 0}, {0, 1}}, true},
  };
  int seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vk_spec_test_reset();
    GfxShader *s = prepared("consts.comp", seed++);
    Reader r = Reader::stable(2, 0x40);
    settle(s, 1, r);
    GfxShader *variant = view(s).variant;
    ASSERT_NE(variant, nullptr);
    play(s, r, c.runs, 500);
    SpecView v = view(s);
    SpecCounts n = vk_spec_counts();
    if (c.dropped) {
      EXPECT_EQ(v.state, SPEC_WATCHING);
      EXPECT_EQ(v.rewatched, 1);
      EXPECT_EQ(v.variant, nullptr);
      EXPECT_EQ(v.hits + v.misses + v.nfixed + v.watched, 0u);
      EXPECT_EQ(n.variants, 0u);
      EXPECT_EQ(n.dropped, 1u);
      EXPECT_TRUE(vk_spec_is_retired(variant));
    } else {
      EXPECT_EQ(v.state, SPEC_SPECIALISED);
      EXPECT_EQ(v.variant, variant);
      EXPECT_EQ(n.variants, 1u);
      EXPECT_EQ(n.dropped, 0u);
      EXPECT_EQ(pick(s, 501, r), variant);
    }
  }
}

// Each drop sends the shader back to watching, three times at most; the fourth gives it up.
// Every dropped variant stays readable, since pipelines made for it still name it.
TEST_F(PickDrop, RewatchedThreeTimesThenGivenUpAndDroppedVariantsStayValid) {
  GfxShader *s = prepared("consts.frag", 50);
  Reader r = Reader::stable(3, 0x700);
  std::vector<GfxShader *> gone;
  std::vector<std::vector<u32>> code;
  u64 frame = 1;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    r.value[1] = 0x700 + (u32)round;  // another variant each time
    settle(s, frame, r);
    SpecView v = view(s);
    ASSERT_EQ(v.state, SPEC_SPECIALISED);
    size_t n = 0;
    const u32 *w = gfx_shader_spirv(v.variant, &n);
    code.emplace_back(w, w + n);
    gone.push_back(v.variant);
    play(s, r, {{0, SPEC_CHECK_DRAWS}}, frame + 200);
    v = view(s);
    EXPECT_EQ(v.rewatched, round);
    EXPECT_EQ(v.state, round < 4 ? SPEC_WATCHING : SPEC_GIVEN_UP);
    frame += 1000;
  }
  u32 calls = r.calls;
  for (int d = 0; d < 600; ++d) EXPECT_EQ(pick(s, frame + (u64)d, r), s);
  EXPECT_EQ(r.calls, calls);
  SpecCounts n = vk_spec_counts();
  EXPECT_EQ(n.variants, 0u);
  EXPECT_EQ(n.dropped, 4u);
  EXPECT_EQ(n.retired, 4u);
  for (size_t i = 0; i < gone.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    EXPECT_TRUE(vk_spec_is_retired(gone[i]));
    EXPECT_EQ(gfx_shader_variant_of(gone[i]), s);
    size_t words = 0;
    const u32 *w = gfx_shader_spirv(gone[i], &words);
    ASSERT_EQ(words, code[i].size());
    EXPECT_EQ(std::vector<u32>(w, w + words), code[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(gone[i], gone[j]);
  }
}

i64 g_world_us;

// In the alternating mode a specialised shader draws generic in the A blocks, reads nothing and
// counts nothing there; the B blocks use the variant.
TEST_F(PickDrop, AlternatingOffPhaseDrawsGenericWithoutCounting) {
  ChildResult res = run_in_child([this] {
    setenv("KZV_SPEC", "ab", 1);
    setenv("KZV_AB", "1", 1);
    cfg_set_world_clock([] { return g_world_us; });
    GfxShader *s = prepared("consts.comp", 60);
    Reader r = Reader::stable(2, 3);
    g_world_us = 1500000;  // B
    settle(s, 1, r);
    SpecView v = view(s);
    u32 calls = r.calls;
    g_world_us = 500000;  // A
    int generic = 0;
    for (int d = 0; d < 300; ++d) generic += pick(s, 200, r) == s;
    r.value[0] = 99;  // would be mismatches
    for (int d = 0; d < 300; ++d) generic += pick(s, 200, r) == s;
    SpecView a = view(s);
    SpecCounts na = vk_spec_counts();
    u32 reads = r.calls - calls;
    g_world_us = 1500000;  // B again
    int misses = pick(s, 201, r) == s;
    r.value[0] = 3;
    int hits = pick(s, 201, r) == v.variant;
    SpecView b = view(s);
    printf("state %d generic %d reads %u counted %llu %llu %llu %llu b %d %d %llu %llu\n", a.state, generic, reads,
           (unsigned long long)a.hits, (unsigned long long)a.misses, (unsigned long long)na.hits,
           (unsigned long long)na.misses, misses, hits, (unsigned long long)b.hits, (unsigned long long)b.misses);
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  EXPECT_NE(res.output.find("vk_spec: KZV_SPEC=ab: up to 512 specialized variants"), std::string::npos) << res.output;
  EXPECT_NE(res.output.find("state 1 generic 600 reads 0 counted 0 0 0 0 b 1 1 1 1\n"), std::string::npos)
      << res.output;
}

}  // namespace
