// A running submission machinery on the software driver for one test: hooks are set before it
// starts and put back after it stops, so its threads never see them change.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "platform/plat_clock.h"
#include "tests/support/logged.h"

class SyncWorld : public ::testing::Test {
 protected:
  // Override to replace hooks before the start.
  virtual void hooks() {}
  void SetUp() override {
    vk_hooks_reset();
    hooks();
    vk_sync_start();
  }
  void TearDown() override {
    vk_sync_test_gpu_wait(nullptr, nullptr);
    vk_sync_test_hold_submitter(0);
    vk_sync_shutdown();
    vk_hooks_reset();
  }
  static u64 gpu_counter() {
    u64 v = 0;
    vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v);
    return v;
  }
  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }
  static int count(const std::string &s, const std::string &part) { return test_count(s, part); }
};

// Polls pred every millisecond for up to 10 s; its last answer. (A bound for a wait, never a
// measure of speed.)
inline bool within_10s(const std::function<bool()> &pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    plat_sleep_ms(1);
  }
  return pred();
}
