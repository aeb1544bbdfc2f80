// Submixes, circular sinks and the device frame.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audren_out_int.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

std::vector<float> g_pushed;
int g_pushed_channels;
float g_host_gain = 1.0f;

void capture(AudioRenderer *, const float *s, int frames, int channels) {
  // Replaces the previous push, so a test sees only its latest frame. The samples are interleaved:
  // with two channels, index 0 is left and index 1 right.
  g_pushed.assign(s, s + frames * channels);
  g_pushed_channels = channels;
}
float host_gain(void) { return g_host_gain; }
int six(void) { return 6; }

// Holds the renderer's lock for the whole test, because tests write its tables directly and call
// audren_frame without locking. TearDown gives the lock back before bare_free releases the memory
// it lives in, then resets the global output hooks.
class AudioMixes : public ::testing::Test {
 protected:
  void SetUp() override NO_THREAD_SAFETY_ANALYSIS {
    low_reset();
    audren_out.audio_out_push = capture;
    audren_out.audio_out_host_gain = host_gain;
    g_host_gain = 1.0f;
    AudrenParameter p = test_params();
    p.submix_count = 3;
    p.mix_buffer_count = 24;
    p.sink_count = 2;
    r = bare_renderer(p);
    plat_mutex_lock(&r->lock);
  }
  void TearDown() override NO_THREAD_SAFETY_ANALYSIS {
    plat_mutex_unlock(&r->lock);
    bare_free(r);
    audren_out_reset();
  }
  void use_mix(int i, int buffers, int dest, float volume = 1.0f) NO_THREAD_SAFETY_ANALYSIS {
    AudrenMixIn &m = r->mixes[i];
    m.in_use = 1;
    m.buffer_count = buffers;
    m.dest_mix_id = dest;
    m.dest_splitter_id = 0xFFFFFFFFu;
    m.volume = volume;
  }
  // A voice of constant samples x (float) on `channels` channels into mix buffers 0..channels-1
  // of mix 0.
  void constant_voice(int channels, std::vector<float> x) NO_THREAD_SAFETY_ANALYSIS {
    ServerVoice *v = &r->voices[0];
    v->in.in_use = 1;
    v->in.sample_format = FMT_PCMF32;
    v->in.channel_count = (u32)channels;
    v->in.sample_rate = 48000;
    v->in.pitch = 1;
    v->in.volume = 1;
    v->in.splitter_id = 0xFFFFFFFFu;
    v->state = SV_STARTED;
    // 1000 frames last for four renders of 240 with 40 to spare. At 48000 Hz and pitch 1 the voice
    // matches the renderer's rate.
    float *d = static_cast<float *>(low_alloc(sizeof(float) * 1000 * channels));
    for (int k = 0; k < 1000; k++)
      for (int c = 0; c < channels; c++) d[k * channels + c] = x[c];
    v->buffers[0] = {low_addr(d), sizeof(float) * 1000 * channels, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v->pending[0] = 1;
    for (int c = 0; c < channels; c++) {
      v->in.channel_ids[c] = c;
      r->channels[c].mix[c] = 1;
    }
  }
  void device_sink(int i, std::vector<int> inputs) NO_THREAD_SAFETY_ANALYSIS {
    AudrenSinkIn &s = r->sinks[i];
    s.type = SINK_DEVICE;
    s.in_use = 1;
    s.input_count = (u32)inputs.size();
    for (size_t c = 0; c < inputs.size(); c++) s.inputs[c] = (int8_t)inputs[c];
  }
  void frame() NO_THREAD_SAFETY_ANALYSIS { audren_frame(r); }
  AudioRenderer *r;
};

// Mix 1 goes through mix 2, so it is two steps from the final mix and runs before mixes 2 and 3,
// which are one step away and keep index order. The final mix is not in the count of 3.
TEST_F(AudioMixes, DeeperSubmixesRunFirst) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 2, -1);
  use_mix(1, 2, 2);
  use_mix(2, 2, 0);
  use_mix(3, 2, 0);
  int order[256];
  ASSERT_EQ(audio_mix_order(r, order), 3);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 3);
  use_mix(1, 2, 3);
  use_mix(3, 2, 2);
  use_mix(2, 2, 0);
  ASSERT_EQ(audio_mix_order(r, order), 3);
  EXPECT_EQ(order[0], 1) << "1 -> 3 -> 2 -> 0";
  EXPECT_EQ(order[1], 3);
  EXPECT_EQ(order[2], 2);
}

