// The mixer's costs against what they are measured by:
// - a whole frame of 240 samples at 48 kHz with 96 voices (PCM16 and ADPCM, 44.1 and 48 kHz,
//   straight into a mix and through splitters): x_realtime is audio seconds mixed per second of
//   the thread's CPU time (the render thread must stay well above 1; the aim is at least 100);
// - one voice's resampling against a plain linear-interpolation loop over the same samples with
//   the same step: x_plain is the voice's time over the plain loop's;
// - the largest update request (1024 voices, 4096 effects) against copying its bytes: x_copy.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_mixer.h"
#include "audio/audren_int.h"
#include "bench/bench_smoke.h"
#include "core/base/cfg.h"
#include "tests/audio/audio_fixture.h"

namespace {

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

u32 g_seed = 12345;
u32 next_random() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed;
}

// A PCM16 buffer of n frames of `channels` channels, a slow sweep with noise on it.
AudrenWaveBuffer pcm16_buffer(int n, int channels) {
  int16_t *d = static_cast<int16_t *>(low_alloc(sizeof(int16_t) * (size_t)n * (size_t)channels));
  for (int k = 0; k < n * channels; k++)
    d[k] = (int16_t)(12000.0 * std::sin(k * 0.01) + (double)(i32)(next_random() >> 20) - 2048);
  AudrenWaveBuffer b = {};
  b.address = low_addr(d);
  b.size = sizeof(int16_t) * (size_t)n * (size_t)channels;
  b.end = n;
  return b;
}

// An ADPCM buffer of n samples (frames of 14) with mild predictors, so the history neither
// saturates nor dies out.
AudrenWaveBuffer adpcm_buffer(int n) {
  const int frames = (n + 13) / 14;
  u8 *d = static_cast<u8 *>(low_alloc((size_t)frames * 8));
  for (int f = 0; f < frames; f++) {
    d[f * 8] = (u8)((next_random() >> 28 & 3) << 4 | (7 + (next_random() >> 30)));
    for (int i = 1; i < 8; i++) d[f * 8 + i] = (u8)(next_random() >> 24);
  }
  AudrenWaveBuffer b = {};
  b.address = low_addr(d);
  b.size = (u64)frames * 8;
  b.end = n;
  return b;
}

// The coefficient table of the ADPCM voices: 8 pairs of 16-bit coefficients (scaled by 2048).
u64 adpcm_table() {
  static const int16_t kPairs[16] = {0, 0, 2048, 0, 1024, 0, 3072, -1024, 1800, -400, 1200, 200, 2400, -600, 600, 600};
  int16_t *t = static_cast<int16_t *>(low_alloc(sizeof kPairs));
  memcpy(t, kPairs, sizeof kPairs);
  return low_addr(t);
}

constexpr int kVoices = 96;

// The frame's renderer: the final mix (2 buffers) and two submixes of 2 buffers feeding it, a
// device sink on the final mix, four splitters of two destinations each (one with a filter).
// Voice i: PCM16 when i is even, ADPCM when odd; 44.1 kHz for every other pair; direct to mix
// 0 or 1 when i % 8 < 4, else through splitter i % 4. Every voice loops a buffer of 0.1 to 0.2
// seconds forever, so frames cross loop points now and then as a game's sounds do.
// adpcm: 0 the mix above, 1 no ADPCM voice (all PCM16), 2 every voice ADPCM.
AudioRenderer *frame_renderer(int adpcm_mix) NO_THREAD_SAFETY_ANALYSIS {
  AudrenParameter p = test_params();
  p.voice_count = kVoices;
  p.mix_buffer_count = 8;
  p.submix_count = 2;
  p.splitter_count = 4;
  p.splitter_destination_count = 8;
  p.effect_count = 1;
  AudioRenderer *r = bare_renderer(p);
  Mixer *m = r->mixer;
  for (int i = 0; i <= 2; i++) {
    AudrenMixIn &x = r->mixes[i];
    x.in_use = 1;
    x.volume = 1;
    x.buffer_count = 2;
    x.dest_mix_id = i == 0 ? -1 : 0;
    x.dest_splitter_id = 0xFFFFFFFFu;
    x.mix[0][0] = x.mix[1][1] = 0.8f;
  }
  for (int s = 0; s < 4; s++) {
    m->split[s].ndest = 2;
    m->split[s].ids = static_cast<i32 *>(malloc(2 * sizeof(i32)));
    m->split[s].ids[0] = 2 * s;
    m->split[s].ids[1] = 2 * s + 1;
  }
  for (int d = 0; d < 8; d++) {
    SplitDest &x = m->dest[d];
    x.used = 1;
    x.dest = d % 3;
    x.vol[0] = 0.5f;
    x.vol[1] = 0.25f;
    if (d == 5) {
      x.biquads[0].enable = 1;
      x.biquads[0].numerator[0] = 0.2f;
      x.biquads[0].numerator[1] = 0.4f;
      x.biquads[0].numerator[2] = 0.2f;
      x.biquads[0].denominator[0] = 0.6f;
      x.biquads[0].denominator[1] = -0.2f;
    }
  }
  r->sinks[0].type = SINK_DEVICE;
  r->sinks[0].in_use = 1;
  r->sinks[0].input_count = 2;
  r->sinks[0].inputs[0] = 0;
  r->sinks[0].inputs[1] = 1;
  for (int c = 0; c < 6 * kVoices; c++) {
    r->channels[c].mix[0] = 0.7f;
    r->channels[c].mix[1] = 0.3f;
  }
  const u64 table = adpcm_table();
  for (int i = 0; i < kVoices; i++) {
    ServerVoice *v = &r->voices[i];
    const bool adpcm = adpcm_mix == 0 ? i % 2 == 1 : adpcm_mix == 2;
    const u32 rate = (i / 2) % 2 ? 44100 : 48000;
    v->in.in_use = 1;
    v->in.sample_format = adpcm ? FMT_ADPCM : FMT_PCM16;
    v->in.channel_count = adpcm || i % 4 == 2 ? 1 : 2;
    v->in.sample_rate = rate;
    v->in.pitch = 1;
    v->in.volume = 0.5f;
    v->in.mix_id = i % 2;
    v->in.splitter_id = i % 8 < 4 ? 0xFFFFFFFFu : (u32)(i % 4);
    for (int c = 0; c < 6; c++) v->in.channel_ids[c] = 6 * i + c;
    if (adpcm) {
      v->in.extra_address = table;
      v->in.extra_size = 32;
    }
    const int n = 4800 + 37 * i;
    AudrenWaveBuffer b = adpcm ? adpcm_buffer(n) : pcm16_buffer(n, (int)v->in.channel_count);
    b.loop = 1;
    b.loop_count = -1;
    v->buffers[0] = b;
    v->pending[0] = 1;
    v->state = SV_STARTED;
  }
  return r;
}

