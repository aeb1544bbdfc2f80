// Presents: the hand-over to the "vk present" thread with the reserved value, skipped pictures
// that still signal their value, and the game held at most one present ahead of the replay.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/vk/replay/replay_world.h"

namespace {

using Presents = ReplayWorld;

// Guards jobs, which the present thread fills while the test thread clears and reads it.
std::mutex jobs_lock;
std::vector<PresentJob> jobs;

VkTexImage make_image(void) {
  VkTexImage img{};
  img.image = (VkImage)(uintptr_t)0x1000;
  // This is the Vulkan format 37 that the expected log line names.
  img.format = VK_FORMAT_R8G8B8A8_UNORM;
  img.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  img.width = 64;
  img.height = 32;
  return img;
}
// At namespace scope because the hook, a lambda without captures, returns its address to another
// thread.
VkTexImage k_image = make_image();

u64 take_job(const PresentJob *job) {
  {
    // The inner block lets the lock go before the submission, so the lock is not held during it.
    std::lock_guard<std::mutex> g(jobs_lock);
    jobs.push_back(*job);
  }
  // The returned value must be the one reserved for this present, or the process ends, as the last
  // test shows.
  return vk_sync_submit(nullptr, 0);
}

TEST_F(Presents, PictureGoesToThePresentThreadWithItsReservedValue) {
  vk_hooks.texture_get = [](const tex_t *) -> VkTexImage * { return &k_image; };
  vk_hooks.present_job = take_job;
  {
    std::lock_guard<std::mutex> g(jobs_lock);
    // The list outlives a test, so jobs of an earlier run are dropped first.
    jobs.clear();
  }
  tex_t tex{};
  tex.d.format = 0x38;  // the log line names the texture's own QGX format
  const int crop[4] = {1, 2, 30, 20};
  const u64 h = empty_stream();
  // The counter is not reset here, so the frame numbers are checked relative to it.
  const u64 frames0 = gfx_counters.frames;
  testing::internal::CaptureStderr();
  const u64 f0 = be->submit(&h, 1);
  be->present(&tex, crop, 777);
  be->present(&tex, nullptr, 888);
  const u64 f1 = be->submit(&h, 1);
  be->finish();
  const std::string log = testing::internal::GetCapturedStderr();
  std::lock_guard<std::mutex> g(jobs_lock);
  ASSERT_EQ(jobs.size(), 2u);
  // Submissions and presents draw from one sequence: the first submission has f0, the presents f0
  // + 1 and f0 + 2, the second submission f0 + 3.
  EXPECT_EQ(jobs[0].value, f0 + 1);
  EXPECT_EQ(jobs[1].value, f0 + 2);
  EXPECT_EQ(f1, f0 + 3);
  EXPECT_EQ(jobs[0].frame, frames0 + 1);
  EXPECT_EQ(jobs[1].frame, frames0 + 2);
  EXPECT_EQ(jobs[0].image, k_image.image);
  // The size is that of the image, not of the crop; the texture's own size is left at 0.
  EXPECT_EQ(jobs[0].w, 64);
  EXPECT_EQ(jobs[0].h, 32);
  EXPECT_EQ(jobs[0].has_crop, 1);
  EXPECT_EQ(jobs[0].crop[2], 30);
  EXPECT_EQ(jobs[0].at, 777u);
  EXPECT_EQ(jobs[1].has_crop, 0);
  // Two presents of the same format give a single line.
  EXPECT_EQ(count_lines(log, "vk: present of QGX format 0x38 (Vulkan 37) from frame"), 1) << log;
  EXPECT_EQ(be->fence_wait(f1, ~0ull), 1);
}

TEST_F(Presents, SkippedPicturesStillSignalTheirValuesAndLogEightTimes) {
  tex_t tex{};
  tex.d.format = 0x55;
  const u64 h = empty_stream();
  testing::internal::CaptureStderr();
  const u64 f0 = be->submit(&h, 1);
  for (int i = 0; i < 10; i++) be->present(&tex, nullptr, 0);
  const u64 f1 = be->submit(&h, 1);
  // There is no time limit: a skipped present that left its value unsignalled would hang the test
  // here.
  EXPECT_EQ(be->fence_wait(f1, ~0ull), 1);
  be->finish();
  const std::string log = testing::internal::GetCapturedStderr();
  // Ten presents take f0 + 1 to f0 + 10, so the next submission gets f0 + 11.
  EXPECT_EQ(f1, f0 + 11) << "each present reserves one value";
  EXPECT_EQ(count_lines(log, "(format 0x55) skipped: no colour image"), 8) << log;
  EXPECT_GE(be->fence_done(), f1);
}

TEST_F(Presents, SecondPresentWaitsForTheFirstAsAFrameBoundWait) {
  tex_t tex{};
  g_gate.close();
  be->present(&tex, nullptr, 0);
  g_gate.await(1);  // the replay thread is inside the first present
  std::atomic<int> returned{0};
  // The second present blocks, so it needs its own thread; this one has to stay free to open the
  // gate.
  std::thread game([&] {
    be->present(&tex, nullptr, 0);
    returned = 1;
  });
  while (vk_replay_counters().dr_tcalls[DR_FRAME_BOUND] < 2) std::this_thread::yield();
  // The counter shows that the second call has reached its wait; the pause then gives it time to
  // return too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 0) << "the second present returned before the first was replayed";
  // The gate must open before the join, as the game thread cannot return until the first present
  // is replayed.
  g_gate.release();
  game.join();
  be->finish();
  const ReplayCounters c = vk_replay_counters();
  EXPECT_EQ(c.dr_tcalls[DR_FRAME_BOUND], 2u);
  // Both presents count as calls, but only the second had to wait.
  EXPECT_EQ(c.dr_twaits[DR_FRAME_BOUND], 1u);
  EXPECT_GT(c.dr_tns[DR_FRAME_BOUND], 0u);
}

// The value a present was queued with is what its submission must signal; anything else ends
// the process.
TEST_F(Presents, PresentThreadSignallingAnotherValueIsFatal) {
  // This style runs the test binary afresh for the child, because a plain fork would copy only the
  // calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the wrong value went unnoticed, the block would reach _exit(0) and fail the expected code
  // 70.
  EXPECT_EXIT(
      {
        vk_hooks.texture_get = [](const tex_t *) -> VkTexImage * { return &k_image; };
        vk_hooks.present_job = [](const PresentJob *job) -> u64 { return job->value + 5; };
        tex_t tex{};
        be->present(&tex, nullptr, 0);
        be->finish();
        _exit(0);
      },
      testing::ExitedWithCode(70), "vk: the present of frame [0-9]+ signalled [0-9]+, queued as [0-9]+");
}

}  // namespace
