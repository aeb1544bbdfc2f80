// The mixer's voice path: sample formats, resampling, the walk over the buffer ring, filters and
// routing into the mix buffers.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

// A fixture that plays voice 0 of one renderer into the two buffers of mix 0. Tests set the voice
// up with voice(), put data in its slots and then take one of two paths: mark the slot pending,
// run frame() and read buffer(), or mark it valid and read single samples through audio_walk_start
// without rendering. Everything goes through r, whose lock is held from SetUp to TearDown.
class AudioVoiceMix : public ::testing::Test {
 protected:
  void SetUp() override NO_THREAD_SAFETY_ANALYSIS {
    low_reset();
    r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
    r->mixes[0].in_use = 1;
    r->mixes[0].buffer_count = 2;
    // Voice channel resources 0 and 1 feed mix buffers 0 and 1 at full volume.
    r->channels[0].mix[0] = 1;
    r->channels[1].mix[1] = 1;
  }
  void TearDown() override NO_THREAD_SAFETY_ANALYSIS {
    // The lock lives in the renderer, so it has to be released before bare_free.
    plat_mutex_unlock(&r->lock);
    bare_free(r);
  }
  // Hands out the same slot on each call. Only the input parameters and the started state are set
  // again; buffers, valid and pending marks, position and ADPCM state stay as an earlier use in
  // the same test left them.
  ServerVoice *voice(u8 format, u32 channels, u32 rate) NO_THREAD_SAFETY_ANALYSIS {
    ServerVoice *v = &r->voices[0];
    v->in.in_use = 1;
    v->in.sample_format = format;
    v->in.channel_count = channels;
    v->in.sample_rate = rate;
    v->in.pitch = 1;
    v->in.volume = 1;
    v->in.mix_id = 0;
    v->in.splitter_id = 0xFFFFFFFFu;
    for (int c = 0; c < 6; c++) v->in.channel_ids[c] = c;
    v->state = SV_STARTED;
    return v;
  }
  // A PCM16 buffer of n frames of `channels` channels: sample (k, c) = f(k, c).
  template <typename F>
  AudrenWaveBuffer pcm16(int n, int channels, F f) {
    int16_t *d = static_cast<int16_t *>(low_alloc(sizeof(int16_t) * n * channels));
    for (int k = 0; k < n; k++)
      for (int c = 0; c < channels; c++) d[k * channels + c] = (int16_t)f(k, c);
    // The size counts bytes over all channels while the end counts samples per channel: 1000
    // stereo samples give size 4000 and end 1000. The zeroed fields leave the buffer without a
    // loop or an end of stream.
    AudrenWaveBuffer b = {};
    b.address = low_addr(d);
    b.size = sizeof(int16_t) * n * channels;
    b.end = n;
    return b;
  }
  const float *buffer(int b) NO_THREAD_SAFETY_ANALYSIS { return r->mixer->buf + b * r->mixer->frame; }
  void frame() NO_THREAD_SAFETY_ANALYSIS { audren_frame(r); }
  AudioRenderer *r;
};

TEST_F(AudioVoiceMix, Pcm16StereoAtTheRenderersRateIsReproducedExactly) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 2, 48000);
  // The channels differ by 1000, so swapped or mixed channels would show: sample 0 is -15000 on
  // the left and -14000 on the right. Dividing a 16-bit value by 32768 is exact in float, which is
  // why the checks below can ask for equality.
  v->buffers[0] = pcm16(1000, 2, [](int k, int c) { return (k * 37 + c * 1000) % 30000 - 15000; });
  v->pending[0] = 1;
  frame();
  for (int k = 0; k < 240; k++) {
    ASSERT_EQ(buffer(0)[k], (float)((k * 37) % 30000 - 15000) / 32768.0f) << k;
    ASSERT_EQ(buffer(1)[k], (float)((k * 37 + 1000) % 30000 - 15000) / 32768.0f) << k;
  }
  // At a step of exactly 1 no fraction builds up, and one frame uses up 240 of the 1000 samples.
  EXPECT_EQ(v->fraction, 0.0);
  EXPECT_EQ(v->offset, 240u);
}

TEST_F(AudioVoiceMix, A24kVoiceGivesEachSampleAndTheMidpoint) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 1, 24000);
  v->buffers[0] = pcm16(1000, 1, [](int k, int) { return k * 64; });
  v->pending[0] = 1;
  frame();
  for (int k = 0; k < 240; k += 2) {
    // Two output samples cover one source sample. For k = 4 the source sample is 2, worth 128, and
    // output 5 lies halfway to sample 3 (192), at 160.
    ASSERT_EQ(buffer(0)[k], (float)((k / 2) * 64) / 32768.0f) << k;
    ASSERT_EQ(buffer(0)[k + 1], (float)((k / 2) * 64 + 32) / 32768.0f) << k;
  }
}