// Mix 1 sends to itself, so following its destinations would never reach mix 0, yet it must be
// listed exactly once. Mix 3 is not in use and is left out, hence 2.
TEST_F(AudioMixes, ACycleStopsCountingAndIsStillRunOnce) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(1, 1, 1);
  use_mix(2, 1, 0);
  int order[256];
  ASSERT_EQ(audio_mix_order(r, order), 2);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
}

TEST_F(AudioMixes, ASubmixIsSentOnThroughItsMatrix) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 2, -1);
  use_mix(1, 2, 0, 0.5f);
  // The first index is the source buffer, the second the destination. The sample arrives as 0.8 *
  // 0.5 (mix volume) * 0.5 (this entry) = 0.2.
  r->mixes[1].mix[0][1] = 0.5f;
  constant_voice(1, {0.8f});
  r->voices[0].in.mix_id = 1;
  frame();
  // Mix 1 owns buffers 2 and 3 (after mix 0's two); its buffer 0 reaches mix 0's buffer 1.
  EXPECT_FLOAT_EQ(r->mixer->buf[1 * 240 + 7], 0.8f * 0.25f);
  EXPECT_EQ(r->mixer->buf[0 * 240 + 7], 0.0f);
}

// Left is input 0 plus 0.7071 of inputs 2 and 4, about 0.347; right is input 1 plus 0.7071 of
// inputs 2 and 5, about 0.455. Input 3, at 0.4, goes to neither.
TEST_F(AudioMixes, SixInputsAreDownmixedToStereo) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 6, -1);
  constant_voice(6, {0.1f, 0.2f, 0.3f, 0.4f, 0.05f, 0.06f});
  device_sink(0, {0, 1, 2, 3, 4, 5});
  frame();
  ASSERT_EQ(g_pushed_channels, 2);
  EXPECT_FLOAT_EQ(g_pushed[0], 0.1f + 0.7071f * 0.3f + 0.7071f * 0.05f);
  EXPECT_FLOAT_EQ(g_pushed[1], 0.2f + 0.7071f * 0.3f + 0.7071f * 0.06f);
}

TEST_F(AudioMixes, OnlyTheFirstDeviceSinkIsHeard) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 2, -1);
  constant_voice(2, {0.25f, 0.5f});
  // The sinks read different buffers so that the result tells them apart: sink 0 gives 0.5,
  // repeated on both sides, where sink 1 would give 0.25 and a sum 0.75.
  device_sink(0, {1});
  device_sink(1, {0});
  frame();
  EXPECT_EQ(g_pushed[0], 0.5f);
  EXPECT_EQ(g_pushed[1], 0.5f);
}

// 0.5 (sample) * 0.5 (host) * 0.5 (mix) = 0.125, with the device volume left at its starting
// value. Powers of two are exact in float, so EXPECT_EQ can be used.
TEST_F(AudioMixes, GainIsHostVolumeTimesDeviceVolumeTimesFinalMixVolume) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 1, -1, 0.5f);
  constant_voice(1, {0.5f});
  device_sink(0, {0});
  g_host_gain = 0.5f;
  frame();
  EXPECT_EQ(g_pushed[0], 0.125f);
}

TEST_F(AudioMixes, SixChannelOutputRepeatsAMonoInput) NO_THREAD_SAFETY_ANALYSIS {
  audren_out.audio_out_channels = six;
  use_mix(0, 1, -1);
  constant_voice(1, {2.0f});
  device_sink(0, {0});
  frame();
  ASSERT_EQ(g_pushed_channels, 6);
  EXPECT_EQ(g_pushed[0], 1.0f) << "clamped";
  EXPECT_EQ(g_pushed[1], 1.0f);
  EXPECT_EQ(g_pushed[2], 0.0f);
}

