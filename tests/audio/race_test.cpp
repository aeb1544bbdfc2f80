// The ring's writer against its reader on two threads, with Stop and Start, the device volume
// and Close on the way: nothing is repeated, reordered or lost but what a Stop drops. Meant to
// be run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_out_int.h"
#include "tests/audio/out_fixture.h"

namespace {

struct RaceResult {
  u64 read = 0;          // nonzero frames the reader got
  bool ordered = true;   // each value above the one before
  bool gapless = true;   // each value one above the one before
  bool channels = true;  // channel 1 mirrors channel 0
};

void race(int stop_every, u64 total, RaceResult &res) {
  OutRing r(2, 240);
  std::atomic<int> done{0};
  std::thread reader([&] {
    std::vector<float> buf(256 * 2);
    float last = 0.0f;
    for (;;) {
      const bool finished = done.load(std::memory_order_acquire);
      audio_ring_pull(r.o.get(), buf.data(), 256);
      bool any = false;
      for (int f = 0; f < 256; f++) {
        const float v = buf[f * 2];
        if (v == 0.0f) continue;
        any = true;
        res.read++;
        res.ordered &= v > last;
        res.gapless &= v == last + 1.0f;
        res.channels &= buf[f * 2 + 1] == -v;
        last = v;
      }
      if (finished && !any) break;
      if (!any) sched_yield();
    }
  });
  std::vector<float> frame(480);
  for (u64 k = 0; k < total / 240; k++) {
    for (int i = 0; i < 240; i++) {
      frame[i * 2] = (float)(k * 240 + i + 1);
      frame[i * 2 + 1] = -frame[i * 2];
    }
    while (r.held() + 240 > AUDIO_RING_FRAMES) sched_yield();
    ASSERT_TRUE(audio_ring_push(r.o.get(), frame.data(), 240));
    if (stop_every && k % stop_every == stop_every - 1) {
      audio_out_set_running(r.o.get(), 0);
      audio_out_set_running(r.o.get(), 1);
    }
  }
  // The rest of the ring drains once the reader has seen `done` (the prefill still counts).
  while (r.held() >= 512) sched_yield();
  done.store(1, std::memory_order_release);
  reader.join();
  if (!stop_every) EXPECT_EQ(res.read + r.held(), total);
  EXPECT_EQ(r.o->overruns.load(), 0u);  // the writer waited for room
}

TEST(AudioRace, WriterAgainstReaderKeepsEveryFrameInOrder) {
  RaceResult res;
  race(0, 240000, res);
  EXPECT_TRUE(res.gapless);
  EXPECT_TRUE(res.channels);
  EXPECT_GT(res.read, 0u);
}

TEST(AudioRace, StopsOnTheWayOnlyDropFrames) {
  RaceResult res;
  race(7, 240000, res);
  EXPECT_TRUE(res.ordered);
  EXPECT_TRUE(res.channels);
}

// SDL's own callback thread (the dummy driver) against the writer, Stop and Start, the device
// volume changed from a third thread, and Close while the callback still runs.
TEST(AudioRace, CallbackAgainstWriterVolumeAndClose) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
  setenv("KZV_AUDIO_CHANNELS", "2", 1);
  unsetenv("KZV_AUDIO");
  unsetenv("KZV_AUDIO_OFF");
  unsetenv("KZV_AUDIO_PREFILL_MS");
  audio_out_test_reset();
  std::unique_ptr<AudioOut> o(new AudioOut());
  audio_out_open(o.get(), 48000, 240, 1);
  ASSERT_EQ(o->device_ok, 1);
  std::atomic<int> stop{0};
  std::thread volume([&] {
    for (int i = 0; !stop.load(std::memory_order_acquire); i++) {
      audio_device_set_volume((float)(i % 3));
      sched_yield();
    }
  });
  std::vector<float> frame(480, 0.125f);
  u64 written = 0, played_at_stop = 0;
  int stops = 0;
  float gain_sum = 0.0f;
  // The writer runs until the callback has been through the ring several times. A Stop (and
  // Start) follows each stretch of played frames: a Stop drops what is queued and re-arms the
  // prefill, so Stops that did not wait for playing would keep the output silent.
  for (int k = 0; o->callback_frames.load() < 4 * AUDIO_RING_FRAMES; k++) {
    gain_sum += audio_output_gain();
    if (o->wr.load() - o->rd.load() + 240 <= AUDIO_RING_FRAMES) {
      audio_out_frame(o.get(), frame.data(), (u64)k);
      written += 240;
    } else {
      sched_yield();
    }
    const u64 played = o->callback_nonzero.load();
    if (played >= played_at_stop + 4000) {
      audio_out_set_running(o.get(), 0);
      audio_out_set_running(o.get(), 1);
      played_at_stop = played;
      stops++;
    }
  }
  audio_out_close(o.get());
  stop.store(1, std::memory_order_release);
  volume.join();
  EXPECT_EQ(o->stream, nullptr);
  EXPECT_EQ(o->wr.load(), written);
  EXPECT_LE(o->rd.load(), o->wr.load());
  EXPECT_LE(o->callback_nonzero.load(), written);
  EXPECT_GT(o->callback_nonzero.load(), 0u);
  EXPECT_GT(stops, 0);
  EXPECT_GE(gain_sum, 0.0f);
  audio_device_set_volume(1.0f);
  SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
  unsetenv("KZV_AUDIO_CHANNELS");
}

}  // namespace
