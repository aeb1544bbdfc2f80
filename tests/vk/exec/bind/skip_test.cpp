// The descriptor build skip on the software driver with validation on: a draw with the inputs of
// the previous one binds nothing, whatever changed in between is seen (bound bytes, texture
// registrations, a new command buffer), a change of uniform offsets alone rebinds the last sets,
// and the check mode stops where a skip would have bound other descriptors.
#include <gtest/gtest.h>

#include <string>

#include "gfx/qgx/tex/qgx_tex.h"
#include "tests/support/child.h"
#include "tests/vk/exec/desc/desc_rig.h"
#include "tests/vk/exec/bind/cache_world.h"

namespace {

class BuildSkip : public CacheWorld {
 protected:
  void SetUp() override {
    settings({{"KZV_BIND_SKIP", "1"}, {"KZV_UBO_SKIP", "1"}});
    CacheWorld::SetUp();
  }
  // Counters of what a build records.
  static u64 recorded() { return BS.push + BS.push_skip + BS.set_new + BS.set_reuse; }
};

// Push sets (templates and write structures) and sets through the draw cache.
const int kModes[] = {0, 1, 4};

TEST_F(BuildSkip, ADrawWithThePreviousInputsBindsNothing) {
  for (int mi : kModes) {
    const BindMode &m = kBindModes[mi];
    SCOPED_TRACE(m.name);
    configure(m);
    new_cb();
    const VkPipeInfo &info = pipeline();
    bind_ubo(1, 3, 0x200);
    // The first use of a texture moves the slot tables' generation: a draw before the two.
    bind_resources(ex, &info);
    new_cb();
    const u64 skips = BS.bind_skip;
    const i32 rec = ex->recorded;
    bind_resources(ex, &info);
    EXPECT_EQ(rig_.db->res_valid, 1);
    const u64 built = recorded();
    const DcStats d1 = dc_test_stats();
    const BindCensus cen = dtl_rs->cen;
    bind_resources(ex, &info);
    EXPECT_EQ(BS.bind_skip - skips, 1u) << "first input that differed: " << dtl_rs->why;
    EXPECT_EQ(recorded(), built) << "nothing pushed, written or bound";
    EXPECT_EQ(dc_test_stats().hits + dc_test_stats().misses, d1.hits + d1.misses);
    EXPECT_EQ(ex->recorded - rec, 2);
    EXPECT_EQ(dtl_rs->cen.ncnt, cen.ncnt);
    // A bind op that binds the same buffer again: the bytes are compared and found equal.
    bind_ubo(1, 3, 0x200);
    bind_resources(ex, &info);
    EXPECT_EQ(BS.bind_skip - skips, 2u);
  }
}

struct Change {
  const char *name;
  void (*make)(CacheWorld *w, VkExec *ex);
  int why;  // the input class the build is counted under
};

TEST_F(BuildSkip, EachChangedInputMakesTheNextDrawBuild) {
  static const Change changes[] = {
      {"a uniform buffer bound elsewhere (push sets)", [](CacheWorld *, VkExec *ex) {
         ex->ubo[1][0].addr = 0x500;
         bind_gen++;
       }, 6},
      {"a texture registration", [](CacheWorld *, VkExec *) {
         desc_rig_reg(7, desc_rig_gpu(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 8, 8, 1, 1, 0x200000));
       }, 2},
      {"another program", [](CacheWorld *, VkExec *ex) {
         static prog_t p{};
         p.serial = 77;
         ex->prog = &p;
         bind_gen++;
       }, 1},
      {"the viewport the support buffer shows", [](CacheWorld *, VkExec *ex) { ex->pass_w += 16; }, 5},
  };
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    new_cb();
    bind_resources(ex, &info);
    bind_resources(ex, &info);
    bind_resources(ex, &info);
    const u64 skips = BS.bind_skip, built = recorded();
    c.make(this, ex);
    bind_resources(ex, &info);
    EXPECT_EQ(BS.bind_skip, skips);
    EXPECT_EQ(dtl_rs->why, c.why);
    EXPECT_EQ(recorded() - built, 1u) << "the set went through the push path";
    bind_resources(ex, &info);
    EXPECT_EQ(BS.bind_skip - skips, 1u) << "and the one after it is skipped again (why " << dtl_rs->why << ")";
  }
  ex->prog = nullptr;
  EXPECT_EQ(vk_validation_errors_total(), errors_);
}

TEST_F(BuildSkip, TheFirstDrawOfACommandBufferIsBuilt) {
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  new_cb();
  bind_resources(ex, &info);
  new_cb();
  const u64 skips = BS.bind_skip, pushes = BS.push;
  bind_resources(ex, &info);
  EXPECT_EQ(BS.bind_skip, skips);
  EXPECT_EQ(BS.push - pushes, 1u);
}

TEST_F(BuildSkip, OnlyUniformOffsetsChangedRebindsTheLastSets) {
  configure(kBindModes[4]);
  new_cb();
  const VkPipeInfo &info = pipeline();
  bind_ubo(1, 4, 0x300);
  bind_resources(ex, &info);  // the textures' first use
  bind_resources(ex, &info);
  const VkDescriptorSet set = rig_.db->ds_bound[0];
  const DcStats d0 = dc_test_stats();
  const u64 ubo_skips = BS.ubo_skip;
  bind_ubo(1, 4, 0x600);
  bind_resources(ex, &info);
  EXPECT_EQ(BS.ubo_skip - ubo_skips, 1u);
  EXPECT_EQ(dtl_rs->why, 7);
  EXPECT_EQ(dc_test_stats().hits, d0.hits) << "not built: the cache is not asked";
  EXPECT_EQ(rig_.db->ds_bound[0], set);
  EXPECT_EQ(DCB.dyn[0][3], 0x600u);
  // A storage buffer bound elsewhere is not a uniform-only change.
  ex->ssbo[1][0].addr = 0x100;
  bind_gen++;
  bind_resources(ex, &info);
  EXPECT_EQ(BS.ubo_skip - ubo_skips, 1u);
  EXPECT_EQ(dtl_rs->why, 6);
  EXPECT_EQ(vk_validation_errors_total(), errors_);
}

struct CheckCase {
  const char *name;
  void (*between)(VkExec *ex);
  const char *message;
};

// The check mode builds every draw and ends the process where a skip would have been wrong.
TEST_F(BuildSkip, CheckModeStopsAtTheFirstWrongSkip) {
  static const CheckCase cases[] = {
      {"bound bytes changed without a bind op", [](VkExec *ex) { ex->ubo[1][0].addr = 0x700; },
       "FATAL: vk_exec: descriptor build skip check: bound slots changed without a bind op"},
      {"descriptors changed with none of their inputs", [](VkExec *) { cache_world_shift = 256; },
       "FATAL: vk_exec: descriptor build skip check: a draw of program 0 with the inputs of the previous one gets "
       "descriptor commands"},
  };
  setenv("KZV_BIND_SKIP", "check", 1);
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    new_cb();
    bind_resources(ex, &info);
    bind_resources(ex, &info);  // after the textures' first use
    const u64 skips = BS.bind_skip;
    bind_resources(ex, &info);
    EXPECT_EQ(BS.bind_skip - skips, 1u) << "a skippable draw is built and counted as skipped";
    const ChildResult r = run_in_child([&] {
      c.between(ex);
      bind_resources(ex, &info);
    });
    EXPECT_EQ(r.exit_code, 70) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  setenv("KZV_BIND_SKIP", "1", 1);
}

}  // namespace
