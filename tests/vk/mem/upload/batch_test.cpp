// Upload batches: joining, early sends, flushes with and without an open batch, and a flush
// from another thread while one records into the batch.
#include <thread>

#include "platform/plat_clock.h"
#include "tests/vk/mem/upload/upload_world.h"

using UploadBatch = UploadWorld;

namespace {

// What a nested begin sees, and whether an early send happens while this thread is inside twice.
struct Nested {
  VkCommandBuffer outer, inner;
  UpTestView view;
  int open_after_early_sends;
};
// The analysis does not follow a recursive lock taken twice on purpose.
Nested begin_twice(void) NO_THREAD_SAFETY_ANALYSIS {
  Nested n;
  n.outer = vk_upload_begin();
  n.inner = vk_upload_begin();
  n.view = upload_test_view();
  vk_upload_flush_over(0);                              // this thread is inside
  std::thread([] { vk_upload_flush_over(0); }).join();  // another thread while this one is inside
  n.open_after_early_sends = upload_test_view().open_active;
  vk_upload_end();
  vk_upload_end();
  return n;
}

}  // namespace

TEST_F(UploadBatch, NestedBeginJoinsAndNoEarlySendWhileInside) {
  const Nested n = begin_twice();
  EXPECT_EQ(n.inner, n.outer);
  EXPECT_EQ(n.view.calls, 2u);
  EXPECT_EQ(n.view.depth, 2);
  EXPECT_EQ(n.open_after_early_sends, 1);
  EXPECT_EQ(upload_test_view().open_active, 1);
  vk_upload_flush_over(0);  // nobody inside: sent
  UpTestView v = upload_test_view();
  EXPECT_EQ(v.open_active, 0);
  EXPECT_EQ(v.ninflight + (v.done_seq == v.next_seq), 1);
}

TEST_F(UploadBatch, EarlySendOnlyPastTheLimits) {
  vk_upload_begin();
  vk_upload_end();
  vk_upload_flush_over(64ull << 20);
  EXPECT_EQ(upload_test_view().open_active, 1);
  vk_upload_begin();
  vk_upload_work(0x3FFFFFF);
  vk_upload_end();
  vk_upload_flush_over(64ull << 20);
  EXPECT_EQ(upload_test_view().open_active, 1);
  vk_upload_begin();
  vk_upload_work(1);
  vk_upload_end();
  vk_upload_flush_over(64ull << 20);
  EXPECT_EQ(upload_test_view().open_active, 0);
  for (int i = 0; i < 127; i++) {
    vk_upload_begin();
    vk_upload_end();
  }
  vk_upload_flush_over(64ull << 20);
  EXPECT_EQ(upload_test_view().calls, 127u);
  vk_upload_begin();
  vk_upload_end();
  vk_upload_flush_over(64ull << 20);
  EXPECT_EQ(upload_test_view().open_active, 0);
}

TEST_F(UploadBatch, FlushWithNoOpenBatchStillWaitsAndCollects) {
  static std::atomic<int> ran;
  ran = 0;
  close_gate();
  vk_upload_begin();
  vk_upload_end();
  const u64 seq = vk_upload_flush(0);  // the batch just opened
  EXPECT_EQ(upload_batches(), seq);
  vk_defer_call([](void *) { ran++; }, nullptr);
  std::atomic<int> opened{0};
  std::thread gpu([&] {
    plat_sleep_ms(50);
    opened = 1;
    open_gate();
  });
  EXPECT_EQ(vk_upload_flush(1), seq);
  EXPECT_EQ(opened.load(), 1);
  UpTestView v = upload_test_view();
  EXPECT_EQ(v.ninflight, 0);
  EXPECT_EQ(v.done_seq, seq);
  EXPECT_EQ(ran.load(), 1);
  gpu.join();
}

TEST_F(UploadBatch, FlushFromAnotherThreadWaitsForTheOneInside) {
  HostBuf dst = host_buffer(256);
  memset(dst.map, 0, 256);
  std::atomic<int> inside{0}, flushing{0};
  std::thread recorder([&] {
    VkCommandBuffer cb = vk_upload_begin();
    vkCmdFillBuffer(cb, dst.buf, 0, 128, 0x11111111u);
    inside = 1;
    while (!flushing.load()) plat_sleep_ms(1);
    plat_sleep_ms(20);  // the flush is most likely blocked by now; the result holds either way
    vkCmdFillBuffer(cb, dst.buf, 128, 128, 0x22222222u);
    vk_upload_end();
  });
  while (!inside.load()) plat_sleep_ms(1);
  flushing = 1;
  vk_upload_flush(1);
  read_back(dst);
  EXPECT_EQ(dst.map[0], 0x11);
  EXPECT_EQ(dst.map[127], 0x11);
  EXPECT_EQ(dst.map[128], 0x22);
  EXPECT_EQ(dst.map[255], 0x22);
  UpTestView v = upload_test_view();
  EXPECT_EQ(v.open_active, 0);
  EXPECT_EQ(v.ninflight, 0);
  recorder.join();
  free_buffer(dst);
}