TEST_F(AudioVoiceMix, SampleFormatsReadAsTheyAreScaled) NO_THREAD_SAFETY_ANALYSIS {
  // The bytes are little-endian and integers are divided by half their range: 00 00 80 is -8388608
  // / 8388608 = -1, and 00 00 00 40 is 2^30 / 2^31 = 0.5. Floats pass unscaled, even above 1, and
  // the two formats that are not sample formats read as silence.
  struct {
    u8 format;
    std::vector<u8> bytes;
    float want;
  } table[] = {
      {FMT_PCM24, {0x00, 0x00, 0x80}, -1.0f},
      {FMT_PCM24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
      {FMT_PCM8, {0x7F}, 0.9921875f},
      {FMT_PCM8, {0x80}, -1.0f},
      {FMT_PCM16, {0x00, 0x80}, -1.0f},
      {FMT_PCM32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
      {FMT_PCMF32, {0x00, 0x00, 0xC0, 0x3F}, 1.5f},
      {FMT_INVALID, {0x7F, 0x7F, 0x7F, 0x7F}, 0.0f},
      {9, {0x7F, 0x7F, 0x7F, 0x7F}, 0.0f},
  };
  for (auto &t : table) {
    ServerVoice *v = voice(t.format, 1, 48000);
    u8 *d = static_cast<u8 *>(low_alloc(t.bytes.size()));
    memcpy(d, t.bytes.data(), t.bytes.size());
    v->buffers[0] = {low_addr(d), t.bytes.size(), 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // No frame runs here to turn a pending slot into a valid one, so the test marks it valid
    // itself.
    v->valid[0] = 1;
    Walk w = audio_walk_start(v);
    EXPECT_EQ(audio_walk_sample(&w, 0), t.want) << (int)t.format;
    EXPECT_EQ(audio_walk_sample(&w, 1), 0.0f) << "a channel the voice does not have";
  }
}

TEST_F(AudioVoiceMix, ANegativeSamplePositionReadsSilence) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 1, 48000);
  AudrenWaveBuffer b = pcm16(8, 1, [](int, int) { return 1000; });
  b.start = -4;
  b.end = 4;
  v->buffers[0] = b;
  v->valid[0] = 1;
  Walk w = audio_walk_start(v);
  EXPECT_EQ(audio_walk_sample(&w, 0), 0.0f);
  // Four samples on from -4 is position 0, the first one with data behind it.
  audio_walk_advance(&w, 4);
  EXPECT_EQ(audio_walk_sample(&w, 0), 1000.0f / 32768.0f);
}

TEST_F(AudioVoiceMix, TheLastSampleLeansTowardsTheNextBufferOrSilenceAfterTheEnd) NO_THREAD_SAFETY_ANALYSIS {
  for (int eos = 0; eos < 2; eos++) {
    ServerVoice *v = voice(FMT_PCM16, 1, 24000);
    // The second pass plays in the same voice, so the marks and the position left by the first
    // must go, or it would not begin at the start of buffer 0.
    memset(v->valid, 0, 4);
    v->index = 0;
    v->offset = 0;
    v->fraction = 0;
    v->buffers[0] = pcm16(2, 1, [](int k, int) { return 1000 * (k + 1); });
    v->buffers[0].end_of_stream = (u8)eos;
    v->buffers[1] = pcm16(2, 1, [](int, int) { return 5000; });
    v->pending[0] = v->pending[1] = 1;
    frame();
    // Samples 1000, (1000 + 2000) / 2, 2000, then halfway to 5000 or to 0.
    EXPECT_EQ(buffer(0)[3], eos ? 1000.0f / 32768.0f : 3500.0f / 32768.0f) << eos;
  }
}

TEST_F(AudioVoiceMix, AdpcmWithoutContextDecodesFromItsFramesStart) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_ADPCM, 1, 48000);
  int16_t *coef = static_cast<int16_t *>(low_alloc(32));
  coef[0] = 2048;  // pair 0: h = v << s + h1
  v->in.extra_address = low_addr(coef);
  v->in.extra_size = 32;
  u8 *data = static_cast<u8 *>(low_alloc(16));
  // Two frames, scale 0, predictor 0: every nibble 1 adds one.
  for (int f = 0; f < 2; f++) {
    data[f * 8] = 0;
    for (int i = 1; i < 8; i++) data[f * 8 + i] = 0x11;
  }
  // 16 bytes are two frames of 14 samples each, hence the end at 28; the start at 20 falls inside
  // the second frame.
  v->buffers[0] = {low_addr(data), 16, 20, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  v->valid[0] = 1;
  v->adpcm.history[0] = 100;  // left from before
  v->adpcm.buffer = -1;
  Walk w = audio_walk_start(v);
  // Sample 20 is the 7th of frame 1 (from 14): 100 + 7 = 107.
  EXPECT_EQ(audio_walk_sample(&w, 0), 107.0f / 32768.0f);
  // The decoder stands one past the sample it has just given.
  EXPECT_EQ(w.aat, 21u);
}

