// The "vulkan" table as the front end uses it: fences, copies of the handles, waits, finish, the
// synchronous mode and the null back end.
#include <unistd.h>

#include <cstdio>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/vk/replay/replay_world.h"

namespace {

alignas(8) const op_hdr k_second[2] = {{OP_BEGIN, 8}, {OP_END, 8}};

using TableContract = ReplayWorld;

TEST_F(TableContract, FencesGrowHandlesAreCopiedAndFinishWaitsForAll) {
  const u64 h1 = empty_stream(), h2 = (u64)(uintptr_t)k_second;
  g_gate.close();
  qgx_submit_count_raise();
  const u64 f1 = be->submit(&h1, 1);
  g_gate.await(1);  // the replay thread holds the first submission
  u64 arr[2] = {h1, h2};
  qgx_submit_count_raise();
  const u64 f2 = be->submit(arr, 2);
  arr[0] = arr[1] = 0;  // the caller may reuse its array at once
  EXPECT_GT(f1, 0u);
  EXPECT_EQ(f2, f1 + 1);
  EXPECT_LT(gfx_replayed_submits(), qgx_submit_count());
  EXPECT_EQ(be->fence_wait(f2 + 1000, 0), 0) << "a fence no submit produced is not done";
  g_gate.release();
  be->finish();
  EXPECT_GE(be->fence_done(), f2);
  EXPECT_EQ(be->fence_wait(f2, 0), 1);
  EXPECT_EQ(gfx_replayed_submits(), qgx_submit_count());
  const std::vector<std::vector<u64>> want = {{h1}, {h1, h2}};
  EXPECT_EQ(recorded(), want);
}

// Both run in a fresh process: whether the replay thread was ever started is process-wide.
TEST_F(TableContract, WithoutAsynchronousReplayNoThreadAndFencesComeFromTheSubmission) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_env("KZV_REPLAY_ASYNC", "0");
        vk_replay_test_reset();
        const u64 h = empty_stream();
        qgx_submit_count_raise();
        const u64 f1 = be->submit(&h, 1);
        const size_t after_first = recorded().size();
        qgx_submit_count_raise();
        const u64 f2 = be->submit(&h, 1);
        fprintf(stderr, "sync: async %d thread %d steps %llu recorded %zu then %zu replayed %d\n", gfx_replay_async(),
                vk_replay_thread_started(), (unsigned long long)(f2 - f1), after_first, recorded().size(),
                gfx_replayed_submits() == qgx_submit_count());
        _exit(0);
      },
      testing::ExitedWithCode(0), "sync: async 0 thread 0 steps 1 recorded 1 then 2 replayed 1");
}

TEST_F(TableContract, NullBackEndStartsNothingOfVulkan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt_config()->gpu = "null";
        gfx_backend_forget();
        vk_backend_install();
        fprintf(stderr, "null: back end %s async %d replayed %d device %d thread %d\n", gfx_backend()->name,
                gfx_replay_async(), gfx_replayed_submits() == qgx_submit_count(), vk_ctx() != nullptr,
                vk_replay_thread_started());
        _exit(0);
      },
      testing::ExitedWithCode(0), "null: back end null async 0 replayed 1 device 0 thread 0");
}

}  // namespace
