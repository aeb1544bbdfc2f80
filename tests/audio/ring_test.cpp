#include <gtest/gtest.h>

#include <algorithm>

#include "tests/audio/out_fixture.h"

namespace {

bool silent(const std::vector<float> &v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// The callback waits for prefill x frame frames (at least one pull's worth) before it plays.
TEST(AudioRing, PlaysOnlyOnceThePrefillIsQueued) {
  struct Case {
    int prefill, pull, need;
  } cases[] = {{0, 256, 256}, {2, 256, 480}, {4, 256, 960}, {4, 1024, 1024}};
  for (const Case &c : cases) {
    OutRing r(c.prefill);
    int written = 0;
    while (written + 240 < c.need) {
      ASSERT_TRUE(r.push(1.0f + written, 240));
      written += 240;
      EXPECT_TRUE(silent(r.pull(c.pull))) << c.prefill << " " << written;
      EXPECT_EQ(r.o->rd.load(), 0u);
    }
    ASSERT_TRUE(r.push(1.0f + written, 240));
    std::vector<float> got = r.pull(c.pull);
    for (int f = 0; f < c.pull; f++) ASSERT_EQ(got[f], 1.0f + f) << c.prefill << " frame " << f;
    EXPECT_EQ(r.o->underruns.load(), 0u);
    EXPECT_EQ(r.o->callback_nonzero.load(), (u64)c.pull);
  }
}

// Frames come out in order across the end of the ring, every channel with them.
TEST(AudioRing, CarriesEveryFrameAcrossTheRingsEnd) {
  for (int ch : {2, 6}) {
    OutRing r(0, 1000, ch);
    float next_in = 1.0f, next_out = 1.0f;
    for (int round = 0; round < 60; round++) {  // 60000 frames: the ring wraps three times
      ASSERT_TRUE(r.push(next_in, 1000));
      next_in += 1000.0f;
      std::vector<float> s((size_t)1000 * ch);
      audio_ring_pull(r.o.get(), s.data(), 1000);
      for (int f = 0; f < 1000; f++, next_out += 1.0f)
        for (int c = 0; c < ch; c++)
          ASSERT_EQ(s[(size_t)f * ch + c], next_out) << round << " " << f << " " << c;
    }
    EXPECT_EQ(r.o->underruns.load(), 0u);
  }
}

// A writer that stalls: each short pull counts one underrun and its missing frames, then the
// callback plays silence and takes nothing until the prefill is queued again.
TEST(AudioRing, StalledWriterCountsUnderrunsAndRearmsThePrefill) {
  OutRing r(4);
  for (int i = 0; i < 4; i++) ASSERT_TRUE(r.push(1.0f + 240 * i, 240));
  std::vector<float> got = r.pull(512);
  for (int f = 0; f < 512; f++) ASSERT_EQ(got[f], 1.0f + f);
  // The writer stalls: the next pull gets the last 448 frames and 64 of silence.
  got = r.pull(512);
  for (int f = 0; f < 448; f++) ASSERT_EQ(got[f], 513.0f + f);
  for (int f = 448; f < 512; f++) ASSERT_EQ(got[f], 0.0f);
  EXPECT_EQ(r.o->underruns.load(), 1u);
  EXPECT_EQ(r.o->missing_frames.load(), 64u);
  EXPECT_EQ(r.o->ready, 0);

  // Still stalled: silence, no more underruns (the callback is waiting, not short).
  EXPECT_TRUE(silent(r.pull(512)));
  EXPECT_EQ(r.o->underruns.load(), 1u);
  // The writer comes back with less than the prefill: nothing is taken yet.
  ASSERT_TRUE(r.push(5000.0f, 240));
  ASSERT_TRUE(r.push(5240.0f, 240));
  ASSERT_TRUE(r.push(5480.0f, 240));
  EXPECT_TRUE(silent(r.pull(512)));
  EXPECT_EQ(r.held(), 720u);
  ASSERT_TRUE(r.push(5720.0f, 240));
  got = r.pull(512);
  for (int f = 0; f < 512; f++) ASSERT_EQ(got[f], 5000.0f + f);
  EXPECT_EQ(r.o->underruns.load(), 1u);
  EXPECT_EQ(r.o->missing_frames.load(), 64u);
}

// A Stop while 3000 frames are queued: the next pull plays none of them, whether the renderer
// is still stopped, was started again, or has written new frames since.
TEST(AudioRing, StopDropsWhatWasQueuedBeforeIt) {
  enum { STOPPED, RESTARTED, RESTARTED_AND_WRITTEN };
  for (int c : {STOPPED, RESTARTED, RESTARTED_AND_WRITTEN}) {
    OutRing r(0, 1000);
    ASSERT_TRUE(r.push(1.0f, 1000));
    ASSERT_TRUE(r.push(1001.0f, 1000));
    ASSERT_TRUE(r.push(2001.0f, 1000));
    audio_out_set_running(r.o.get(), 0);
    EXPECT_EQ(r.o->flush_until.load(), 3000u);
    if (c != STOPPED) audio_out_set_running(r.o.get(), 1);
    if (c == RESTARTED_AND_WRITTEN) {
      ASSERT_TRUE(r.push(-5000.0f, 1000));
      ASSERT_TRUE(r.push(-4000.0f, 1000));
    }
    std::vector<float> got = r.pull(1024);
    for (int f = 0; f < 1024; f++) ASSERT_FALSE(got[f] >= 1.0f) << c << " frame " << f << " " << got[f];
    EXPECT_GE(r.o->rd.load(), 3000u) << c;
    if (c == RESTARTED_AND_WRITTEN) {
      for (int f = 0; f < 1024; f++) ASSERT_EQ(got[f], -5000.0f + f);
    } else {
      EXPECT_EQ(r.o->callback_nonzero.load(), 0u) << c;
    }
  }
}

// A full ring drops the newest frame and counts it; without a device nothing reads, and the
// ring never fills.
TEST(AudioRing, FullRingDropsTheNewestFrameOnlyWithADevice) {
  OutRing dev(4, 240, 2, 1), none(4, 240, 2, 0);
  for (int i = 0; i < 68; i++) ASSERT_TRUE(dev.push(1.0f, 240)) << i;  // 16320 frames
  EXPECT_FALSE(dev.push(7.0f, 240));
  EXPECT_EQ(dev.o->overruns.load(), 1u);
  EXPECT_EQ(dev.o->wr.load(), 16320u);
  for (int i = 0; i < 200; i++) ASSERT_TRUE(none.push(1.0f, 240));
  EXPECT_EQ(none.o->overruns.load(), 0u);
  EXPECT_EQ(none.o->rd.load(), none.o->wr.load());
  EXPECT_EQ(none.o->wr.load(), 48000u);
}

// The longest valid prefill (500 ms: 100 frames of 240 samples, 24000 frames) is more than the
// ring holds; the callback must still start playing once the ring is as full as it gets.
TEST(AudioRing, TheLongestPrefillIsStillReached) {
  for (int frame : {240, 1024, 100, 1}) {
    OutRing r(100, frame);
    std::vector<float> half((size_t)frame * 2, 0.5f);
    while (audio_ring_push(r.o.get(), half.data(), frame)) {
    }
    std::vector<float> got = r.pull(1024);
    EXPECT_EQ(got[0], 0.5f) << frame;
    EXPECT_EQ(r.o->ready, 1) << frame;
  }
}

}  // namespace
