// The released list's sweeps: by count, by size (only what guest memory can give again), and
// released GPU results that a later GPU write to the same storage made obsolete.
#include <vector>

#include "tests/vk/tex/evict/evict_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 kBase = 0x10000000;

using ReleasedList = EvictWorld;

TEST_F(ReleasedList, TheOldestGoesWhenMoreThan2048AreReleased) {
  start();
  std::vector<Tex *> all;
  for (u64 i = 0; i <= (u64)REL_MAX; i++) {
    Tex *e = entry(rgba(4, 4, kBase + i * 0x1000, 0));
    ASSERT_NE(e, nullptr);
    all.push_back(e);
  }
  const TexKey oldest = all[0]->key;
  for (int i = 0; i < REL_MAX; i++) let_go(all[(size_t)i]);
  tex_lock_enter();
  EXPECT_EQ(nreleased, REL_MAX);
  EXPECT_EQ(rel_head, all[0]);
  tex_lock_leave();
  let_go(all.back());
  tex_lock_enter();
  EXPECT_EQ(nreleased, REL_MAX);
  EXPECT_EQ(rel_head, all[1]);
  EXPECT_EQ(rel_tail, all.back());
  tex_lock_leave();
  EXPECT_FALSE(alive(oldest));
}

// With a cap of 0 MiB a released texture that guest memory can give again goes at once; one the
// GPU wrote (GPU-owned, or mirrored with GPU writes guest memory lacks) stays, and the list says
// once that it holds more than the cap.
TEST_F(ReleasedList, CapZeroDropsCleanMirroredTexturesAndKeepsGpuWrittenOnes) {
  settings({{"KZV_TEX_RELEASED_MIB", "0"}});
  start();
  Tex *clean = entry(rgba(64, 64, kBase, 1));
  Tex *dirty = entry(rgba(8192, 8192, kBase + 0x10000000, 1));  // 256 MiB
  Tex *owned = entry(rgba(1024, 1024, kBase + 0x20000000, 0));  // 4 MiB
  Tex *late = entry(rgba(64, 64, kBase + 0x30000000, 0));
  ASSERT_TRUE(clean && dirty && owned && late);
  ASSERT_TRUE(clean->pub.mirrored && dirty->pub.mirrored && !owned->pub.mirrored);
  dirty->gpu_dirty = 1;
  owned->pub.gpu_owned = 1;
  late->pub.gpu_owned = 1;
  const TexKey clean_key = clean->key;

  testing::internal::CaptureStderr();
  let_go(clean);
  EXPECT_FALSE(alive(clean_key));
  let_go(dirty);
  let_go(owned);
  let_go(late);
  const std::string log = testing::internal::GetCapturedStderr();

  tex_lock_enter();
  EXPECT_EQ(nreleased, 3);
  EXPECT_EQ(rel_head, dirty);
  EXPECT_GE(released_bytes, 260 * MiB);
  const u64 mib = released_bytes / MiB;
  tex_lock_leave();
  EXPECT_EQ(count_of(log, "vk: released textures keep at most 2048 entries and 0 MiB (KZV_TEX_RELEASED_MIB)"), 1)
      << log;
  EXPECT_EQ(count_of(log, "over the 0 MiB cap: the rest are GPU-written, kept"), 1) << log;
  EXPECT_EQ(count_of(log, "vk: released textures hold " + std::to_string(mib) + " MiB, over the 0 MiB cap"), 1)
      << "the line is written once the list is 256 MiB over: " << log;
}

// The cap: a set value in MiB (0 keeping nothing that can be made again), else a twelfth of the
// device's budget within 256 MiB .. 2 GiB.
TEST_F(ReleasedList, CapComesFromTheSettingOrTheBudget) {
  start();
  struct Case {
    const char *value;
    u64 lo, hi;  // bytes
  } cases[] = {{"7", 7 * MiB, 7 * MiB}, {"0", 1, 1}, {"5000", 5000 * MiB, 5000 * MiB},
               {nullptr, 256 * MiB, 2048 * MiB}, {"", 256 * MiB, 2048 * MiB}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value ? k.value : "unset");
    settings({{"KZV_TEX_RELEASED_MIB", k.value}});
    evict_test_reset();
    tex_lock_enter();
    testing::internal::CaptureStderr();
    const u64 cap = released_cap();
    released_cap();
    const std::string log = testing::internal::GetCapturedStderr();
    tex_lock_leave();
    EXPECT_GE(cap, k.lo);
    EXPECT_LE(cap, k.hi);
    EXPECT_EQ(count_of(log, "vk: released textures keep at most 2048 entries and " + std::to_string(cap / MiB) +
                                " MiB (KZV_TEX_RELEASED_MIB)"),
              1)
        << log;
  }
}

// A released render target whose storage a later GPU write covered is dropped once the list has
// grown 64 MiB since the last search; an earlier write, a write elsewhere or the search switched
// off keep it.
TEST_F(ReleasedList, OverwrittenSearchDropsATargetALaterWriteCovered) {
  settings({{"KZV_TEX_RELEASED_MIB", "0"}});
  start();
  struct Case {
    const char *knob;
    u64 later_at;     // offset of the later image from the target's storage
    u64 later_fence;  // the target's own is 5
    int dropped;
  } cases[] = {
      {nullptr, 0x1000, 9, 1},  {"1", 0x1000, 9, 1}, {"ab", 0x1000, 9, 1}, {"1", 0x1000, 3, 0},
      {"1", 64 * MiB, 9, 0},    {"0", 0x1000, 9, 0}, {"1", 0x1000, 5, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.knob ? k.knob : "unset") << " at +" << k.later_at << " fence "
                                    << k.later_fence);
    settings({{"KZV_TEX_RELEASED_MIB", "0"}, {"KZV_TEX_OVERWRITTEN", k.knob}});
    evict_test_reset();
    Tex *later = entry(rgba(64, 64, kBase + k.later_at, 0));
    Tex *target = entry(rgba(4096, 4096, kBase, 0));  // 64 MiB of storage and of memory
    ASSERT_TRUE(later && target);
    later->pub.gpu_owned = target->pub.gpu_owned = 1;
    later->wr_fence = k.later_fence;
    target->wr_fence = 5;
    const TexKey key = target->key;

    testing::internal::CaptureStderr();
    let_go(target);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(alive(key), !k.dropped);
    EXPECT_EQ(evict_test_counts().overwritten_n, (u64)k.dropped);
    EXPECT_EQ(count_of(log, "vk: released textures written over by a later image: 1 dropped (64 MiB), 1 in all (64 "
                            "MiB)"),
              k.dropped)
        << log;
    EXPECT_TRUE(alive(later->key)) << "a live image is never dropped";
    end_all();
  }
}

}  // namespace
