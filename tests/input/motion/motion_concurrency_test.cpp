// Readers share a fusion's lock while a feeder writes: every read is a consistent run of the
// newest samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "input/input_motion_int.h"
#include "input/input_players.h"
#include "tests/input/motion/motion_pad.h"

namespace {

TEST(MotionConcurrency, ReadersSeeWholeNewestFirstRunsWhileFed) {
  MotionFusion *m = motion_new();
  constexpr int kSamples = 20000;
  constexpr uint64_t kStep = 4000000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 8; r++)
    readers.emplace_back([&] {
      MotionState out[MOTION_RING];
      do {
        // A read clock far ahead would see every sample as stale; one far behind sees them all.
        int n = motion_read(m, out, MOTION_RING, 0);
        for (int i = 0; i < n; i++) {
          if (i && out[i].sampling != out[i - 1].sampling - 1) bad++;
          if (out[i].delta_ns != (int64_t)kStep && out[i].sampling != 1) bad++;
          for (float v : out[i].dir)
            if (!std::isfinite(v)) bad++;
        }
        reads++;
      } while (!done.load());
    });
  const double acc[3] = {0, 0, -1}, gyro[3] = {0.5, 1.0, 2.0};
  for (int i = 1; i <= kSamples; i++) {
    motion_feed(m, acc, gyro, i * kStep);
    if (i % 5000 == 0) motion_restart(m);
  }
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  MotionState last;
  ASSERT_EQ(motion_read(m, &last, 1, kSamples * kStep), 1);
  EXPECT_EQ(last.sampling, kSamples);
  motion_test_free(m);
}

SDL_Gamepad *the_pad;
SDL_Gamepad *slot_pad(int slot) { return slot == 0 ? the_pad : nullptr; }

// The thread's rounds on a virtual pad, eight readers of its player, and the pad scan clearing
// the slot and the game restarting the sensor meanwhile.
TEST(MotionConcurrency, RoundsReadersRestartsAndSlotClears) {
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
  VirtualPad vp;
  ASSERT_TRUE(vp.attach("Concurrent Pad", 2)) << SDL_GetError();
  vp.gyro[0] = 1.0f;
  the_pad = vp.pad;
  MotionTestHooks h{};
  h.slot_pad = slot_pad;
  motion_test_hooks(&h);
  motion_test_reset();
  MotionFusion *m = motion_player(0);
  motion_test_clear(m);

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread feeder([&] {
    for (uint64_t t = 1; t <= 2000; t++) motion_round(t * 4 * kMs);
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; r++)
    readers.emplace_back([&] {
      MotionState out[MOTION_RING];
      do {
        int n = motion_read(m, out, MOTION_RING, 0);
        for (int i = 1; i < n; i++)
          if (out[i].sampling != out[i - 1].sampling - 1) bad++;
      } while (!done.load());
    });
  for (int i = 0; !done.load(); i++) {
    if (i % 2) {
      motion_restart(m);
    } else {
      plat_mutex_lock(&input_lock);
      motion_slot_clear(0);
      plat_mutex_unlock(&input_lock);
    }
    plat_yield();
  }
  feeder.join();
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  MotionState last;
  EXPECT_EQ(motion_read(m, &last, 1, 0), 1);
  EXPECT_EQ(last.sampling, 2000) << "every round fed";

  motion_test_hooks(nullptr);
  motion_test_reset();
  vp.detach();
  SDL_Quit();
}

}  // namespace
