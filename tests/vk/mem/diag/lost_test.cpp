// Lost-write diagnosis: skipped CPU bytes, base copies at recording and the clobber analysis at
// write-back, indirect arguments checked per vertex shader, the frame line and its top runs.
#include "tests/vk/mem/diag/diag_world.h"

namespace {

using namespace diagw;

class Lost : public DiagWorld {
 protected:
  void level(const char *v) {
    settings({{"KZV_SHADOW_LOST", v}});
    // Has the level read now and drops the line this logs, so that later captures hold only what
    // the test looks for.
    logged([] { lost_level(); });
  }
  static std::string line(u64 frame) {
    return logged([&] { vk_mem_lost_log(frame); });
  }
  static void index(HostPool &p) {
    plat_mutex_lock(&vk_pool_lock);
    const int ok =
        pidx_insert(&vk_pool_index, pidx_ent{p.rec.lo, p.rec.lo + p.rec.size, p.rec.lo, &p.rec, p.rec.lo, &p, 0});
    plat_mutex_unlock(&vk_pool_lock);
    // Asserted after the unlock, since a failed assertion returns from here and would leave the
    // lock held. The address of p in the entry is the key that unindex removes it by.
    ASSERT_EQ(ok, 1);
  }
  static void unindex(HostPool &p) {
    plat_mutex_lock(&vk_pool_lock);
    pidx_remove(&vk_pool_index, &p);
    plat_mutex_unlock(&vk_pool_lock);
  }
  // The first vs_acc entry of shader vs: draws and bad draws; {-1, -1} when unknown.
  static std::pair<int, int> draws(u32 vs) {
    plat_mutex_lock(&lost_lock);
    std::pair<int, int> r{-1, -1};
    for (int i = 0; i < lost.nvs; i++)
      if (lost.vs_acc[i].vs == vs) r = {(int)lost.vs_acc[i].n, (int)lost.vs_acc[i].bad};
    plat_mutex_unlock(&lost_lock);
    return r;
  }
  // As the sync runs it.
  static void check() {
    plat_mutex_lock(&shadow_lock);
    lost_check();
    plat_mutex_unlock(&shadow_lock);
  }
  HostPool p;
};

TEST_F(Lost, LevelIsReadOnceAndLogged) {
  settings({{"KZV_SHADOW_LOST", "2"}});
  std::string out = logged([] { EXPECT_EQ(lost_level(), 2); });
  EXPECT_NE(out.find("mem: lost CPU writes diagnosed, level 2 (KZV_SHADOW_LOST)"), std::string::npos) << out;
  // Set directly, because settings() would make the diagnostics read the environment again; the
  // level from the first read has to keep answering.
  setenv("KZV_SHADOW_LOST", "0", 1);
  EXPECT_EQ(lost_level(), 2);
  settings({{"KZV_SHADOW_LOST", nullptr}});
  out = logged([] { EXPECT_EQ(lost_level(), 0); });
  EXPECT_EQ(out, "");
}

TEST_F(Lost, LevelZeroCopiesChecksAndWritesNothing) {
  level(nullptr);
  index(p);
  // Guest and shadow now differ, so the skip and the watch below would have something to report if
  // the level let them.
  p.guest[10] = 0x99;
  EXPECT_EQ(lost_base(p.at(0), 256), nullptr);
  lost_skip(&p.rec, p.at(0), p.at(256), 0);
  vk_mem_lost_watch(&p.rec, p.at(0), 16, 0xabc);
  check();
  EXPECT_EQ(draws(0xabc).first, -1);
  EXPECT_EQ(line(5), "");
  // Nothing was counted meanwhile either: at level 1 the frame still has no findings.
  level("1");
  EXPECT_EQ(line(6), "");
  unindex(p);
}

struct BaseCase {
  const char *name;
  const char *level;
  u64 off, size;
  bool shadowed;
  bool copy;        // a base copy is made
  u64 nobase;       // bytes counted in "no base"
};

class LostBase : public Lost, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(LostBase, CopiesOnlySmallShadowedRangesAtLevelTwo) {
  const BaseCase &c = GetParam();
  level(c.level);
  // HostPool frees the shadow through its own pointer, so clearing the one in the record leaks
  // nothing and the write below stays valid.
  if (!c.shadowed) p.rec.smap = nullptr;
  index(p);
  // The guest keeps 0x11 here, so the comparison below passes only for a copy taken from the
  // shadow.
  p.shadow[c.off] = 0x5a;
  u8 *b = lost_base(p.at(c.off), c.size);
  ASSERT_EQ(b != nullptr, c.copy);
  if (b) {
    EXPECT_EQ(memcmp(b, p.shadow + c.off, c.size), 0);
    // The copy belongs to the caller unless it is handed to lost_writeback, which frees it.
    free(b);
  }
  plat_mutex_lock(&lost_lock);
  EXPECT_EQ(lost.l_nobase, c.nobase);
  plat_mutex_unlock(&lost_lock);
  unindex(p);
}

// The limit is inclusive: 65536 bytes are copied, 65537 are not. A refused range is counted whole,
// so a request for 200 bytes that starts 100 before the pool's end adds 200, not the 100 that
// stick out. Level one neither copies nor counts.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LostBase,
    ::testing::Values(BaseCase{"Small", "2", 100, 300, true, true, 0},
                      BaseCase{"SixtyFourKiB", "2", 0, 65536, true, true, 0},
                      BaseCase{"OverSixtyFourKiB", "2", 0, 65537, true, false, 65537},
                      BaseCase{"PastThePool", "2", kPoolBytes - 100, 200, true, false, 200},
                      BaseCase{"NoShadow", "2", 0, 64, false, false, 64},
                      BaseCase{"LevelOne", "1", 0, 64, true, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Lost, SkipCountsOnlyBytesWhereGuestAndShadowDiffer) {
  level("1");
  lost_skip(&p.rec, p.at(0), p.at(2 * kPage), 0);
  EXPECT_EQ(line(1), "") << "guest and shadow agree";
  // Two neighbouring bytes on either side of a page border, both inside one skipped range, so they
  // make a single run of 2 bytes.
  p.guest[kPage - 1] = 1;
  p.guest[kPage] = 2;
  lost_skip(&p.rec, p.at(0), p.at(2 * kPage), 0);
  p.guest[3 * kPage] = 3;
  lost_skip(&p.rec, p.at(3 * kPage), p.at(3 * kPage + 8), 1);
  const std::string out = line(7);
  // The last argument of lost_skip picks the counter: 0 adds to cur, 1 to old. A run is one call
  // that found a difference, printed with the length of the skipped range and then the number of
  // differing bytes, so 2 bytes in two pages read +0x2000:2. The first call found none and makes
  // no run.
  EXPECT_NE(out.find("lost: f7 skip cur 2 old 1 B in 2 runs, clobber 0 conflict 0 B, trapped 0, no base 0; args "
                     "differ (vs:bad/draws); runs c" +
                     hex(p.at(0)) + "+0x2000:2 o" + hex(p.at(3 * kPage)) + "+0x8:1"),
            std::string::npos)
      << out;
  EXPECT_EQ(line(8), "") << "the line zeroes the counters";
}

TEST_F(Lost, ClobberWhereTheGpuLeftTheByteConflictWhereBothChangedIt) {
  level("2");
  // lost_base gets only an address, so the pool must be in the index while it runs. lost_writeback
  // is handed the shadow pointer and works after the pool has left the index.
  index(p);
  u8 *base = lost_base(p.at(0), 8);  // 0x11 everywhere
  ASSERT_NE(base, nullptr);
  unindex(p);
  // Byte by byte: the CPU's byte now (guest), the GPU's result (shadow).
  const u8 cpu[8] = {0x11, 0x22, 0x22, 0x22, 0x22, 0x11, 0x33, 0x44};
  const u8 gpu[8] = {0x11, 0x11, 0x55, 0x22, 0x11, 0x66, 0x11, 0x77};
  // clobbers: bytes 1, 4, 6 (CPU changed, GPU left); conflicts: byte 2, 7 (both, differently);
  // byte 3: both wrote the same value; byte 5: only the GPU wrote.
  memcpy(p.guest, cpu, 8);
  memcpy(p.shadow, gpu, 8);
  lost_writeback(p.at(0), 8, p.shadow, base);  // frees base
  const std::string out = line(3);
  EXPECT_NE(out.find("clobber 3 conflict 2 B"), std::string::npos) << out;
  // The run carries the 3 clobbered bytes alone; the 2 conflicts are not added to it.
  EXPECT_NE(out.find("; runs w" + hex(p.at(0)) + "+0x8:3"), std::string::npos) << out;
}

TEST_F(Lost, TopRunsKeepTheSixLargest) {
  level("1");
  // Skips of 1..8 differing bytes, each its own range.
  for (u64 k = 1; k <= 8; k++) {
    const u64 off = k * 1024;
    for (u64 j = 0; j < k; j++) p.guest[off + j] = 0;
    lost_skip(&p.rec, p.at(off), p.at(off + 64), 0);
  }
  const std::string out = line(1);
  // The skips come smallest first, so the list is full after the one with 6 bytes. Those with 7
  // and 8 then have to push out 1 and 2, which leaves 3 to 8.
  for (u64 k = 1; k <= 8; k++) {
    const std::string run = " c" + hex(p.at(k * 1024)) + "+0x40:" + std::to_string(k);
    EXPECT_EQ(out.find(run) != std::string::npos, k >= 3) << k << out;
  }
}

TEST_F(Lost, DrawsAreBadWhenTheirArgumentsDifferFromGuestMemory) {
  level("1");
  vk_mem_lost_watch(&p.rec, p.at(64), 20, 0x1234);
  vk_mem_lost_watch(&p.rec, p.at(128), 20, 0x1234);
  vk_mem_lost_watch(&p.rec, p.at(kPoolBytes - 8), 20, 0x1234);  // past the pool: not watched
  // Offset 130 lies in the second watched range, [128, 148), and not in the first, [64, 84), so
  // one of the two draws turns bad.
  p.guest[130] = 0;
  check();
  EXPECT_EQ(draws(0x1234), std::make_pair(2, 1));
  check();
  EXPECT_EQ(draws(0x1234), std::make_pair(2, 1)) << "the check empties the watch list";
  const std::string out = line(4);
  // The line prints bad before draws, 1/2, while the helper above returns draws before bad, (2,
  // 1).
  EXPECT_NE(out.find("lost: f4 skip cur 0 old 0 B in 0 runs, clobber 0 conflict 0 B, trapped 0, no base 0; args "
                     "differ (vs:bad/draws) 00001234:1/2; runs"),
            std::string::npos)
      << out;
  EXPECT_EQ(draws(0x1234).first, -1) << "the line empties the shader table";
}

TEST_F(Lost, ASixtyFifthShaderIsNotCounted) {
  level("1");
  for (u32 vs = 1; vs <= 65; vs++) vk_mem_lost_watch(&p.rec, p.at(0), 16, vs);
  // Shader 1 already has an entry, so it is still counted after the table has filled up and
  // reaches 2, while shader 65 finds no room.
  vk_mem_lost_watch(&p.rec, p.at(0), 16, 1);
  check();
  EXPECT_EQ(draws(1).first, 2);
  EXPECT_EQ(draws(64).first, 1);
  EXPECT_EQ(draws(65).first, -1);
  plat_mutex_lock(&lost_lock);
  EXPECT_EQ(lost.nvs, kLostVs);
  plat_mutex_unlock(&lost_lock);
}

TEST_F(Lost, AForgottenPoolsWatchEntriesAreDropped) {
  level("1");
  auto *gone = new HostPool;
  vk_mem_lost_watch(&gone->rec, gone->at(0), 16, 0xdead);
  vk_mem_lost_watch(&p.rec, p.at(0), 16, 0xbeef);
  // Makes the surviving entry a bad draw, which shows that the check still compares what remains
  // after the other pool's entry is dropped.
  p.guest[0] = 0;
  lost_forget(&gone->rec);
  delete gone;  // its shadow is gone: a kept entry would read freed memory
  check();
  EXPECT_EQ(draws(0xdead).first, -1);
  EXPECT_EQ(draws(0xbeef), std::make_pair(1, 1));
}

}  // namespace
