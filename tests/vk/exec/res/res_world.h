// A replay state on the software driver with validation on: the submission machinery runs, the
// state's fence is reserved, and every fence the test reserved is submitted and completed before
// the spare lists are emptied at the end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

class ResWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    vk_hooks_reset();
    vk_sync_start();
    errors_before_ = vk_validation_errors_total();
    res_test_forget();
    res_test_zero = zero_buffer;
    ex = std::make_unique<VkExec>();
    ex->fence = reserve();
  }
  void TearDown() override {
    complete(last_);
    vk_exec_cb_shutdown();
    vk_sync_shutdown();
    res_test_forget();
    res_test_zero = nullptr;
    res_test_written = nullptr;
    vk_hooks_reset();
    EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0);
    unsetenv("KZV_VK_VALIDATION");
  }
  u64 reserve() {
    last_ = vk_sync_reserve();
    return last_;
  }
  // Submits up to fence and waits for it.
  static void reach(u64 fence) {
    u64 v = 0;
    do v = vk_sync_submit(nullptr, 0);
    while (v < fence);
    ASSERT_TRUE(vk_sync_fence_wait(fence, ~0ull));
  }
  // Reaches fence, then waits for until() (callbacks queued for later fences hold back those
  // queued after them, so an earlier fence's completion is seen through what it did).
  static bool complete_until(u64 fence, const std::function<bool()> &until) {
    reach(fence);
    for (int i = 0; i < 10000 && !until(); i++) plat_sleep_ms(1);
    return until();
  }
  // Reaches the newest reserved fence and waits for every completion callback queued so far.
  static void complete(u64 fence) {
    if (!fence) return;
    reach(fence);
    std::atomic<int> ran{0};
    vk_completion_add(fence, [](void *a) { static_cast<std::atomic<int> *>(a)->store(1); }, &ran);
    for (int i = 0; i < 10000 && !ran.load(); i++) plat_sleep_ms(1);
    ASSERT_EQ(ran.load(), 1);
  }
  static int spare_chunks() {
    int c = 0, p = 0;
    res_test_spares(&c, &p);
    return c;
  }
  static int spare_pools() {
    int c = 0, p = 0;
    res_test_spares(&c, &p);
    return p;
  }
  static int count_of(const std::string &s, const std::string &part) {
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
    return n;
  }
  // A distinct handle that stands for the zero buffer (never used by the device here).
  static VkBuffer zero_buffer(void) { return (VkBuffer)(uintptr_t)0x2e80; }

  std::unique_ptr<VkExec> ex;
  u64 last_ = 0;
  i64 errors_before_ = 0;
};
