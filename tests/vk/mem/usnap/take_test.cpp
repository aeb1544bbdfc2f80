// Takes: ranges copied on the game's thread at submit and matched to their submission by its
// number when the replay takes the snapshot.
#include <string.h>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/vk/mem/usnap/usnap_world.h"

namespace {

class UsnapTake_ : public UsnapWorld {
 protected:
  void SetUp() override {
    setenv("KZV_USNAP_AT_SUBMIT", "1", 1);
    UsnapWorld::SetUp();
  }
  // Whether the snapshot's copy of [p, p + n) equals want.
  static bool copy_is(const u8 *p, u64 n, const std::vector<u8> &want) {
    const u8 *c = (const u8 *)vk_usnap_gpu_bytes(at(p), n);
    return c && memcmp(c, want.data(), n) == 0;
  }
};

// The snapshot holds the bytes as they were at submit: CPU writes after the take do not reach it.
TEST_F(UsnapTake_, SnapshotHoldsTheBytesAsAtSubmit) {
  u8 *m = host_pool(128 * KiB);
  u8 *u = m + 0x2000;
  Stream s;
  s.ubo(at(u), 0x100).end();
  const u64 h = s.addr();
  const std::vector<u8> at_submit(u, u + 0x100);
  vk_hooks.usnap_take(&h, 1, 7);  // through the device's hook, as the submit calls it
  EXPECT_EQ(usnap_test_takes_queued(), 1);
  memset(u, 0xEE, 0x100);
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 7);
  EXPECT_EQ(usnap_test_takes_queued(), 0);
  EXPECT_TRUE(copy_is(u, 0x100, at_submit));
  vk_usnap_end(v);
  const std::string line = logged([] { vk_usnap_summary(); });
  EXPECT_NE(line.find("1.0 regions from the submit's copy"), std::string::npos) << line;
}

// Submission 2 is held (its content came later, so it has no take): its begin must leave the
// take of submission 3 for submission 3. A take whose submission never reached a begin is dropped
// by the begin of a later one.
TEST_F(UsnapTake_, HeldSubmissionKeepsLaterTakesMatched) {
  u8 *m = host_pool(128 * KiB);
  Stream s1, s2, s3;
  s1.ubo(at(m + 0x1000), 0x100).end();
  s2.ubo(at(m + 0x2000), 0x100).end();
  s3.ubo(at(m + 0x3000), 0x100).end();
  const u64 h1 = s1.addr(), h2 = s2.addr(), h3 = s3.addr();
  vk_usnap_take(&h1, 1, 1);
  vk_usnap_take(&h3, 1, 3);
  const std::vector<u8> one(m + 0x1000, m + 0x1100), three(m + 0x3000, m + 0x3100);
  memset(m, 0xAB, 0x4000);
  const std::vector<u8> two_now(m + 0x2000, m + 0x2100);
  const u64 v = done_value();
  vk_usnap_begin(&h1, 1, v, 1);
  EXPECT_TRUE(copy_is(m + 0x1000, 0x100, one));
  vk_usnap_end(v);
  vk_usnap_begin(&h2, 1, v, 2);
  EXPECT_TRUE(copy_is(m + 0x2000, 0x100, two_now));
  EXPECT_EQ(usnap_test_takes_queued(), 1);
  vk_usnap_end(v);
  vk_usnap_begin(&h3, 1, v, 3);
  EXPECT_TRUE(copy_is(m + 0x3000, 0x100, three));
  vk_usnap_end(v);
  vk_usnap_take(&h1, 1, 5);
  vk_usnap_begin(&h2, 1, v, 6);
  EXPECT_EQ(usnap_test_takes_queued(), 0);
  vk_usnap_end(v);
  const std::string line = logged([] { vk_usnap_summary(); });
  EXPECT_NE(line.find("4 submissions with a snapshot"), std::string::npos) << line;
  EXPECT_NE(line.find("0.5 regions from the submit's copy"), std::string::npos) << line;
}

// A take whose first handle differs from its submission's is left out (logged) and the snapshot
// copies guest memory.
TEST_F(UsnapTake_, TakeOfOtherHandlesIsLeftOut) {
  u8 *m = host_pool(128 * KiB);
  Stream s, other;
  s.ubo(at(m + 0x1000), 0x100).end();
  other.ubo(at(m + 0x1000), 0x100).end();
  const u64 h = s.addr(), ho = other.addr();
  vk_usnap_take(&ho, 1, 4);
  memset(m + 0x1000, 0x5A, 0x100);
  const std::vector<u8> now(m + 0x1000, m + 0x1100);
  const u64 v = done_value();
  const std::string told = logged([&] { vk_usnap_begin(&h, 1, v, 4); });
  EXPECT_EQ(count(told, "vk_usnap: a submit's copy did not match its submission: left out"), 1) << told;
  EXPECT_TRUE(copy_is(m + 0x1000, 0x100, now));
  vk_usnap_end(v);
}

// Compare mode counts the bytes the game changed between its submit and the recording, per frame.
TEST_F(UsnapTake_, CompareModeCountsChangedBytesPerFrame) {
  unsetenv("KZV_USNAP_AT_SUBMIT");
  setenv("KZV_USNAP_CMP", "1", 1);
  u8 *m = host_pool(128 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).ubo(at(m + 0x4000), 0x100).end();
  const u64 h = s.addr();
  std::string told = logged([&] { vk_usnap_take(&h, 1, 1); });
  EXPECT_EQ(count(told, "counted per frame (KZV_USNAP_CMP)"), 1) << told;
  memset(m + 0x1010, 0, 5);
  for (int i = 0; i < 5; i++) m[0x1010 + i] = (u8)~m[0x1010 + i];
  const std::vector<u8> now(m + 0x1000, m + 0x1100);
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 1);
  EXPECT_TRUE(copy_is(m + 0x1000, 0x100, now));  // compare mode copies guest memory
  vk_usnap_end(v);
  __atomic_add_fetch(&gfx_counters.frames, 1, __ATOMIC_SEQ_CST);
  vk_usnap_take(&h, 1, 2);
  told = logged([&] { vk_usnap_begin(&h, 1, v, 2); });
  vk_usnap_end(v);
  unsetenv("KZV_USNAP_CMP");
  EXPECT_NE(told.find("1 of 2 uniform ranges (5 bytes) changed between the submit and the recording:"),
            std::string::npos)
      << told;
  char ex[64];
  snprintf(ex, sizeof ex, " %#llx+0x100 (5)", (unsigned long long)at(m + 0x1000));
  EXPECT_NE(told.find(ex), std::string::npos) << told;
}

}  // namespace