void BM_AudioMixerFrame(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  cfg_set("KZV_AUDIO", "none");
  low_reset();
  AudioRenderer *r = frame_renderer((int)state.range(0));
  plat_mutex_lock(&r->lock);
  for (int i = 0; i < 10; i++) audren_frame(r);
  u64 frames = 0;
  const double t0 = thread_cpu_seconds();
  for (auto _ : state) {
    audren_frame(r);
    benchmark::ClobberMemory();
    frames++;
  }
  const double cpu = thread_cpu_seconds() - t0;
  const double audio = (double)frames * r->param.sample_count / r->param.sample_rate;
  plat_mutex_unlock(&r->lock);
  bare_free(r);
  state.counters["x_realtime"] = cpu > 0 ? audio / cpu : 0;
  state.counters["us_per_frame"] = frames ? cpu * 1e6 / (double)frames : 0;
  state.SetItemsProcessed(int64_t(frames) * kVoices * 240);
}
// The frame of the header (adpcm 0), and the same voices all PCM16 (1) or all ADPCM (2).
BENCHMARK(BM_AudioMixerFrame)->ArgName("adpcm")->Arg(0)->Arg(1)->Arg(2);

using Clock = std::chrono::steady_clock;

// The plain loop the resampler is held against: one mono PCM16 channel, the same step and the
// same interpolation, without buffer ends, loops or formats.
// Built as the mixer's loops are, with the processor's fused multiply-add where it has one.
AUDIO_FMA_CLONES void plain_resample(const int16_t *src, float *out, int frame, double step, double *fraction,
                                              u64 *pos) {
  double f = *fraction;
  u64 at = *pos;
  for (int k = 0; k < frame; k++) {
    const float s0 = (float)src[at] / 32768.0f, s1 = (float)src[at + 1] / 32768.0f;
    out[k] = (float)std::fma(f, (double)(s1 - s0), (double)s0);
    f += step;
    while (f >= 1) {
      f -= 1;
      at++;
    }
  }
  *fraction = f;
  *pos = at;
}