// Runs in a child so that its log can be searched. Two frames are rendered because a message
// repeated per frame would only show from the second one on.
TEST_F(AudioVoiceMix, ASevenChannelVoiceIsSilentAndLoggedOnce) {
  ChildResult res = run_in_child([this]() NO_THREAD_SAFETY_ANALYSIS {
    ServerVoice *v = voice(FMT_PCM16, 7, 48000);
    v->buffers[0] = pcm16(1000, 7, [](int, int) { return 1000; });
    v->pending[0] = 1;
    frame();
    frame();
    for (int k = 0; k < 240; k++)
      if (buffer(0)[k] != 0) exit(1);
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  size_t first = res.output.find("audio: voice channel count unsupported (7)");
  EXPECT_NE(first, std::string::npos) << res.output;
  EXPECT_EQ(res.output.find("audio: voice channel count unsupported (7)", first + 1), std::string::npos);
}

TEST_F(AudioVoiceMix, AVoiceWithoutAValidMixReachesNoBuffer) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 1, 48000);
  v->in.mix_id = -1;
  v->buffers[0] = pcm16(1000, 1, [](int, int) { return 1000; });
  v->pending[0] = 1;
  frame();
  for (int k = 0; k < 240; k++) ASSERT_EQ(buffer(0)[k], 0.0f);
  // The position moves on by a whole frame although nothing is heard.
  EXPECT_EQ(v->offset, 240u) << "still played";
}

TEST_F(AudioVoiceMix, A44kRampStaysContinuousAcrossFrames) NO_THREAD_SAFETY_ANALYSIS {
  // Sample k is k: the output at each point is the position the walk reads, so a sample that
  // slips or repeats between frames shows as a jump.
  ServerVoice *v = voice(FMT_PCMF32, 1, 44100);
  // 200 frames of 240 outputs at 44100/48000 read about 44100 samples, so the ramp of 65536 never
  // runs out.
  const int n = 1 << 16;
  float *d = static_cast<float *>(low_alloc(sizeof(float) * n));
  for (int k = 0; k < n; k++) d[k] = (float)k;
  v->buffers[0] = {low_addr(d), sizeof(float) * n, 0, n, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  v->pending[0] = 1;
  const double step = 44100.0 / 48000.0;
  float last = -1;
  for (int f = 0; f < 200; f++) {
    frame();
    for (int k = 0; k < 240; k++) {
      float x = buffer(0)[k];
      // Floats near 44100 are about 0.004 apart, so the tolerance of 0.01 leaves room for
      // rounding, while a skipped or repeated sample is off by far more. Carrying last over from
      // frame to frame checks the seams too.
      if (last >= 0) ASSERT_NEAR(x - last, step, 0.01) << "frame " << f << " sample " << k;
      last = x;
    }
  }
}

// The rate alone is some 89000 source samples per output sample, before the pitch, so the
// three-sample loop wraps many times between outputs. Any blend of looped samples lies between
// 1000 and 3000; leaning towards silence at the loop's end could fall below that.
TEST_F(AudioVoiceMix, AHugeRateRendersWithoutWalkingEverySample) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 1, 0xFFFFFFFFu);
  v->in.pitch = 1000;
  v->buffers[0] = pcm16(3, 1, [](int k, int) { return 1000 * (k + 1); });
  v->buffers[0].loop = 1;
  v->buffers[0].loop_count = -1;
  v->pending[0] = 1;
  frame();
  for (int k = 0; k < 240; k++) {
    ASSERT_GE(buffer(0)[k], 1000.0f / 32768.0f - 1e-6f) << k;
    ASSERT_LE(buffer(0)[k], 3000.0f / 32768.0f + 1e-6f) << k;
  }
  EXPECT_LT(v->offset, 3u);
  // A loop count of -1 never finishes the buffer, so its slot stays valid.
  EXPECT_EQ(v->valid[0], 1);
}

