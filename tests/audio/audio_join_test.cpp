// The renderer with its real output and effects: an update's effect records reach the effect
// slots and run on their mix in the frame, their statistics come back in the response, and every
// frame goes to the output, which the voices' diagnostics follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio_fx_param.h"
#include "audio/audren_out_int.h"
#include "core/base/host.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

std::vector<float> g_pushed;

void capture(AudioRenderer *, const float *s, int frames, int channels) {
  g_pushed.assign(s, s + frames * channels);
}

float rd_float(const u8 *p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// An update with one mono voice of constant 0.25, mix 0 of two buffers, a device sink reading
// both, and (when with_effects) a buffer mix copying buffer 0 into buffer 1 and a limiter with
// statistics on buffer 0.
UpdateBuilder playing_update(const AudrenParameter &p, const float *wave, bool first, bool with_effects) {
  UpdateBuilder b(p, rev_word(':'));
  route_to_device(b, 2, 2);
  AudrenVoiceIn &v = b.voices[0];
  v.in_use = 1;
  v.is_new = first;
  v.sample_format = FMT_PCMF32;
  v.sample_rate = 48000;
  v.channel_count = 1;
  v.pitch = 1;
  v.volume = 1;
  v.splitter_id = 0xFFFFFFFFu;
  v.wave_buffers[0] = {low_addr(wave), 4 * 24000, 0, 24000, 0, 0, first ? (u8)0 : (u8)1, 0, 0, 0, 0, 0, 0};
  for (int k = 1; k < 4; k++) v.wave_buffers[k].sent = 1;
  if (!with_effects) return b;
  AudrenEffectIn &mixer = b.effects[0];
  mixer.type = 1;
  mixer.enabled = 1;
  mixer.is_new = first;
  AudrenBufferMixParam bm = {};
  bm.input[0] = 0;
  bm.output[0] = 1;
  bm.volume[0] = 1.0f;
  bm.count = 1;
  memcpy(mixer.specific, &bm, sizeof bm);
  AudrenEffectIn &limiter = b.effects[1];
  limiter.type = 7;
  limiter.enabled = 1;
  limiter.is_new = first;
  limiter.order = 1;
  AudrenLimiterParam lp = {};
  lp.channel_max = 1;
  lp.channels = 1;
  lp.attack = lp.release = 0.5f;
  lp.threshold = 1.0f;
  lp.input_gain = lp.output_gain = 1.0f;
  lp.delay_min = 1;
  lp.delay_max = 4;
  lp.status = 1;
  lp.statistics_enabled = 1;
  memcpy(limiter.specific, &lp, sizeof lp);
  return b;
}

class AudioJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    low_reset();
    audren_out.audio_out_push = capture;
    wave = static_cast<float *>(low_alloc(4 * 24000));
    for (int k = 0; k < 24000; k++) wave[k] = 0.25f;
    r = bare_renderer(test_params());
  }
  void TearDown() override {
    bare_free(r);
    audren_out_reset();
  }
  void frame() NO_THREAD_SAFETY_ANALYSIS {
    plat_mutex_lock(&r->lock);
    audren_frame(r);
    plat_mutex_unlock(&r->lock);
  }
  AudioRenderer *r;
  float *wave;
};

// The buffer mix puts the voice on the right channel too; without the effect records the right
// channel is silent. The limiter's peak comes back in the next response's effect record.
TEST_F(AudioJoin, EffectsOfTheUpdateRunOnTheirMixAndReportInTheResponse) {
  send_update(r, playing_update(r->param, wave, true, false));
  frame();
  ASSERT_EQ(g_pushed.size(), 480u);
  EXPECT_FLOAT_EQ(g_pushed[100], 0.25f);
  EXPECT_EQ(g_pushed[101], 0.0f);

  send_update(r, playing_update(r->param, wave, false, true));
  frame();
  EXPECT_FLOAT_EQ(g_pushed[100], 0.25f);
  EXPECT_FLOAT_EQ(g_pushed[101], 0.25f);
  // Response: header 64, pools (16 per voice x 4 + effects), voices, then the effect records.
  const u8 *out = send_update(r, playing_update(r->param, wave, false, true));
  const int V = r->param.voice_count, E = r->param.effect_count;
  const u8 *eff = out + 64 + (4 * V + E) * 16 + V * 16;
  EXPECT_EQ(eff[0], 3);
  EXPECT_EQ(eff[144], 3);
  EXPECT_NEAR(rd_float(eff + 144 + 16), 0.25f, 1e-4f);  // peak[0]
  EXPECT_EQ(rd_float(eff + 16), 0.0f);  // the buffer mix keeps no statistics
}

