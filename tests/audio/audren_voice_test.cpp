// The voices' wave-buffer rings: what a frame makes playable, and how far a voice moves.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/audio_fixture.h"

namespace {

// Checks how voices move through their wave buffers by setting fields of one renderer voice
// directly, calling the audren_ functions on it and reading the fields back. The renderer's lock
// is taken before each test body and dropped after it, so those calls all run with it held. Most
// tests fill voice 0 through the two helpers. Expected positions come either from hand-counted
// samples or from a plain sample-by-sample walk that serves as the reference.
class AudrenVoices : public ::testing::Test {
 protected:
  // The lock is taken here and released in TearDown; Clang's analysis checks one function at a
  // time and can't follow that, hence the opt-out.
  void SetUp() override NO_THREAD_SAFETY_ANALYSIS {
    low_reset();
    r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
  }
  void TearDown() override NO_THREAD_SAFETY_ANALYSIS {
    // The mutex lives inside the renderer, so it is released before the renderer is freed.
    plat_mutex_unlock(&r->lock);
    bare_free(r);
  }
  // Voice 0, started, with the buffers given made valid at index 0.
  ServerVoice *voice(std::initializer_list<AudrenWaveBuffer> bufs, u32 rate = 48000, float pitch = 1.0f)
      NO_THREAD_SAFETY_ANALYSIS {
    ServerVoice *v = &r->voices[0];
    v->in.in_use = 1;
    v->in.sample_rate = rate;
    v->in.pitch = pitch;
    v->state = SV_STARTED;
    int k = 0;
    for (const AudrenWaveBuffer &b : bufs) {
      v->buffers[k] = b;
      v->valid[k] = 1;
      k++;
    }
    return v;
  }
  // The range is in samples, but the backing is 16 bytes whatever the range, so these buffers
  // serve for counting positions, not for reading sound.
  AudrenWaveBuffer buf(i32 start, i32 end, u8 loop = 0, i32 loop_count = 0, i32 loop_start = 0, u8 eos = 0) {
    AudrenWaveBuffer b = {};
    b.address = low_addr(low_alloc(16));
    b.size = 16;
    b.start = start;
    b.end = end;
    b.loop = loop;
    b.loop_count = loop_count;
    b.loop_start = loop_start;
    b.end_of_stream = eos;
    return b;
  }
  AudioRenderer *r;
};

TEST_F(AudrenVoices, ALoopWithLoopStartPlaysThePassesItCounts) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({buf(100, 300, 1, 2, 150)});
  // 200, then 150, then 150 samples: 500 in all, then the buffer is given back.
  audren_voice_consume(r, v, 499);
  EXPECT_EQ(v->valid[0], 1);
  EXPECT_EQ(v->loops_done, 2);
  // The offset counts from the buffer's start, not from the loop's: 499 - 200 - 150 leaves 149
  // samples into the last pass, which began at 150 - 100 = 50, giving 199.
  EXPECT_EQ(v->offset, 199u);
  audren_voice_consume(r, v, 1);
  EXPECT_EQ(v->valid[0], 0);
  EXPECT_EQ(v->consumed, 1u);
  EXPECT_EQ(v->played, 500u);
}

TEST_F(AudrenVoices, ALoopStartOutsideTheBufferLoopsFromItsStart) NO_THREAD_SAFETY_ANALYSIS {
  // The end is exclusive, so a loop start of 300 is already outside: 250 samples are one pass of
  // 200 and then 50 from the start.
  ServerVoice *v = voice({buf(100, 300, 1, 1, 300)});
  audren_voice_consume(r, v, 250);
  EXPECT_EQ(v->loops_done, 1);
  EXPECT_EQ(v->offset, 50u);
}

TEST_F(AudrenVoices, PitchIsClamped) {
  struct {
    float in;
    double out;
  } table[] = {{0.0f, 1.0}, {-3.0f, 1.0}, {NAN, 1.0}, {100.0f, 64.0}, {64.0f, 64.0}, {0.5f, 0.5}};
  for (auto &t : table) EXPECT_EQ(audren_pitch(t.in), t.out) << t.in;
}

// What the mixer's walk steps over, sample by sample, as its own loop does it.
u64 walk_reference(double step, int frame, double *fraction) {
  u64 n = 0;
  for (int k = 0; k < frame; k++) {
    *fraction += step;
    // A step may exceed 1 (128 in one test below), so several whole samples can come out at once;
    // what remains, below 1, carries into the next frame.
    while (*fraction >= 1) {
      *fraction -= 1;
      n++;
    }
  }
  return n;
}