TEST_F(AudioVoiceMix, DirectRoutingScalesByChannelAndVoiceVolume) NO_THREAD_SAFETY_ANALYSIS {
  ServerVoice *v = voice(FMT_PCM16, 1, 48000);
  v->in.volume = 0.5f;
  r->channels[0].mix[1] = 0.25f;
  v->buffers[0] = pcm16(1000, 1, [](int, int) { return 16384; });
  v->pending[0] = 1;
  frame();
  // 16384 reads as 0.5; the voice volume halves it to 0.25, and the channel's gain of 0.25 into
  // buffer 1 makes 0.0625.
  EXPECT_EQ(buffer(0)[10], 0.25f);
  EXPECT_EQ(buffer(1)[10], 0.0625f);
}

}  // namespace

// A splitter destination's filters keep their state across every source that passes them, in
// pieces of any length: the output follows the filters' recurrence (y = b0·x + z1; z1 = b1·x +
// d0·y + z2; z2 = b2·x + d1·y, filter 0 then filter 1) computed in double precision over the whole
// signal, to within float rounding, whether it comes in one piece or in pieces of 1, 2 or 3
// samples. The coefficients are low-passes whose poles lie close to 1, where rounding is felt most.
TEST(AudioSplitterFilter, StateCarriesAcrossPiecesOfAnyLength) {
  constexpr int kN = 2400;
  // Each row holds b0, b1, b2, d0, d1. The feedback terms are added, not subtracted, so d0 and d1
  // carry their signs accordingly.
  const float coef[2][5] = {{0.0039161f, 0.0078323f, 0.0039161f, 1.815341f, -0.831006f},
                            {0.2f, 0.4f, 0.2f, 0.6f, -0.2f}};
  std::vector<float> in(kN);
  for (int i = 0; i < kN; i++) in[i] = (float)(0.6 * std::sin(i * 0.031) + 0.3 * std::sin(i * 0.57) + (i % 7 == 0 ? 0.1 : 0.0));
  std::vector<double> want(in.begin(), in.end());
  for (int k = 0; k < 2; k++) {
    double z1 = 0, z2 = 0;
    // Each value is replaced in place, so the second pass filters the first one's output.
    for (double &x : want) {
      const double y = coef[k][0] * x + z1;
      z1 = coef[k][1] * x + coef[k][3] * y + z2;
      z2 = coef[k][2] * x + coef[k][4] * y;
      x = y;
    }
  }
  double peak = 0;
  for (double w : want) peak = std::max(peak, std::fabs(w));
  // The error bound below scales with the peak, so this makes sure that the filters let a real
  // signal through.
  ASSERT_GT(peak, 0.3);
  for (int piece : {kN, 240, 3, 2, 1}) {
    // A fresh destination for each piece size starts the filters from zero; within one size the
    // same destination carries their state from piece to piece.
    SplitDest d = {};
    for (int k = 0; k < 2; k++) {
      d.biquads[k].enable = 1;
      for (int i = 0; i < 3; i++) d.biquads[k].numerator[i] = coef[k][i];
      for (int i = 0; i < 2; i++) d.biquads[k].denominator[i] = coef[k][3 + i];
    }
    std::vector<float> out(kN);
    float scratch[kN];
    for (int at = 0; at < kN; at += piece) {
      const int n = std::min(piece, kN - at);
      const float *y = splitter_filter(&d, in.data() + at, scratch, n);
      ASSERT_EQ(y, scratch);
      // The next piece overwrites scratch, so the result is copied out first.
      std::copy(y, y + n, out.begin() + at);
    }
    double worst = 0;
    for (int i = 0; i < kN; i++) worst = std::max(worst, std::fabs(out[i] - want[i]));
    EXPECT_LT(worst, 5e-6 * peak) << "pieces of " << piece;
  }
}

TEST(AudioSplitterFilter, WithoutAnEnabledFilterTheInputPassesUntouched) {
  SplitDest d = {};
  d.biquads[1].numerator[0] = 2.0f;  // not enabled
  float in[4] = {0.5f, -0.25f, 1, 0}, scratch[4] = {};
  // With no filter enabled the input pointer itself comes back and scratch is not written, so a
  // caller must read through the returned pointer rather than from scratch.
  EXPECT_EQ(splitter_filter(&d, in, scratch, 4), in);
  EXPECT_EQ(scratch[0], 0.0f);
}