// Two buffer mixes whose results depend on which runs first: slot 0 (order 5) adds buffer 1
// into 0, slot 1 (order 2) adds 0 into 1. Ascending order runs slot 1 first, so the right
// channel takes the voice and the left channel the voice twice; a later update that swaps the
// orders swaps the result.
TEST_F(AudioJoin, EffectsOfAMixRunInTheOrderOfTheLatestUpdate) {
  auto update = [&](bool first, int order0, int order1) {
    UpdateBuilder b = playing_update(r->param, wave, first, false);
    for (int k = 0; k < 2; k++) {
      AudrenEffectIn &e = b.effects[k];
      e.type = 1;
      e.enabled = 1;
      e.is_new = first;
      e.order = k == 0 ? order0 : order1;
      AudrenBufferMixParam bm = {};
      bm.input[0] = k == 0 ? 1 : 0;
      bm.output[0] = k == 0 ? 0 : 1;
      bm.volume[0] = 1.0f;
      bm.count = 1;
      memcpy(e.specific, &bm, sizeof bm);
    }
    send_update(r, b);
    frame();
  };
  update(true, 5, 2);
  ASSERT_EQ(g_pushed.size(), 480u);
  EXPECT_FLOAT_EQ(g_pushed[100], 0.5f);
  EXPECT_FLOAT_EQ(g_pushed[101], 0.25f);
  update(false, 2, 5);
  EXPECT_FLOAT_EQ(g_pushed[100], 0.25f);
  EXPECT_FLOAT_EQ(g_pushed[101], 0.25f);
}

// A mix whose buffer count is negative would move the next mix in front of the buffers: the
// layout fails as for a total that is too large.
TEST_F(AudioJoin, NegativeBufferCountFailsTheLayout) NO_THREAD_SAFETY_ANALYSIS {
  ChildResult c = run_in_child([this]() NO_THREAD_SAFETY_ANALYSIS {
    r->mixes[0].in_use = 1;
    r->mixes[0].buffer_count = -4;
    frame();
  });
  EXPECT_NE(c.exit_code, 0);
  EXPECT_NE(c.output.find("audio: mixes use -4 buffers, renderer has 6"), std::string::npos) << c.output;
  EXPECT_NE(c.output.find("audio mix buffer layout"), std::string::npos) << c.output;
}

}  // namespace

// Every frame reaches the output's ring; with the audio trace on, the five-second level line is
// followed by the voices that ran dry and the pauses of playing voices.
TEST(AudioJoinOutput, FramesReachTheOutputAndTheVoiceLinesFollowTheLevel) {
  ChildResult c = run_in_child([]() NO_THREAD_SAFETY_ANALYSIS {
    setenv("KZV_AUDIO", "none", 1);
    setenv("KZV_AUDIO_CHANNELS", "2", 1);
    unsetenv("KZV_AUDIO_RAW");
    rt_trace |= RT_TRACE_AUDIO;
    low_reset();
    AudioRenderer *r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
    r->mixes[0].in_use = 1;
    r->mixes[0].buffer_count = 1;
    r->mixes[0].volume = 1;
    r->sinks[0].type = SINK_DEVICE;
    r->sinks[0].in_use = 1;
    r->sinks[0].input_count = 1;
    float *d = static_cast<float *>(low_alloc(4 * 240));
    for (int k = 0; k < 240; k++) d[k] = 0.5f;
    // Both voices play four frames and run dry; voice 1 is paused later.
    for (int i = 0; i < 2; i++) {
      ServerVoice &v = r->voices[i];
      v.in.in_use = 1;
      v.in.sample_format = FMT_PCMF32;
      v.in.channel_count = 1;
      v.in.sample_rate = 48000;
      v.in.pitch = 1;
      v.in.volume = 1;
      v.in.splitter_id = 0xFFFFFFFFu;
      v.in.channel_ids[0] = i;
      r->channels[i].mix[0] = 1;
      v.state = SV_STARTED;
      for (int k = 0; k < 4; k++) {
        v.buffers[k] = {low_addr(d), 4 * 240, 0, 240, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        v.pending[k] = 1;
      }
    }
    for (int f = 0; f < 1000; f++) {
      if (f == 10) r->voices[1].state = SV_PAUSED;
      audren_frame(r);
    }
    printf("written=%llu\n", (unsigned long long)r->mixer->out.wr.load());
    plat_mutex_unlock(&r->lock);
    bare_free(r);
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  const size_t level = c.output.find("audio: level rms");
  const size_t dry = c.output.find("audio: voices run dry 2 times (");
  const size_t paused =
      c.output.find("audio: 1 pauses of playing voices, last voice 1 (48000 Hz, 1 ch, 4 buffers consumed)");
  ASSERT_NE(level, std::string::npos) << c.output;
  ASSERT_NE(dry, std::string::npos) << c.output;
  ASSERT_NE(paused, std::string::npos) << c.output;
  EXPECT_LT(level, dry);
  EXPECT_LT(dry, paused);
  EXPECT_NE(c.output.find("most voice 0 (1 times, 48000 Hz, 1 ch)"), std::string::npos) << c.output;
  EXPECT_NE(c.output.find("audio: first nonzero output after 0 frames"), std::string::npos) << c.output;
  EXPECT_NE(c.output.find("written=240000\n"), std::string::npos) << c.output;
}