// One voice rendered into the mixer's scratch (no filters, no routing), moved on as the render
// thread moves it; format 2 is PCM16, 6 ADPCM; rate in Hz against the renderer's 48000.
void BM_AudioResampler(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  const u8 format = (u8)state.range(0);
  const u32 rate = (u32)state.range(1);
  cfg_set("KZV_AUDIO", "none");
  low_reset();
  AudrenParameter p = test_params();
  AudioRenderer *r = bare_renderer(p);
  plat_mutex_lock(&r->lock);
  ServerVoice *v = &r->voices[0];
  v->in.in_use = 1;
  v->in.sample_format = format;
  v->in.channel_count = 1;
  v->in.sample_rate = rate;
  v->in.pitch = 1;
  v->in.volume = 1;
  v->in.extra_address = adpcm_table();
  v->in.extra_size = 32;
  constexpr int kLength = 48000;
  AudrenWaveBuffer b = format == FMT_ADPCM ? adpcm_buffer(kLength) : pcm16_buffer(kLength, 1);
  b.loop = 1;
  b.loop_count = -1;
  v->buffers[0] = b;
  v->valid[0] = 1;
  v->state = SV_STARTED;
  std::vector<int16_t> plain(kLength + 2);
  for (int k = 0; k < kLength + 2; k++) plain[k] = (int16_t)(next_random() >> 16);
  u64 frames = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    const u64 n = audio_voice_render(r, v);
    audren_voice_consume(r, v, n);
    v->fraction = v->mixed_fraction;
    v->mixed = 0;
    benchmark::ClobberMemory();
    frames++;
  }
  const double voice_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  const double step = audren_voice_step(r, v);
  double fraction = 0;
  u64 pos = 0;
  auto t1 = Clock::now();
  for (u64 i = 0; i < frames; i++) {
    plain_resample(plain.data(), r->mixer->voice_scratch[0], 240, step, &fraction, &pos);
    if (pos + 512 > kLength) pos = 0;
    benchmark::ClobberMemory();
  }
  const double plain_ns = std::chrono::duration<double, std::nano>(Clock::now() - t1).count();
  plat_mutex_unlock(&r->lock);
  bare_free(r);
  state.counters["x_plain"] = plain_ns > 0 ? voice_ns / plain_ns : 0;
  state.counters["ns_per_frame"] = frames ? voice_ns / (double)frames : 0;
  state.SetItemsProcessed(int64_t(frames) * 240);
}
BENCHMARK(BM_AudioResampler)
    ->ArgNames({"format", "rate"})
    ->Args({FMT_PCM16, 48000})
    ->Args({FMT_PCM16, 44100})
    ->Args({FMT_PCM16, 32000})
    ->Args({FMT_ADPCM, 48000})
    ->Args({FMT_ADPCM, 44100});

// The largest request a game sends: every voice in use with four wave buffers and every effect
// slot filled, a splitter section and the sinks, against a memcpy of its bytes.
void BM_AudioUpdateParse(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  cfg_set("KZV_AUDIO", "none");
  low_reset();
  AudrenParameter p = test_params();
  p.voice_count = 1024;
  p.effect_count = 4096;
  p.submix_count = 24;
  p.mix_buffer_count = 48;
  p.sink_count = 2;
  AudioRenderer *r = bare_renderer(p);
  const u64 table = adpcm_table();
  AudrenWaveBuffer pcm = pcm16_buffer(4800, 2);
  UpdateBuilder b(p, rev_word('F'));
  b.channels.resize(6 * 1024);
  for (int i = 0; i < 6 * 1024; i++) {
    b.channels[i].id = (u32)i;
    b.channels[i].in_use = 1;
    b.channels[i].mix[0] = 1;
  }
  for (int i = 0; i < 1024; i++) {
    AudrenVoiceIn &v = b.voices[i];
    v.in_use = 1;
    v.is_new = 1;
    v.sample_format = FMT_PCM16;
    v.channel_count = 2;
    v.sample_rate = 48000;
    v.pitch = 1;
    v.volume = 1;
    v.mix_id = 0;
    v.splitter_id = 0xFFFFFFFFu;
    v.extra_address = table;
    v.extra_size = 32;
    for (int k = 0; k < 4; k++) v.wave_buffers[k] = pcm;
    b.float_filters[2 * i].enable = 1;
    b.float_filters[2 * i].numerator[0] = 1;
  }
  for (int i = 0; i < 4096; i++) {
    b.effects[i].type = 0;
    b.effects[i].mix_id = i % 25;
  }
  for (int i = 0; i <= 24; i++) {
    b.mixes[i].in_use = 1;
    b.mixes[i].buffer_count = 2;
    b.mixes[i].volume = 1;
    b.mixes[i].dest_mix_id = i == 0 ? -1 : 0;
    b.mixes[i].dest_splitter_id = 0xFFFFFFFFu;
  }
  b.sinks[0].type = SINK_DEVICE;
  b.sinks[0].in_use = 1;
  b.sinks[0].input_count = 2;
  b.sinks[0].inputs[1] = 1;
  const std::vector<u8> bytes = b.bytes();
  SentUpdate s = place_update(bytes, audren_response_size(15, 1024, 4096, 2));
  std::vector<u8> copy(bytes.size());
  u64 updates = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    audren_update(r, s.out, s.perf, s.in);
    benchmark::ClobberMemory();
    updates++;
  }
  const double update_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  const u8 *in = reinterpret_cast<const u8 *>(s.in->addr);
  auto t1 = Clock::now();
  for (u64 i = 0; i < updates; i++) {
    memcpy(copy.data(), in, bytes.size());
    benchmark::ClobberMemory();
  }
  const double copy_ns = std::chrono::duration<double, std::nano>(Clock::now() - t1).count();
  bare_free(r);
  state.counters["x_copy"] = copy_ns > 0 ? update_ns / copy_ns : 0;
  state.counters["us_per_update"] = updates ? update_ns / 1000.0 / (double)updates : 0;
  state.counters["bytes"] = (double)bytes.size();
  state.SetBytesProcessed(int64_t(updates) * int64_t(bytes.size()));
}
BENCHMARK(BM_AudioUpdateParse);

}  // namespace
