// Graphics descriptors kept across frames on the software driver with validation on: a later
// frame's draw with the same pipeline and bound state finds the kept array, compares it ("check")
// or takes it without resolving ("use"); a destroy report for a handle a kept array names drops
// them all; passes with feedback-loop images neither look up nor keep.
#include <gtest/gtest.h>

#include "tests/vk/exec/bind/cache_world.h"

namespace {

class KeptAcrossFrames : public CacheWorld {
 protected:
  void SetUp() override {
    settings({{"KZV_BIND_SKIP", "0"}});
    CacheWorld::SetUp();
  }
  void TearDown() override {
    cache_world_shift = 0;
    unsetenv("KZV_BIND_XF");
    xb_test_reread();
    CacheWorld::TearDown();
  }
  // The storage buffer's descriptor of the last draw (the fragment stage's, after its two blocks).
  static u64 ssbo_offset() { return dtl_bra->d[5].buffer.offset; }
  // Two frames of the same draw, the storage buffer resolving elsewhere in the second.
  void two_frames(const char *mode) {
    setenv("KZV_BIND_XF", mode, 1);
    configure(kBindModes[0]);
    const VkPipeInfo &info = pipeline();
    new_cb();
    bind_resources(ex, &info);
    first_ = ssbo_offset();
    cache_world_shift = 256;
    new_cb();
    bind_resources(ex, &info);
  }
  u64 first_ = 0;
};

TEST_F(KeptAcrossFrames, UnsetNothingIsLookedUp) {
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  new_cb();
  bind_resources(ex, &info);
  bind_resources(ex, &info);
  EXPECT_EQ(xb_test_stats().draws, 0u);
}

struct XfCase {
  const char *mode;
  u64 equal, diff;
  int resolved;  // the second frame's storage buffer was resolved, not taken
};

TEST_F(KeptAcrossFrames, TheSecondFrameFindsTheFirstFramesDescriptors) {
  for (const XfCase &c : {XfCase{"check", 0, 1, 1}, XfCase{"use", 0, 0, 0}}) {
    SCOPED_TRACE(c.mode);
    xb_test_reread();
    two_frames(c.mode);
    const XbStats s = xb_test_stats();
    EXPECT_EQ(s.draws, 2u);
    EXPECT_EQ(s.hit, 1u);
    EXPECT_EQ(s.equal, c.equal);
    EXPECT_EQ(s.diff, c.diff);
    EXPECT_EQ(ssbo_offset(), first_ + (c.resolved ? 256 : 0));
    cache_world_shift = 0;
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

TEST_F(KeptAcrossFrames, CheckFindsEqualDescriptorsEqual) {
  setenv("KZV_BIND_XF", "check", 1);
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  new_cb();
  bind_resources(ex, &info);
  new_cb();
  bind_resources(ex, &info);
  EXPECT_EQ(xb_test_stats().equal, 1u);
  EXPECT_EQ(xb_test_stats().diff, 0u);
}

TEST_F(KeptAcrossFrames, ADestroyReportForAKeptHandleDropsThemAll) {
  for (int held : {1, 0}) {
    SCOPED_TRACE(held ? "a kept buffer" : "another handle");
    xb_test_reread();
    setenv("KZV_BIND_XF", "use", 1);
    configure(kBindModes[0]);
    const VkPipeInfo &info = pipeline();
    new_cb();
    bind_resources(ex, &info);
    const u64 first = ssbo_offset();
    const XbStats s0 = xb_test_stats();  // the first look-up may drop what earlier devices left
    const u64 gen = vk_destroy_gen.load();
    vk_destroy_note(held ? (u64)rig_.buf : 0x7e57000ull);
    EXPECT_EQ(vk_destroy_gen.load() - gen, (u64)held);
    cache_world_shift = 256;
    new_cb();
    bind_resources(ex, &info);
    const XbStats s = xb_test_stats();
    EXPECT_EQ(s.dropped - s0.dropped, (u64)held);
    EXPECT_EQ(s.hit - s0.hit, (u64)!held);
    EXPECT_EQ(ssbo_offset(), first + (held ? 256 : 0)) << "a dropped array is resolved again";
    cache_world_shift = 0;
  }
}

TEST_F(KeptAcrossFrames, FeedbackPassesNeitherLookUpNorKeep) {
  setenv("KZV_BIND_XF", "check", 1);
  configure(kBindModes[0]);
  const VkPipeInfo &info = pipeline();
  new_cb();
  ex->nfbl = 1;
  bind_resources(ex, &info);
  bind_resources(ex, &info);
  ex->nfbl = 0;
  EXPECT_EQ(xb_test_stats().draws, 0u);
}

}  // namespace
