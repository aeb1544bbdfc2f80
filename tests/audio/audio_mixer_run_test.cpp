// Voices read in runs straight from their buffers give, sample for sample, what reading them
// through the walk one output sample at a time gives: across buffer ends, loops, sizes shorter
// than the buffer, negative starts, every format, ADPCM with and without contexts, and rates
// from a quarter to many times the renderer's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/audio_mixer_int.h"
#include "tests/audio/audio_fixture.h"

namespace {

u32 g_seed;
u32 rnd() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

// Buffer data of `bytes` random bytes (PCM of any format; ADPCM frames with predictors 0..3 and
// scales up to 11, so that histories carry from sample to sample).
u64 random_data(size_t bytes, bool adpcm) {
  u8 *d = static_cast<u8 *>(low_alloc(bytes));
  for (size_t i = 0; i < bytes; i++) d[i] = (u8)rnd();
  if (adpcm)
    for (size_t f = 0; f < bytes; f += 8) d[f] = (u8)((rnd() % 4) << 4 | rnd() % 12);
  return low_addr(d);
}

AudrenWaveBuffer buffer(int start, int end, size_t bytes, bool adpcm) {
  AudrenWaveBuffer b = {};
  b.address = random_data(bytes, adpcm);
  b.size = bytes;
  b.start = start;
  b.end = end;
  return b;
}

u64 adpcm_table() {
  static const int16_t kPairs[16] = {2048, 0, 3000, -1000, 1024, 512, 0, 0, 1800, -400, 1200, 200, 2400, -600, 600, 600};
  int16_t *t = static_cast<int16_t *>(low_alloc(sizeof kPairs));
  memcpy(t, kPairs, sizeof kPairs);
  return low_addr(t);
}

u64 context(int16_t h1, int16_t h2) {
  int16_t *c = static_cast<int16_t *>(low_alloc(8));
  c[1] = h1;
  c[2] = h2;
  return low_addr(c);
}

struct Case {
  const char *name;
  u8 format;
  u32 channels;
  u32 rate;
  float pitch;
  // Fills the voice's four slots and whatever else the case needs.
  std::function<void(ServerVoice *)> setup;
};

// What a voice's frames produce: every rendered sample and the voice's position after each
// frame.
struct Trace {
  std::vector<float> samples;
  std::vector<u64> state;
};

Trace play(const Case &c, bool walk_only, int frames) NO_THREAD_SAFETY_ANALYSIS {
  low_reset();
  g_seed = 99;
  AudioRenderer *r = bare_renderer(test_params());
  plat_mutex_lock(&r->lock);
  r->mixes[0].in_use = 1;
  r->mixes[0].buffer_count = 2;
  ServerVoice *v = &r->voices[0];
  v->in.in_use = 1;
  v->in.sample_format = c.format;
  v->in.channel_count = c.channels;
  v->in.sample_rate = c.rate;
  v->in.pitch = c.pitch;
  v->in.volume = 1;
  v->in.mix_id = 0;
  v->in.splitter_id = 0xFFFFFFFFu;
  v->in.extra_address = adpcm_table();
  v->in.extra_size = 32;
  v->state = SV_STARTED;
  c.setup(v);
  audio_mixer_walk_only = walk_only;
  Trace t;
  for (int f = 0; f < frames; f++) {
    memset(r->mixer->voice_scratch, 0xA5, sizeof r->mixer->voice_scratch);
    audren_frame(r);
    for (u32 ch = 0; ch < c.channels; ch++)
      t.samples.insert(t.samples.end(), r->mixer->voice_scratch[ch], r->mixer->voice_scratch[ch] + 240);
    u64 fraction;
    memcpy(&fraction, &v->fraction, 8);
    t.state.insert(t.state.end(), {v->index, v->offset, fraction, (u64)v->loops_done, v->consumed,
                                   (u64)(u16)v->adpcm.history[0], (u64)(u16)v->adpcm.history[1],
                                   (u64)v->adpcm.buffer, v->adpcm.at, (u64)v->valid[0] << 24 | (u64)v->valid[1] << 16 |
                                   (u64)v->valid[2] << 8 | v->valid[3]});
  }
  audio_mixer_walk_only = 0;
  plat_mutex_unlock(&r->lock);
  bare_free(r);
  return t;
}

void queue(ServerVoice *v, int slot, const AudrenWaveBuffer &b) {
  v->buffers[slot] = b;
  v->pending[slot] = 1;
}

// Four buffers of random PCM in a row, the last ending the stream; lengths around a frame.
void pcm_chain(ServerVoice *v, u32 bytes_per_sample) {
  const int len[4] = {300, 97, 511, 1200};
  for (int s = 0; s < 4; s++) {
    AudrenWaveBuffer b = buffer(0, len[s], len[s] * bytes_per_sample * v->in.channel_count, false);
    b.end_of_stream = s == 3;
    queue(v, s, b);
  }
}

const Case kCases[] = {
    {"Pcm16StereoAtTheRenderersRate", FMT_PCM16, 2, 48000, 1, [](ServerVoice *v) { pcm_chain(v, 2); }},
    {"Pcm8MonoAt44k", FMT_PCM8, 1, 44100, 1, [](ServerVoice *v) { pcm_chain(v, 1); }},
    {"Pcm24SixChannelsSlowed", FMT_PCM24, 6, 48000, 0.37f, [](ServerVoice *v) { pcm_chain(v, 3); }},
    {"Pcm32At32kPitchedUp", FMT_PCM32, 2, 32000, 2.7f, [](ServerVoice *v) { pcm_chain(v, 4); }},
    {"FloatAt44k", FMT_PCMF32, 1, 44100, 1,
     [](ServerVoice *v) {
       pcm_chain(v, 4);
       float *d = reinterpret_cast<float *>(v->buffers[0].address);
       for (int i = 0; i < 300; i++) d[i] = (float)(i % 7) - 3.5f;
       d[50] = __builtin_nanf("");  // a NaN spreads into the samples beside it, as the walk's do
     }},
    {"Pcm16LoopingWithALoopStart", FMT_PCM16, 1, 44100, 1.3f,
     [](ServerVoice *v) {
       AudrenWaveBuffer b = buffer(10, 400, 800, false);
       b.loop = 1;
       b.loop_count = 5;
       b.loop_start = 150;
       queue(v, 0, b);
       queue(v, 1, buffer(0, 2000, 4000, false));
     }},
    {"Pcm16SizeShorterThanItsEnd", FMT_PCM16, 2, 48000, 0.8f,
     [](ServerVoice *v) {
       queue(v, 0, buffer(0, 600, 2 * 2 * 300 + 2, false));  // 300 whole samples and one channel
       queue(v, 1, buffer(5, 900, 3600, false));
     }},
    {"Pcm16NegativeStart", FMT_PCM16, 1, 48000, 1, [](ServerVoice *v) { queue(v, 0, buffer(-100, 700, 1400, false)); }},
    {"Pcm16ForeverLoopAtAHugeRate", FMT_PCM16, 1, 0xFFFFFFFFu, 1000,
     [](ServerVoice *v) {
       AudrenWaveBuffer b = buffer(0, 3, 6, false);
       b.loop = 1;
       b.loop_count = -1;
       queue(v, 0, b);
     }},
    {"AdpcmAt44kWithoutContext", FMT_ADPCM, 1, 44100, 1,
     [](ServerVoice *v) {
       queue(v, 0, buffer(20, 500, 8 * 36, true));
       queue(v, 1, buffer(0, 700, 8 * 50, true));
       queue(v, 2, buffer(3, 140, 8 * 10, true));
     }},
    {"AdpcmAt24kWithContexts", FMT_ADPCM, 1, 24000, 1,
     [](ServerVoice *v) {
       for (int s = 0; s < 3; s++) {
         AudrenWaveBuffer b = buffer(s * 7, 150 + s * 90, 8 * 40, true);
         b.context_address = context((int16_t)(1000 * s), -300);
         b.context_size = 8;
         queue(v, s, b);
       }
     }},
    {"AdpcmLoopingPitchedUp", FMT_ADPCM, 1, 48000, 2.3f,
     [](ServerVoice *v) {
       AudrenWaveBuffer b = buffer(0, 260, 8 * 19, true);
       b.loop = 1;
       b.loop_count = -1;
       b.loop_start = 40;
       queue(v, 0, b);
     }},
    {"AdpcmLoopingWithAContextAt44k", FMT_ADPCM, 1, 44100, 0.9f,
     [](ServerVoice *v) {
       AudrenWaveBuffer b = buffer(30, 200, 8 * 15, true);
       b.loop = 1;
       b.loop_count = 40;
       b.loop_start = 100;
       b.context_address = context(-2000, 500);
       b.context_size = 6;
       queue(v, 0, b);
     }},
    {"AdpcmDataEndingBeforeTheBuffer", FMT_ADPCM, 1, 48000, 1, [](ServerVoice *v) { queue(v, 0, buffer(0, 900, 8 * 20, true)); }},
    {"AdpcmStateThreeSamplesOn", FMT_ADPCM, 1, 44100, 1,
     [](ServerVoice *v) {
       queue(v, 0, buffer(0, 900, 8 * 70, true));
       v->adpcm = {{123, -45}, 0, 3};  // left from an earlier buffer in the same slot
     }},
    {"AdpcmInStereoIsSilent", FMT_ADPCM, 2, 48000, 1, [](ServerVoice *v) { queue(v, 0, buffer(0, 900, 8 * 70, true)); }},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AudioMixerRun : public ::testing::TestWithParam<Case> {};

TEST_P(AudioMixerRun, MatchesTheWalkSampleForSample) {
  const Case &c = GetParam();
  const Trace runs = play(c, false, 24), walk = play(c, true, 24);
  ASSERT_EQ(runs.samples.size(), walk.samples.size());
  for (size_t i = 0; i < runs.samples.size(); i++)
    ASSERT_EQ(0, memcmp(&runs.samples[i], &walk.samples[i], 4))
        << "frame " << i / (240 * c.channels) << " sample " << i % 240 << ": " << runs.samples[i] << " against "
        << walk.samples[i];
  ASSERT_EQ(runs.state, walk.state);
  // The case did play: something other than silence came out.
  bool sound = false;
  for (float x : runs.samples) sound |= x != 0;
  EXPECT_EQ(sound, c.channels == 1 || c.format != FMT_ADPCM);
}

INSTANTIATE_TEST_SUITE_P(Voices, AudioMixerRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The ADPCM voices above all playing in one frame (their first runs decoded side by side), and
// two more whose table has a pair of two −32768 (decoded alone): each voice's samples and state,
// frame after frame, are those of reading every voice through the walk.
TEST(AudioMixerAdpcm, VoicesDecodedTogetherMatchTheWalk) NO_THREAD_SAFETY_ANALYSIS {
  std::vector<const Case *> cases;
  for (const Case &c : kCases)
    if (c.format == FMT_ADPCM) cases.push_back(&c);
  cases.push_back(&kCases[9]);
  cases.push_back(&kCases[12]);
  const int n = (int)cases.size();
  auto play = [&](bool walk_only) {
    low_reset();
    g_seed = 5;
    AudrenParameter p = test_params();
    p.voice_count = n;
    p.mix_buffer_count = n;
    AudioRenderer *r = bare_renderer(p);
    plat_mutex_lock(&r->lock);
    r->mixes[0].in_use = 1;
    r->mixes[0].buffer_count = n;
    const u64 table = adpcm_table();
    int16_t *lowest = static_cast<int16_t *>(low_alloc(32));
    memcpy(lowest, reinterpret_cast<const void *>(table), 32);
    lowest[0] = lowest[1] = -32768;  // predictor 0
    for (int i = 0; i < n; i++) {
      ServerVoice *v = &r->voices[i];
      v->in.in_use = 1;
      v->in.sample_format = FMT_ADPCM;
      v->in.channel_count = cases[i]->channels;
      v->in.sample_rate = cases[i]->rate;
      v->in.pitch = cases[i]->pitch;
      v->in.volume = 1;
      v->in.mix_id = 0;
      v->in.splitter_id = 0xFFFFFFFFu;
      v->in.extra_address = i >= n - 2 ? low_addr(lowest) : table;
      v->in.extra_size = 32;
      v->in.channel_ids[0] = 6 * i;
      r->channels[6 * i].mix[i] = 1;
      v->state = SV_STARTED;
      cases[i]->setup(v);
    }
    audio_mixer_walk_only = walk_only;
    std::vector<float> out;
    std::vector<u64> state;
    for (int f = 0; f < 24; f++) {
      audren_frame(r);
      out.insert(out.end(), r->mixer->buf, r->mixer->buf + n * 240);
      for (int i = 0; i < n; i++) {
        const ServerVoice *v = &r->voices[i];
        state.insert(state.end(), {v->index, v->offset, v->consumed, (u64)(u16)v->adpcm.history[0],
                                   (u64)(u16)v->adpcm.history[1], (u64)v->adpcm.buffer, v->adpcm.at});
      }
    }
    audio_mixer_walk_only = 0;
    plat_mutex_unlock(&r->lock);
    bare_free(r);
    return std::make_pair(out, state);
  };
  const auto together = play(false), walk = play(true);
  ASSERT_EQ(together.first.size(), walk.first.size());
  int sounding = 0;
  for (size_t s = 0; s < walk.first.size(); s++) {
    ASSERT_EQ(0, memcmp(&together.first[s], &walk.first[s], 4))
        << "voice " << s / 240 % n << " frame " << s / (240 * n) << " sample " << s % 240;
    sounding += walk.first[s] != 0;
  }
  EXPECT_EQ(together.second, walk.second);
  EXPECT_GT(sounding, 10 * 240);
}

// A voice slower than the renderer reads each ADPCM sample twice in a row; the second read must
// give the same sample rather than start the decoder over from its frame (which, without a
// context, also took the wrong history). Predictor 0 with every nibble 1 counts up by one per
// sample from the history 100, so the output is that ramp at half speed.
TEST(AudioMixerAdpcm, AHalfRateVoiceReadsTheDecodedRampTwice) NO_THREAD_SAFETY_ANALYSIS {
  for (int walk_only = 0; walk_only < 2; walk_only++) {
    low_reset();
    AudioRenderer *r = bare_renderer(test_params());
    plat_mutex_lock(&r->lock);
    ServerVoice *v = &r->voices[0];
    v->in.in_use = 1;
    v->in.sample_format = FMT_ADPCM;
    v->in.channel_count = 1;
    v->in.sample_rate = 24000;
    v->in.pitch = 1;
    v->in.volume = 1;
    v->in.mix_id = -1;
    v->in.splitter_id = 0xFFFFFFFFu;
    int16_t *coef = static_cast<int16_t *>(low_alloc(32));
    coef[0] = 2048;
    v->in.extra_address = low_addr(coef);
    v->in.extra_size = 32;
    const int frames = 100;
    u8 *data = static_cast<u8 *>(low_alloc(8 * frames));
    for (int f = 0; f < frames; f++)
      for (int i = 1; i < 8; i++) data[f * 8 + i] = 0x11;
    v->buffers[0] = {low_addr(data), 8 * frames, 0, 14 * frames, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v->pending[0] = 1;
    v->adpcm = {{100, 100}, -1, 0};
    v->state = SV_STARTED;
    audio_mixer_walk_only = walk_only;
    for (int f = 0; f < 3; f++) {
      audren_frame(r);
      for (int k = 0; k < 240; k += 2) {
        const int j = f * 120 + k / 2;  // the source sample under output sample k
        ASSERT_EQ(r->mixer->voice_scratch[0][k], (float)(101 + j) / 32768.0f) << walk_only << " " << f << " " << k;
        ASSERT_EQ(r->mixer->voice_scratch[0][k + 1], (101.5f + (float)j) / 32768.0f) << walk_only << " " << f << " " << k;
      }
    }
    audio_mixer_walk_only = 0;
    plat_mutex_unlock(&r->lock);
    bare_free(r);
  }
}

}  // namespace

namespace {

// The fractions worked out for many voices side by side are those of stepping each voice alone,
// sample by sample, the way the walk steps: the fraction grows by the step and loses its whole
// part (1 below 2, else its floor) when it reaches 1.
TEST(AudioMixerSteps, SideBySideLanesStepAsEachVoiceAlone) NO_THREAD_SAFETY_ANALYSIS {
  low_reset();
  AudioRenderer *r = bare_renderer(test_params());
  Mixer *m = r->mixer;
  const double steps[] = {1.0,  44100.0 / 48000.0, 32000.0 / 48000.0, 0.37 * 44100 / 48000, 2.7 * 32000 / 48000,
                          0.25, 64.0 * 4294967295.0 / 48000.0, 0.0, 1.0, 1.5, 0.999999, 3.0, 1e-9, 0.5, 63.9, 1.0,
                          1.0, 22050.0 / 48000.0, 1.000001, 2.0, 0.1, 11025.0 / 48000.0, 7.75, 1.0,
                          4294967296.0, 0.75, 1.25, 2.5, 0.3333333, 44100.0 / 48000.0, 1.0, 16.0};
  // Fraction 1.0 and a step of 2^32 are outside the side-by-side lanes' range, as is the −0.25:
  // all stepped the walk's way too.
  const double fractions[] = {0.0, 0.3, 0.999, 0.5, 0.0, 0.125, 0.7, 0.2, 0.1, 0.0, 0.99999999, 0.0, 0.0, 0.75, 0.01,
                              -0.25, 0.5, 0.0, 0.0, 0.5, 0.95, 0.0, 0.25, 1.0,
                              0.0, 0.875, 0.0625, 0.9, 0.6666667, 0.3, 0.0, 0.5};
  static_assert(sizeof steps / sizeof steps[0] == AUDIO_STEP_LANES);
  for (int lanes : {AUDIO_STEP_LANES, 17, 5, 3}) {
    audio_voice_steps(m, steps, fractions, lanes);
    for (int l = 0; l < lanes; l++) {
      double f = fractions[l];
      u64 total = 0;
      for (int k = 0; k < m->frame; k++) {
        ASSERT_EQ(m->step_frac[k][l], f) << lanes << " lane " << l << " sample " << k;
        f += steps[l];
        u64 whole = 0;
        if (f >= 1) {
          const double w = f < 2 ? 1.0 : std::floor(f);
          f -= w;
          whole = (u64)w;
        }
        ASSERT_EQ(m->step_whole[k][l], whole) << lanes << " lane " << l << " sample " << k;
        total += whole;
      }
      EXPECT_EQ(m->step_end[l], f) << lanes << " lane " << l;
      EXPECT_EQ(m->step_total[l], total) << lanes << " lane " << l;
      EXPECT_EQ(m->step_unit[l], steps[l] == 1.0 && fractions[l] == 0.0) << lanes << " lane " << l;
    }
  }
  bare_free(r);
}

}  // namespace

namespace {

// Voices mixed in one frame (their fractions worked out side by side) each give what they give
// when mixed alone: four voices of different rates and formats, each into a buffer of its own.
TEST(AudioMixerSteps, VoicesTogetherSoundAsEachAlone) NO_THREAD_SAFETY_ANALYSIS {
  const int kVoices = 4;
  const u32 rates[kVoices] = {48000, 44100, 32000, 22050};
  const u8 formats[kVoices] = {FMT_PCM16, FMT_ADPCM, FMT_PCM8, FMT_ADPCM};
  auto play = [&](int only) {
    low_reset();
    g_seed = 7;
    AudrenParameter p = test_params();
    p.voice_count = kVoices;
    AudioRenderer *r = bare_renderer(p);
    plat_mutex_lock(&r->lock);
    r->mixes[0].in_use = 1;
    r->mixes[0].buffer_count = kVoices;
    const u64 table = adpcm_table();
    for (int i = 0; i < kVoices; i++) {
      // Every voice's data is made whether it plays or not, so that each gets the same bytes.
      AudrenWaveBuffer b = buffer(0, 3000, formats[i] == FMT_ADPCM ? 8 * 215 : 3000 * 2, formats[i] == FMT_ADPCM);
      if (only >= 0 && i != only) continue;
      ServerVoice *v = &r->voices[i];
      v->in.in_use = 1;
      v->in.sample_format = formats[i];
      v->in.channel_count = 1;
      v->in.sample_rate = rates[i];
      v->in.pitch = 1;
      v->in.volume = 1;
      v->in.mix_id = 0;
      v->in.splitter_id = 0xFFFFFFFFu;
      v->in.extra_address = table;
      v->in.extra_size = 32;
      v->in.channel_ids[0] = 6 * i;
      r->channels[6 * i].mix[i] = 1;
      v->state = SV_STARTED;
      queue(v, 0, b);
    }
    std::vector<float> out;
    for (int f = 0; f < 10; f++) {
      audren_frame(r);
      out.insert(out.end(), r->mixer->buf, r->mixer->buf + kVoices * 240);
    }
    plat_mutex_unlock(&r->lock);
    bare_free(r);
    return out;
  };
  const std::vector<float> together = play(-1);
  for (int i = 0; i < kVoices; i++) {
    const std::vector<float> alone = play(i);
    int sounding = 0;
    for (size_t s = 0; s < together.size(); s++) {
      if ((int)(s / 240 % kVoices) != i) continue;
      ASSERT_EQ(together[s], alone[s]) << "voice " << i << " frame " << s / (240 * kVoices) << " sample " << s % 240;
      sounding += alone[s] != 0;
    }
    EXPECT_GT(sounding, 2000) << "voice " << i;
  }
}

}  // namespace