TEST_F(AudioMixes, CircularSinkWritesChannelsInTurnAndReportsTwoFramesBack) NO_THREAD_SAFETY_ANALYSIS {
  use_mix(0, 4, -1);
  constant_voice(4, {1.5f, -1.5f, NAN, 0.5f});
  AudrenSinkIn &s = r->sinks[1];
  s.type = SINK_CIRCULAR;
  s.in_use = 1;
  const u32 size = 4000;
  u8 *ring = static_cast<u8 *>(low_alloc(size));
  u64 addr = low_addr(ring);
  const u32 ch = 4;
  // The sink's parameters lie in the bytes of name: ring address at 0, size at 8, channel count at
  // 12, format at 24 and one input index per channel from 28.
  memcpy(s.name, &addr, 8);
  memcpy(s.name + 8, &size, 4);
  memcpy(s.name + 12, &ch, 4);
  s.name[24] = 2;
  for (int c = 0; c < 4; c++) s.name[28 + c] = (char)c;
  // One frame is 240 samples * 2 bytes * 4 channels = 1920 bytes. The reported position lags two
  // frames, so it is still 0 after the second and 1920 after the third.
  const u32 want_written[] = {0, 0, 1920, 3840 % 4000};
  for (int f = 0; f < 4; f++) {
    frame();
    EXPECT_EQ(audio_mixer_sink_written(r, 1), want_written[f]) << f;
  }
  // Each channel's 240 samples lie together, 480 bytes per channel. Values outside the range are
  // clamped: 1.5 gives 32767 and -1.5 gives -32768.
  int16_t v[4];
  for (int c = 0; c < 4; c++) memcpy(&v[c], ring + c * 480, 2);
  // The first frame's samples were overwritten by the wrap only past 4000 bytes.
  EXPECT_EQ(v[0], 32767);
  EXPECT_EQ(v[1], -32768);
  EXPECT_EQ(v[3], 16384);
  int16_t nan_sample;
  memcpy(&nan_sample, ring + 2 * 480 + 1920, 2);  // frame 2's NaN channel
  EXPECT_EQ(nan_sample, 0);
}

struct SinkFatal {
  const char *name;
  u32 channels, size;
  u8 format, input;
  const char *message;
};

class AudioCircularSinkFatal : public ::testing::TestWithParam<SinkFatal> {};

TEST_P(AudioCircularSinkFatal, EndsWithItsMessage) {
  const SinkFatal &k = GetParam();
  ChildResult res = run_in_child([&]() NO_THREAD_SAFETY_ANALYSIS {
    low_reset();
    AudioRenderer *r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
    AudrenSinkIn &s = r->sinks[0];
    s.type = SINK_CIRCULAR;
    s.in_use = 1;
    // The ring is never written: the parameters are refused first.
    u64 addr = low_addr(low_alloc(64));
    memcpy(s.name, &addr, 8);
    memcpy(s.name + 8, &k.size, 4);
    memcpy(s.name + 12, &k.channels, 4);
    s.name[24] = (char)k.format;
    s.name[28] = (char)k.input;
    audren_frame(r);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  EXPECT_NE(res.output.find(std::string("FATAL: ") + k.message + "\n"), std::string::npos) << res.output;
}

// The last row gets past the parameter check with 1 channel, size 64 and format 2; each row above
// it changes one of these. 0x10000002 is even, so it is refused for being too large. Input 6 is
// one past the renderer's six mix buffers.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioCircularSinkFatal,
    ::testing::Values(SinkFatal{"NoChannels", 0, 64, 2, 0, "circular audio sink parameters"},
                      SinkFatal{"SevenChannels", 7, 64, 2, 0, "circular audio sink parameters"},
                      SinkFatal{"Format", 1, 64, 1, 0, "circular audio sink parameters"},
                      SinkFatal{"OddSize", 1, 63, 2, 0, "circular audio sink parameters"},
                      SinkFatal{"Huge", 1, 0x10000002, 2, 0, "circular audio sink parameters"},
                      SinkFatal{"Input", 1, 64, 2, 6, "circular audio sink input index"}),
    [](const ::testing::TestParamInfo<SinkFatal> &i) { return std::string(i.param.name); });

TEST(AudioMixesLog, NoSinkInUseIsLoggedOnce) {
  ChildResult res = run_in_child([]() NO_THREAD_SAFETY_ANALYSIS {
    AudioRenderer *r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
    audren_frame(r);
    audren_frame(r);
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  size_t at = res.output.find("audio: no device sink in use (1)");
  EXPECT_NE(at, std::string::npos) << res.output;
  // Searching on from at + 1 shows that the second frame added no line of its own.
  EXPECT_EQ(res.output.find("audio: no device sink in use", at + 1), std::string::npos);
}

}  // namespace
