// A part waits for the earlier write-back it depends on before its shadow sync: the sync takes
// the part's merge bases, which must already hold the earlier submission's bytes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "tests/vk/sync/sync_world.h"

namespace {

std::mutex order_mx;
std::string order;  // 'W' for each write-back wait, 'S' for each shadow sync
u64 seen_fence;

void note_call(char c, u64 fence) {
  std::lock_guard<std::mutex> g(order_mx);
  order += c;
  seen_fence = fence;
}

// A need that names the value before the part's, already done (the test waits for it): the part
// goes on without waiting.
u64 need_done(u64 fence) {
  note_call('W', fence);
  return fence - 1;
}
void sync_note(u64 fence) { note_call('S', fence); }

u32 record_one_split(VkCommandBuffer, const u64 *, int, u64) {
  vk_sync_split();
  return 0;
}

class WriteBackFirst : public SyncWorld {
  void hooks() override {
    vk_hooks.mem_wb_need_take = need_done;
    vk_hooks.mem_shadow_sync = sync_note;
    vk_hooks.exec_record = record_one_split;
  }
};

}  // namespace

TEST_F(WriteBackFirst, InTheSplitAndTheLastPart) {
  ASSERT_TRUE(vk_sync_fence_wait(vk_sync_submit(nullptr, 0), ~0ull));  // a nonzero value done
  const u64 skips0 = sy.wb_skips.load();
  {
    std::lock_guard<std::mutex> g(order_mx);
    order.clear();
  }
  const u64 v = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  std::lock_guard<std::mutex> g(order_mx);
  EXPECT_EQ(order, "WSWS");
  EXPECT_EQ(seen_fence, v);
  EXPECT_EQ(sy.wb_skips.load() - skips0, 2u);
}