TEST_F(AudrenVoices, A44kVoiceMovesExactlyWhatTheWalkConsumes) NO_THREAD_SAFETY_ANALYSIS {
  // 1000 frames move about 220500 samples, so this buffer never ends and the offset equals the
  // running total.
  ServerVoice *v = voice({buf(0, 1 << 30)}, 44100);
  double step = 44100.0 / 48000.0, ref_fraction = 0, fma_fraction = 0;
  u64 ref = 0, fma_total = 0;
  int fma_slips = 0;
  for (int f = 0; f < 1000; f++) {
    audren_advance_voices(r);
    ref += walk_reference(step, 240, &ref_fraction);
    ASSERT_EQ(v->offset, ref) << "frame " << f;
    // Exact equality of doubles: the same additions must happen in the same order, since any
    // regrouping rounds differently.
    ASSERT_EQ(v->fraction, ref_fraction) << "frame " << f;
    // One multiply-add over the whole frame rounds apart from the summed steps.
    double want = std::fma(1.0, 240.0 / 48000.0 * 44100.0, fma_fraction);
    u64 whole = (u64)want;
    fma_fraction = want - (double)whole;
    fma_total += whole;
    if (fma_total != ref) fma_slips++;
  }
  // Guards the test itself: had the shortcut agreed on all frames, the checks above couldn't tell
  // the two methods apart.
  EXPECT_GT(fma_slips, 0) << "the single multiply-add would have slipped a sample";
}

TEST_F(AudrenVoices, FrameSamplesMatchTheWalkForManySteps) {
  const double steps[] = {1.0, 0.5, 44100.0 / 48000.0, 22050.0 / 32000.0, 64.0 * 96000 / 48000, 1.0 / 3.0, 2.7};
  for (double step : steps) {
    double a = 0.25, b = 0.25;
    for (int f = 0; f < 50; f++) {
      u64 got = audren_frame_samples(step, 240, &a);
      ASSERT_EQ(got, walk_reference(step, 240, &b)) << step;
      ASSERT_EQ(a, b) << step;
    }
  }
}

TEST_F(AudrenVoices, AHugeRateOverAForeverLoopIsSkippedArithmetically) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({buf(0, 3, 1, -1)}, 0xFFFFFFFFu, 64.0f);
  audren_advance_voices(r);
  double fraction = 0;
  // About 1.37 billion samples in one frame, counted singly here; the loop is 3 long and restarts
  // at 0, so the remainder gives the offset.
  u64 n = walk_reference(64.0 * 4294967295.0 / 48000.0, 240, &fraction);
  EXPECT_EQ(v->played, n);
  EXPECT_EQ(v->offset, n % 3);
  EXPECT_EQ(v->valid[0], 1);
}

TEST_F(AudrenVoices, AHugeCountStopsAtTheLoopCountAndGivesTheBufferBack) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({buf(0, 10, 1, 1000000, 5), buf(0, 7)});
  audren_voice_consume(r, v, 1ull << 40);
  // 10 + 1000000 × 5 samples of the first, then all 7 of the second.
  EXPECT_EQ(v->played, 10u + 5000000u + 7u);
  EXPECT_EQ(v->consumed, 2u);
  EXPECT_EQ(v->valid[0] | v->valid[1], 0);
}

TEST_F(AudrenVoices, AnEmptyBufferWithEndOfStreamStopsTheVoiceWhereTheWalkEnds) NO_THREAD_SAFETY_ANALYSIS {
  AudrenWaveBuffer empty = buf(5, 5);
  empty.end_of_stream = 1;
  ServerVoice *v = voice({buf(0, 10), empty, buf(0, 100)});
  audren_voice_consume(r, v, 50);
  EXPECT_EQ(v->index, 2u);
  EXPECT_EQ(v->offset, 0u) << "the buffer after the end of the stream is not played into";
  // Ten samples did play, but the end of the stream sets the count back to 0.
  EXPECT_EQ(v->played, 0u);
  EXPECT_EQ(v->consumed, 2u);
}

TEST_F(AudrenVoices, PrepareMakesPendingValidAndGivesBackEmptyBuffers) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({});
  v->buffers[0] = buf(0, 0);
  v->buffers[1] = buf(0, 10);
  v->pending[0] = v->pending[1] = 1;
  audren_prepare_voices(r);
  EXPECT_EQ(v->valid[0], 0);
  EXPECT_EQ(v->valid[1], 1);
  // The empty slot 0 is passed over at once, so playing begins at slot 1.
  EXPECT_EQ(v->index, 1u);
  EXPECT_EQ(v->consumed, 1u);
  EXPECT_EQ(r->empty_played, 1u);
}

TEST_F(AudrenVoices, StoppingGivesEveryBufferBack) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({buf(0, 10), buf(0, 10)});
  v->state = SV_STOPPING;
  v->played = 7;
  audren_prepare_voices(r);
  EXPECT_EQ(v->state, SV_STOPPED);
  EXPECT_EQ(v->consumed, 2u);
  EXPECT_EQ(v->played, 0u);
  EXPECT_EQ(r->stop_released, 2u);
}

TEST_F(AudrenVoices, FlushGivesBackValidSlotsFromFlushFrom) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice({buf(0, 10), buf(0, 10), buf(0, 10)});
  v->flush = 2;
  v->flush_from = 1;
  audren_prepare_voices(r);
  EXPECT_EQ(v->valid[0], 1);
  EXPECT_EQ(v->valid[1] | v->valid[2], 0);
  // Two flushed slots take the index from 0 to 2, although slot 0 is still valid.
  EXPECT_EQ(v->index, 2u) << "the index moves once per flushed slot";
  EXPECT_EQ(r->flushed, 2u);
  // The request is used up, so a later prepare doesn't flush again.
  EXPECT_EQ(v->flush, 0u);
}

}  // namespace
