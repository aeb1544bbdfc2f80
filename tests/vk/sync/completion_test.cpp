// The completion thread: callbacks in the order queued, deferred lists, the write-back order wait
// and the hang line.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/vk/sync/sync_world.h"

namespace {

struct Ran {
  int id;
  u64 gpu;   // the timeline's counter when it ran
  u64 done;  // what fence waiters saw done when it ran
};
std::mutex ran_mx;
std::vector<Ran> ran;

void note(void *arg) {
  u64 gpu = 0;
  vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &gpu);
  std::lock_guard<std::mutex> g(ran_mx);
  ran.push_back(Ran{(int)(intptr_t)arg, gpu, vk_sync_fence_done()});
}
void *id(int i) { return (void *)(intptr_t)i; }

class Completion : public SyncWorld {
 protected:
  void SetUp() override {
    ran.clear();
    SyncWorld::SetUp();
  }
  static std::vector<Ran> taken() {
    std::lock_guard<std::mutex> g(ran_mx);
    return ran;
  }
};

}  // namespace

// Callbacks run in the order they were queued, equal values in call order, each only once the
// GPU reached its value and before waiters see that value done; one for a value already done
// waits for those queued before it.
TEST_F(Completion, CallbacksRunInTheOrderQueued) {
  const u64 old = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(old, ~0ull));
  const u64 a = vk_sync_reserve(), b = vk_sync_reserve();
  vk_completion_add(a, note, id(1));
  vk_completion_add(a, note, id(2));
  vk_completion_add(b, note, id(3));
  vk_completion_add(old, note, id(4));  // done already, but queued after the others
  plat_sleep_ms(20);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(vk_sync_submit(nullptr, 0), a);
  EXPECT_EQ(vk_sync_submit(nullptr, 0), b);
  ASSERT_TRUE(vk_sync_fence_wait(b, ~0ull));
  ASSERT_TRUE(within_10s([] { return taken().size() == 4; }));
  const std::vector<Ran> r = taken();
  const u64 want[] = {a, a, b, old};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r[i].id, i + 1);
    EXPECT_GE(r[i].gpu, want[i]) << "callback " << i + 1;
  }
  EXPECT_LT(r[0].done, a);
  EXPECT_LT(r[2].done, b);
}

// A callback for a value already done runs at the next wake of the completion thread.
TEST_F(Completion, ALateCallbackForADoneValueRuns) {
  const u64 v = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  vk_completion_add(v, note, id(7));
  ASSERT_TRUE(within_10s([] { return taken().size() == 1; }));
  EXPECT_EQ(taken()[0].id, 7);
}

// A thread's deferred list takes its callbacks; queued later they run like any other.
TEST_F(Completion, DeferredListHoldsCallbacksUntilQueued) {
  VkCompletionList list{};
  vk_completion_defer(&list);
  for (int i = 0; i < 70; i++) vk_completion_add(1, note, id(i));  // past the first capacity
  vk_completion_defer(nullptr);
  ASSERT_EQ(list.n, 70);
  EXPECT_GE(list.cap, 70);
  const u64 v = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  plat_sleep_ms(20);
  EXPECT_TRUE(taken().empty());
  for (int i = 0; i < list.n; i++) vk_completion_add(list.e[i].fence, list.e[i].fn, list.e[i].arg);
  free(list.e);
  ASSERT_TRUE(within_10s([] { return taken().size() == 70; }));
  const std::vector<Ran> r = taken();
  for (int i = 0; i < 70; i++) EXPECT_EQ(r[i].id, i);
}

namespace {

// A GPU that the completion thread sees stuck below stuck_at while held.
std::atomic<int> held;
std::atomic<u64> stuck_at;
std::atomic<u64> waits, fake_ns;
u64 stuck_wait(u64 want, u64) {
  plat_sleep_ms(1);
  waits++;
  fake_ns += 100000000ull;  // as long as a real time-out
  u64 v = 0;
  vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v);
  if (held.load() && v >= stuck_at.load()) v = stuck_at.load() - 1;
  return v;
}
u64 fake_clock() { return 1000000000ull + fake_ns.load(); }

std::atomic<int> hangs;
void count_hang() { hangs++; }

