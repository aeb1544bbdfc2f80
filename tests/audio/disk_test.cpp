// SDL's disk driver writes what the stream is given, as float32 frames and in real time, to a
// file: what the output plays can be read back.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_out_int.h"
#include "tests/support/child.h"

namespace {

struct DiskOut {
  std::string path;
  std::unique_ptr<AudioOut> o{new AudioOut()};

  DiskOut(const char *name, const char *prefill_ms) : path(test_dir(name) + "/out.f32") {
    // SDL keeps its own copy of the environment: the driver and file go in as hints.
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, path.c_str(), SDL_HINT_OVERRIDE);
    setenv("KZV_AUDIO_CHANNELS", "2", 1);
    setenv("KZV_AUDIO_PREFILL_MS", prefill_ms, 1);
    unsetenv("KZV_AUDIO");
    unsetenv("KZV_AUDIO_OFF");
    unsetenv("KZV_AUDIO_RAW");
    audio_out_test_reset();
    audio_out_open(o.get(), 48000, 240, 1);
  }
  ~DiskOut() {
    audio_out_close(o.get());
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    SDL_ResetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE);
    unsetenv("KZV_AUDIO_CHANNELS");
    unsetenv("KZV_AUDIO_PREFILL_MS");
  }
  // Waits until cond holds; false after about a minute (the device stopped taking frames).
  static bool wait_for(const std::function<bool()> &cond) {
    for (int i = 0; i < 60000; i++) {
      if (cond()) return true;
      usleep(1000);
    }
    return false;
  }
  // Writes one 240-sample frame as the render thread does, once the ring has room for it.
  bool write(const float *samples) {
    if (!wait_for([&] { return o->wr.load() - o->rd.load() + 240 <= AUDIO_RING_FRAMES; })) return false;
    audio_out_frame(o.get(), samples, 0);
    return true;
  }
  // Keeps writing silent frames until the callback has taken every frame up to `end`.
  bool drain_to(u64 end) {
    const std::vector<float> zero(480, 0.0f);
    for (int i = 0; i < 60000 && o->rd.load() < end; i++) {
      if (o->wr.load() - o->rd.load() + 240 <= AUDIO_RING_FRAMES)
        audio_out_frame(o.get(), zero.data(), 0);
      else
        usleep(1000);
    }
    return o->rd.load() >= end;
  }
  std::vector<float> played() {
    audio_out_close(o.get());
    std::vector<float> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    float buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
  }
};

float content(u64 f, int c) { return (c ? -1.0f : 1.0f) * (float)(f + 1) / 32768.0f; }

// 250 ms of distinct frames and silence after them, queued while the device is held (a 200 ms
// prefill is set, and met): past whatever silence the device played before, the file holds
// exactly those frames. The only short pull is the one that empties the ring after them.
TEST(AudioDisk, FramesComeOutUnchangedPastTheLeadingSilence) {
  DiskOut d("audio_disk_frames", "200");
  ASSERT_EQ(d.o->device_ok, 1);
  ASSERT_EQ(d.o->prefill, 40);
  // Holding the device keeps the test independent of how promptly this thread is scheduled.
  ASSERT_TRUE(SDL_PauseAudioStreamDevice(d.o->stream));
  const u64 total = 12000, queued = 16320;
  std::vector<float> frame(480);
  for (u64 k = 0; k < queued / 240; k++) {
    for (int i = 0; i < 240; i++)
      for (int c = 0; c < 2; c++) {
        const u64 f = k * 240 + i;
        frame[i * 2 + c] = f < total ? content(f, c) : 0.0f;
      }
    ASSERT_TRUE(d.write(frame.data()));
  }
  ASSERT_TRUE(SDL_ResumeAudioStreamDevice(d.o->stream));
  ASSERT_TRUE(DiskOut::wait_for([&] { return d.o->rd.load() >= queued; }));
  EXPECT_LE(d.o->underruns.load(), 1u);
  EXPECT_EQ(d.o->overruns.load(), 0u);
  EXPECT_EQ(d.o->callback_nonzero.load(), total);
  std::vector<float> out = d.played();
  size_t lead = 0;
  while (lead + 1 < out.size() && out[lead] == 0.0f && out[lead + 1] == 0.0f) lead += 2;
  ASSERT_GE(out.size(), lead + total * 2);
  for (u64 f = 0; f < total; f++)
    for (int c = 0; c < 2; c++)
      ASSERT_EQ(out[lead + f * 2 + c], content(f, c)) << "frame " << f << " channel " << c;
}

// 3000 frames queued behind a prefill that is not reached, then Stop and Start: none of them
// is ever played; what is written after the Start plays whole.
TEST(AudioDisk, StopWithFramesQueuedPlaysNoneOfThem) {
  DiskOut d("audio_disk_stop", "100");
  ASSERT_EQ(d.o->device_ok, 1);
  std::vector<float> old(2000, 0.25f), fresh(480, 0.5f);
  for (int k = 0; k < 3; k++) ASSERT_TRUE(audio_ring_push(d.o.get(), old.data(), 1000));
  EXPECT_EQ(d.o->rd.load(), 0u);  // 3000 frames are short of the 4800-frame prefill
  audio_out_set_running(d.o.get(), 0);
  audio_out_set_running(d.o.get(), 1);
  const u64 start = d.o->wr.load();
  const u64 total = 9600;
  for (u64 k = 0; k < total / 240; k++) ASSERT_TRUE(d.write(fresh.data()));
  ASSERT_TRUE(d.drain_to(start + total));
  EXPECT_EQ(d.o->callback_nonzero.load(), total);
  std::vector<float> out = d.played();
  size_t fresh_count = 0, old_count = 0;
  for (float x : out) {
    fresh_count += x == 0.5f;
    old_count += x == 0.25f;
  }
  EXPECT_EQ(old_count, 0u);
  EXPECT_EQ(fresh_count, total * 2);
}

}  // namespace
