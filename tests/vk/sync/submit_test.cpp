// Submissions on the timeline: values, signals, parts and the ring the submit thread empties.
#include <atomic>
#include <thread>

#include <ostream>

#include "tests/vk/sync/sync_world.h"

namespace {

std::atomic<int> prologues;
VkCommandBuffer mirror_cb;

int mirrors_pending() { return 1; }
void mirror_prologue(VkCommandBuffer cb) {
  mirror_cb = cb;
  prologues++;
}

struct EmptyCase {
  const char *name;
  bool mirrors;  // a prologue buffer goes first
};
void PrintTo(const EmptyCase &c, std::ostream *os) { *os << c.name; }

class EmptySubmissions : public SyncWorld, public ::testing::WithParamInterface<EmptyCase> {
  void hooks() override {
    prologues = 0;
    if (GetParam().mirrors) {
      vk_hooks.mem_mirror_pending = mirrors_pending;
      vk_hooks.mem_mirror_prologue = mirror_prologue;
    }
  }
};

}  // namespace

// A submission with no handles records nothing; its signals are made all the same, in order.
TEST_P(EmptySubmissions, SignalTheNextValuesInOrder) {
  const u64 first = vk_sync_issued() + 1;
  u64 part0 = 0;
  vk_sync_issued_pair(&part0);
  for (u64 k = 0; k < 3; k++) EXPECT_EQ(vk_sync_submit(nullptr, 0), first + k);
  ASSERT_TRUE(vk_sync_fence_wait(first + 2, ~0ull));
  EXPECT_GE(gpu_counter(), first + 2);
  EXPECT_EQ(vk_sync_fence_done(), first + 2);
  EXPECT_EQ(vk_sync_fence_queued(), first + 2);
  u64 part = 0;
  EXPECT_EQ(vk_sync_issued_pair(&part), first + 2);
  EXPECT_EQ(part, part0 + 3);  // one part each
  vk_sync_part_wait(part);
  EXPECT_EQ(vk_sync_part_done(), part);
  EXPECT_EQ(prologues.load(), GetParam().mirrors ? 3 : 0);
  if (GetParam().mirrors) EXPECT_NE(mirror_cb, VK_NULL_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Prologue, EmptySubmissions,
                         ::testing::Values(EmptyCase{"None", false}, EmptyCase{"Mirrors", true}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

constexpr int kSplits = 33;
int pending_after[kSplits];
u64 full_after[kSplits];

// Closes 33 parts while the submit thread is held, noting the ring after each.
u32 record_with_splits(VkCommandBuffer, const u64 *, int, u64) {
  for (int i = 0; i < kSplits; i++) {
    VkCommandBuffer next = vk_sync_split();
    EXPECT_NE(next, VK_NULL_HANDLE);
    pending_after[i] = vk_sync_test_pending_parts();
    full_after[i] = vk_sync_test_full_flushes();
  }
  return 1;
}

class Parts : public SyncWorld {
  void hooks() override { vk_hooks.exec_record = record_with_splits; }
};

}  // namespace

// With the submit thread held, 32 parts fill the ring; the 33rd is preceded by a synchronous flush
// of the ring, and the last part of the submission sends what is left first.
TEST_F(Parts, TheThirtyThirdFlushesTheRing) {
  vk_sync_test_hold_submitter(1);
  u64 part0 = 0;
  vk_sync_issued_pair(&part0);
  const u64 full0 = vk_sync_test_full_flushes();
  const u64 v = vk_sync_submit(nullptr, 0);
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(pending_after[i], i + 1) << "after part " << i + 1;
    EXPECT_EQ(full_after[i], full0) << "after part " << i + 1;
  }
  EXPECT_EQ(pending_after[32], 1);
  EXPECT_EQ(full_after[32], full0 + 1);
  EXPECT_EQ(vk_sync_test_pending_parts(), 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  u64 part = 0;
  vk_sync_issued_pair(&part);
  EXPECT_EQ(part, part0 + kSplits + 1);
  vk_sync_part_wait(part);
  EXPECT_EQ(vk_sync_part_done(), part);
}

namespace {
std::atomic<int> sent_by_thread;
// Closes one part while the submit thread is held, lets it go and sees the ring emptied while
// this thread still records.
u32 record_then_release(VkCommandBuffer, const u64 *, int, u64) {
  vk_sync_split();
  const int held = vk_sync_test_pending_parts();
  vk_sync_test_hold_submitter(0);
  sent_by_thread = held == 1 && within_10s([] { return vk_sync_test_pending_parts() == 0; });
  return 1;
}
class PartsSent : public SyncWorld {
  void hooks() override { vk_hooks.exec_record = record_then_release; }
};
}  // namespace

// A part waiting in the ring is sent by the submit thread, without the producer's help.
TEST_F(PartsSent, TheSubmitThreadSendsAWaitingPart) {
  vk_sync_test_hold_submitter(1);
  sent_by_thread = 0;
  const u64 v = vk_sync_submit(nullptr, 0);
  EXPECT_EQ(sent_by_thread.load(), 1);
  EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
}

// Values unknown to the timeline fail at once, whatever the time-out.
TEST_F(SyncWorld, UnknownValueFailsAtOnce) {
  const u64 v = vk_sync_submit(nullptr, 0);
  const u64 r = vk_sync_reserve();
  EXPECT_FALSE(vk_sync_fence_wait(r + 1, ~0ull));
  EXPECT_FALSE(vk_sync_issued_wait(r + 1, ~0ull));
  EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
  EXPECT_EQ(vk_sync_submit(nullptr, 0), r);  // the reservation is what the next submission signals
}

// The issued wait reports a reserved value only once a submission has taken it.
TEST_F(SyncWorld, IssuedWaitFollowsTheSubmission) {
  const u64 r = vk_sync_reserve();
  EXPECT_FALSE(vk_sync_issued_wait(r, 20000000ull));
  std::thread t([] { vk_sync_submit(nullptr, 0); });
  EXPECT_TRUE(vk_sync_issued_wait(r, ~0ull));
  t.join();
  EXPECT_EQ(vk_sync_issued(), r);
  EXPECT_TRUE(vk_sync_fence_wait(r, ~0ull));
}

struct GiveUpCase {
  const char *name;
  u64 timeout_ms;
  int lines;
};
void PrintTo(const GiveUpCase &c, std::ostream *os) { *os << c.name; }
class FenceGiveUp : public SyncWorld, public ::testing::WithParamInterface<GiveUpCase> {};

// A wait that gives up is reported from 100 ms on, with the state of every thread involved.
TEST_P(FenceGiveUp, IsLoggedFromAHundredMilliseconds) {
  const u64 r = vk_sync_reserve();  // never submitted while waiting
  int ok = 1;
  const std::string out = logged([&] { ok = vk_sync_fence_wait(r, GetParam().timeout_ms * 1000000ull); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(count(out, "vk: fence wait "), GetParam().lines) << out;
  if (GetParam().lines) {
    EXPECT_NE(out.find("for " + std::to_string(r) + " gave up after"), std::string::npos) << out;
    EXPECT_NE(out.find("submit idle; completion thread idle"), std::string::npos) << out;
  }
  EXPECT_EQ(vk_sync_submit(nullptr, 0), r);
  EXPECT_TRUE(vk_sync_fence_wait(r, ~0ull));
}
INSTANTIATE_TEST_SUITE_P(Timeouts, FenceGiveUp,
                         ::testing::Values(GiveUpCase{"Ms50", 50, 0}, GiveUpCase{"Ms150", 150, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A stop and a start on a device made again go on from the last value issued.
TEST_F(SyncWorld, RestartContinuesTheTimeline) {
  const u64 v = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  vk_sync_shutdown();
  vk_shutdown();
  vk_sync_start();
  EXPECT_EQ(vk_sync_fence_done(), v);
  EXPECT_GE(gpu_counter(), v);
  EXPECT_TRUE(vk_sync_fence_wait(v, 0));
  const u64 w = vk_sync_submit(nullptr, 0);
  EXPECT_EQ(w, v + 1);
  EXPECT_TRUE(vk_sync_fence_wait(w, ~0ull));
  EXPECT_EQ(gpu_counter(), w);
}