class Hang : public SyncWorld {
  void hooks() override { vk_hooks.crumbs_report_hang = count_hang; }
};

}  // namespace

// A GPU that does not reach a value for 5 s is reported once, however long it stays stuck.
TEST_F(Hang, ReportedOnce) {
  vk_sync_test_rearm_hang();
  hangs = 0;
  waits = 0;
  held = 1;
  stuck_at = vk_sync_issued() + 1;
  vk_sync_test_gpu_wait(stuck_wait, fake_clock);
  const std::string out = logged([] {
    const u64 v = vk_sync_submit(nullptr, 0);
    EXPECT_TRUE(within_10s([] { return waits.load() >= 60; }));
    EXPECT_FALSE(vk_sync_fence_wait(v, 0));
    EXPECT_EQ(hangs.load(), 1);
    EXPECT_TRUE(within_10s([] { return waits.load() >= 200; }));  // 20 s of the fake clock
    held = 0;
    EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
  });
  EXPECT_EQ(hangs.load(), 1);
  EXPECT_EQ(count(out, "vk: the GPU has not finished submission " + std::to_string(stuck_at.load()) +
                           " in 5 s and the driver reports no device loss"),
            1)
      << out;
}

namespace {

std::atomic<u64> wb_for, wb_need;
u64 need_take(u64 fence) { return fence == wb_for.load() ? wb_need.load() : 0; }

class WriteBack : public SyncWorld {
  void hooks() override { vk_hooks.mem_wb_need_take = need_take; }
};

}  // namespace

// A part that needs an earlier submission's write-back is not sent before it, even past 500 ms:
// the miss is reported once and the wait goes on.
TEST_F(WriteBack, APartWaitsForItsWriteBack) {
  held = 1;
  stuck_at = vk_sync_issued() + 1;
  vk_sync_test_gpu_wait(stuck_wait, nullptr);
  const std::string out = logged([] {
    const u64 first = vk_sync_submit(nullptr, 0);
    wb_need = first;
    wb_for = first + 1;
    std::atomic<u64> second{0};
    std::thread t([&] { second = vk_sync_submit(nullptr, 0); });
    plat_sleep_ms(700);
    EXPECT_EQ(second.load(), 0u);
    EXPECT_EQ(vk_sync_issued(), first);
    EXPECT_EQ(vk_sync_fence_queued(), first);
    u64 gpu = 0;
    vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &gpu);
    EXPECT_EQ(gpu, first);
    held = 0;
    t.join();
    EXPECT_EQ(second.load(), first + 1);
    EXPECT_TRUE(vk_sync_fence_wait(first + 1, ~0ull));
  });
  EXPECT_EQ(count(out, "vk: KZV_WB_ORDER: the write-back of " + std::to_string(wb_need.load()) +
                           " did not come in 500 ms"),
            1)
      << out;
  wb_for = 0;
}

namespace {
int tl_yes() { return 1; }
// The completion thread collects after it has reported, so the value it had reached then tells
// when the report for that value has been written.
std::atomic<u64> collected_at{0};
void note_collect() { collected_at.store(vk_sync_fence_done()); }
class CallbackCost : public SyncWorld {
  void hooks() override {
    vk_hooks.tl_on = tl_yes;
    vk_hooks.mem_collect = note_collect;
  }
};
}  // namespace

// With the frame timeline on, what the callbacks cost is reported by function every 3000 values.
TEST_F(CallbackCost, ReportedPerFunctionEveryThreeThousandValues) {
  const std::string out = logged([] {
    vk_completion_add(vk_sync_issued() + 1, note, id(1));
    u64 v = 0;
    for (int i = 0; i < 3000; i++) v = vk_sync_submit(nullptr, 0);
    EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
    for (int i = 0; i < 1000 && collected_at.load() < v; i++) plat_sleep_ms(10);
  });
  EXPECT_EQ(count(out, "vk: completion side effects per value over "), 1) << out;
  EXPECT_EQ(count(out, "(KZV_TRACE_TL, tools/run/sym.py); build/kzv+0x"), 1) << out;
  EXPECT_EQ(count(out, " ms (1)"), 1) << out;
}
