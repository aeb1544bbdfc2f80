// The audio variant's game: its main boots like the game's, then plays a fixed sound (kzt_audio_run)
// and ends the process through the kernel: ExitProcess when every audio frame ran, the SDK's
// Break with the failed step as its result word otherwise. After the frames it checks that the
// renderer wrote the guest rings (auxiliary send, capture, circular sink).
//
// The sound uses every kind of voice, effect, mix and sink the renderer has, and the game sends
// all of it in one update before Start and never changes it, so the output depends on the frame
// number alone:
// - voices: 16-bit stereo, 8-bit at 24 kHz, 24-bit noise, a 44.1 kHz voice, float through a
//   splitter whose first destination is filtered, ADPCM looping with a loop context, a 16-bit
//   loop from a loop start, and a one-shot buffer that ends the stream;
// - mixes: submix 1 -> submix 2 -> final mix, submix 3 -> final mix; the final mix has 6 buffers
//   (front left and right, centre, low frequency, rear left and right);
// - effects: delay on submix 1, reverb on submix 2, an auxiliary send and return on guest rings and
//   a compressor on submix 3; buffer mix, biquad filter, 3D reverb, limiter and capture (a guest
//   ring) on the final mix;
// - sinks: the device, fed by the six final buffers (downmixed to stereo when the output is), and
//   a circular sink writing the front buffers into a guest ring.
#include <cstdio>
#include <cstring>

#include "tests/title/gen/title_audio.h"
#include "tests/title/guest/guest.h"
#include "tests/title/guest/sdk_audio.h"
#include "tests/title/guest/sdk_os.h"

namespace {

using namespace title::main;

// The steps, as the result reports them.
enum : u32 {
  ARUN_OK = 0,
  ARUN_WORK = 1,
  ARUN_OPEN = 2,
  ARUN_CONFIG = 3,
  ARUN_MIX = 4,
  ARUN_VOICE = 5,
  ARUN_EFFECT = 6,
  ARUN_SPLITTER = 7,
  ARUN_SINK = 8,
  ARUN_UPDATE = 9,
  ARUN_START = 10,
  ARUN_STOP = 11,
  ARUN_RINGS = 12,  // a guest ring the renderer should have written holds only zeros
};

// The effects' parameter records as the renderer reads them.
#pragma pack(push, 1)
struct BufferMixParam {
  u8 input[24], output[24];
  float volume[24];
  u32 count;
};
struct AuxParam {
  u8 input[24], output[24];
  u32 channels, sample_rate, capacity, channel_max;
  u64 send_info, send_storage, return_info, return_storage;
  u32 sample_size, total_samples, frame_samples, pad;
};
struct DelayParam {
  u8 input[6], output[6];
  u16 channel_max, channels;
  u32 delay_max, delay, sample_rate;  // ms, ms, Hz x 16384
  u32 in_gain, feedback, out_gain, dry_gain, spread, lowpass;  // x 16384
  u8 status, pad[3];
};
struct ReverbParam {
  u8 input[6], output[6];
  u16 channel_max, channels;
  i32 sample_rate, early_mode, early_gain, pre_delay, late_mode, late_gain, decay, hf_decay, coloration,
      reverb_gain, out_gain, dry_gain;  // kHz and every gain and time x 16384
  u8 status, pad[3];
};
struct Reverb3dParam {
  u8 input[6], output[6];
  u16 channel_max, channels;
  u32 reserved, sample_rate;
  float room_hf, hf_reference, decay_time, hf_decay_ratio, room_gain, reflections_gain, reverb_gain, diffusion,
      reflection_delay, reverb_delay, density, dry_gain;
  u8 status, pad[3];
};
struct BiquadParam {
  u8 input[6], output[6];
  u32 padding;
  float numerator[3], denominator[2];
  u8 channels, status;
  u16 reserved;
};
struct LimiterParam {
  u8 input[6], output[6];
  u16 channel_max, channels;
  i32 sample_rate, lookahead_max, attack_time, release_time, lookahead;
  float attack, release, threshold, input_gain, output_gain;
  i32 delay_min, delay_max;
  u8 status, statistics_enabled, statistics_reset, reserved;
};
struct CompressorParam {
  u8 input[6], output[6];
  u16 channel_max, channels;
  i32 sample_rate;
  float threshold, ratio;
  i32 attack_time, release_time;
  float input_gain, attack, release, output_gain;
  u8 status, makeup, statistics, reset_statistics;
};
#pragma pack(pop)
static_assert(sizeof(BufferMixParam) == 148 && sizeof(AuxParam) == 112 && sizeof(DelayParam) == 56 &&
                  sizeof(ReverbParam) == 68 && sizeof(Reverb3dParam) == 76 && sizeof(BiquadParam) == 40 &&
                  sizeof(LimiterParam) == 68 && sizeof(CompressorParam) == 56,
              "effect parameter records");

enum : u64 { FX_BUFFER_MIX = 1, FX_AUX, FX_DELAY, FX_REVERB, FX_REVERB3D, FX_BIQUAD, FX_LIMITER, FX_CAPTURE, FX_COMPRESSOR };
enum : u64 { FMT_PCM8 = 1, FMT_PCM16, FMT_PCM24, FMT_PCM32, FMT_FLOAT, FMT_ADPCM };
constexpr u64 NO_SPLITTER = SDK_AUDIO_NO_SPLITTER;
constexpr i64 ONCE = -1;  // a wave buffer without a loop start plays once

constexpr i32 q14(double v) { return (i32)(v * 16384.0 + 0.5); }

struct Run {
  Cpu *c;
  u32 k = 0;  // the call site within the function

  u64 call(u64 stub, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0, u64 x6 = 0,
           u64 x7 = 0) {
    const u64 x[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
    for (int i = 0; i < 8; ++i) c->x[i] = x[i];
    guest_call(c, stub, arun + 0x10 + 4 * (k++ % 48));
    return c->x[0];
  }
  // A call whose float argument goes in v0.
  u64 callf(float v0, u64 stub, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0) {
    c->v[0][0] = 0;
    c->v[0][1] = 0;
    memcpy(&c->v[0][0], &v0, sizeof v0);
    return call(stub, x0, x1, x2, x3, x4, x5);
  }
  // An effect whose parameters are built in the scratch block.
  template <typename P>
  u64 effect(u64 slot, u64 type, u64 mix, u64 order, const P &p) {
    memcpy(reinterpret_cast<void *>(arun_scratch), &p, sizeof p);
    return call(plt_audio_kzt_effect, arun_config, slot, type, mix, order, arun_scratch, sizeof p);
  }
};

u64 wave(u64 off) { return arun_waves + off; }

// A voice: its format and routing, the volumes of its first channel into buffers 0 and 1 of its
// mix and of each channel into one more buffer (voice channel, buffer, volume), and one wave
// buffer of samples 0..end.
struct VoiceDesc {
  u32 rate;
  u64 mix, format, channels, splitter;
  float front[2];
  struct Send {
    u64 ch, buffer;
    float volume;
  } sends[2];
  u64 off, bytes;
  i64 end, loop_start;
};

u32 voices(Run &r) {
  const VoiceDesc kVoices[TITLE_ARUN_VOICES] = {
      {48000, 0, FMT_PCM16, 2, NO_SPLITTER, {0.3f, 0.0f}, {{1, 0, 0.0f}, {1, 1, 0.3f}},
       TITLE_WAVE_STEREO16_OFF, 4 * TITLE_WAVE_STEREO16_FRAMES, TITLE_WAVE_STEREO16_FRAMES, 0},
      {24000, 1, FMT_PCM8, 1, NO_SPLITTER, {0.4f, 0.2f}, {{0, 0, 0.4f}, {0, 0, 0.4f}},
       TITLE_WAVE_PCM8_OFF, TITLE_WAVE_PCM8_SAMPLES, TITLE_WAVE_PCM8_SAMPLES, 0},
      {48000, 3, FMT_PCM24, 1, NO_SPLITTER, {0.1f, 0.0f}, {{0, 0, 0.1f}, {0, 0, 0.1f}},
       TITLE_WAVE_PCM24_OFF, 3 * TITLE_WAVE_PCM24_SAMPLES, TITLE_WAVE_PCM24_SAMPLES, 0},
      {44100, 0, FMT_PCM16, 1, NO_SPLITTER, {0.0f, 0.0f}, {{0, 2, 0.5f}, {0, 2, 0.5f}},
       TITLE_WAVE_44K_OFF, 2 * TITLE_WAVE_44K_SAMPLES, TITLE_WAVE_44K_SAMPLES, 0},
      // Through the splitter: its destinations carry the volumes.
      {48000, 0, FMT_FLOAT, 1, 0, {0.0f, 0.0f}, {{0, 0, 0.0f}, {0, 0, 0.0f}},
       TITLE_WAVE_FLOAT_OFF, 4 * TITLE_WAVE_FLOAT_SAMPLES, TITLE_WAVE_FLOAT_SAMPLES, 0},
      {48000, 2, FMT_ADPCM, 1, NO_SPLITTER, {0.0f, 0.05f}, {{0, 1, 0.05f}, {0, 1, 0.05f}},
       TITLE_WAVE_ADPCM_OFF, 8 * TITLE_WAVE_ADPCM_FRAMES, 14 * TITLE_WAVE_ADPCM_FRAMES, 0},
      {48000, 0, FMT_PCM16, 1, NO_SPLITTER, {0.0f, 0.0f}, {{0, 4, 0.4f}, {0, 4, 0.4f}},
       TITLE_WAVE_PLUCK_OFF, 2 * TITLE_WAVE_PLUCK_SAMPLES, TITLE_WAVE_PLUCK_SAMPLES, TITLE_WAVE_PLUCK_LOOP_START},
      {48000, 1, FMT_PCM16, 1, NO_SPLITTER, {0.0f, 0.5f}, {{0, 1, 0.5f}, {0, 1, 0.5f}},
       TITLE_WAVE_ONESHOT_OFF, 2 * TITLE_WAVE_ONESHOT_SAMPLES, TITLE_WAVE_ONESHOT_SAMPLES, ONCE},
  };
  for (u64 v = 0; v < TITLE_ARUN_VOICES; ++v) {
    const VoiceDesc &d = kVoices[v];
    const bool adpcm = d.format == FMT_ADPCM;
    if (r.callf(1.0f, plt_audio_kzt_voice, arun_config, v, d.rate, d.mix) ||
        r.call(plt_audio_kzt_voice_format, arun_config, v, d.format, d.channels,
               adpcm ? wave(TITLE_WAVE_ADPCM_COEF_OFF) : 0, adpcm ? 32 : 0, d.splitter) ||
        r.call(plt_audio_kzt_wave_at, arun_config, v, 0, wave(d.off), d.bytes, 0, (u64)d.end, (u64)d.loop_start))
      return ARUN_VOICE;
    for (u64 b = 0; b < 2; ++b)
      if (r.callf(d.front[b], plt_audio_kzt_send, arun_config, v, 0, b)) return ARUN_VOICE;
    for (const VoiceDesc::Send &s : d.sends)
      if (r.callf(s.volume, plt_audio_kzt_send, arun_config, v, s.ch, s.buffer)) return ARUN_VOICE;
    if (adpcm && r.call(plt_audio_kzt_wave_context, arun_config, v, 0, wave(TITLE_WAVE_ADPCM_CONTEXT_OFF), 6))
      return ARUN_VOICE;
  }
  return ARUN_OK;
}

u32 effects(Run &r) {
  DelayParam delay{{0, 1}, {0, 1}, 2, 2, 100, 60, 48000u * 16384u, (u32)q14(0.5), (u32)q14(0.4), (u32)q14(0.8),
                   (u32)q14(0.7), (u32)q14(0.3), (u32)q14(0.2), 0, {}};
  ReverbParam reverb{{0, 1}, {0, 1}, 2, 2, q14(48), 1, q14(0.7), q14(10), 1, q14(0.6), q14(1.5), q14(0.8),
                     q14(0.3), q14(0.5), q14(0.7), q14(0.8), 0, {}};
  // One channel: buffer 0 is sent (and kept quantised), buffer 1 takes the return ring.
  AuxParam aux{};
  aux.input[0] = 0;
  aux.output[0] = 1;
  aux.channels = 1;
  aux.sample_rate = 48000;
  aux.capacity = TITLE_ARUN_AUX_CAPACITY;
  aux.channel_max = 1;
  aux.send_info = arun_aux_send;
  aux.send_storage = arun_aux_send + 128;
  aux.return_info = arun_aux_return;
  aux.return_storage = arun_aux_return + 128;
  CompressorParam comp{{0, 1}, {0, 1}, 2, 2, 48000, -40.0f, 4.0f, 0, 0, 0.05f, 0.2f, 0.005f, 2.0f, 0, 0, 0, 0};
  BufferMixParam bmix{};
  bmix.input[0] = 2;
  bmix.output[0] = 4;
  bmix.volume[0] = 0.3f;
  bmix.count = 1;
  // A second-order low-pass at 2 kHz on the rear pair (denominator as added: -a1, -a2).
  BiquadParam biquad{{4, 5}, {4, 5}, 0, {0.014401f, 0.028803f, 0.014401f}, {1.632990f, -0.690599f}, 2, 0, 0};
  Reverb3dParam room{{0, 1}, {0, 1}, 2, 2, 0, 48000, -500.0f, 5000.0f, 1.2f, 0.6f, -1000.0f, -800.0f, -600.0f,
                     80.0f, 0.02f, 0.04f, 70.0f, 0.8f, 0, {}};
  LimiterParam limiter{{0, 1}, {0, 1}, 2, 2, 48000, 0, 0, 0, 0, 0.05f, 0.001f, 0.4f, 1.0f, 1.0f, 48, 96, 0, 1, 0, 0};
  AuxParam capture{};
  capture.input[0] = 0;
  capture.input[1] = 1;
  capture.channels = 2;
  capture.sample_rate = 48000;
  capture.capacity = TITLE_ARUN_CAPTURE_CAPACITY;
  capture.channel_max = 2;
  capture.send_info = arun_capture;
  capture.send_storage = arun_capture + 128;
  if (r.effect(0, FX_DELAY, 1, 0, delay) || r.effect(1, FX_REVERB, 2, 0, reverb) || r.effect(2, FX_AUX, 3, 0, aux) ||
      r.effect(3, FX_COMPRESSOR, 3, 1, comp) || r.effect(4, FX_BUFFER_MIX, 0, 0, bmix) ||
      r.effect(5, FX_BIQUAD, 0, 1, biquad) || r.effect(6, FX_REVERB3D, 0, 2, room) ||
      r.effect(7, FX_LIMITER, 0, 3, limiter) || r.effect(8, FX_CAPTURE, 0, 4, capture))
    return ARUN_EFFECT;
  // The return ring holds a soft square wave (period 120 samples) for the auxiliary's output.
  i32 *ret = &guest_ref<i32>(arun_aux_return + 128);
  for (u32 i = 0; i < TITLE_ARUN_AUX_CAPACITY; ++i) ret[i] = (i / 60) % 2 ? 2500 : -2500;
  return ARUN_OK;
}

bool nonzero(u64 at, u64 bytes) {
  const u8 *b = reinterpret_cast<const u8 *>(at);
  for (u64 i = 0; i < bytes; ++i)
    if (b[i]) return true;
  return false;
}

u32 run(Run &r) {
  r.call(plt_audio_init_parameter, arun_param);
  SdkAudioParameter &p = guest_ref<SdkAudioParameter>(arun_param);
  p.mix_buffer_count = TITLE_ARUN_MIX_BUFFERS;
  p.submix_count = TITLE_ARUN_SUBMIXES;
  p.voice_count = TITLE_ARUN_VOICES;
  p.sink_count = TITLE_ARUN_SINKS;
  p.effect_count = TITLE_ARUN_EFFECTS;
  p.splitter_count = TITLE_ARUN_SPLITTERS;
  p.splitter_destination_count = TITLE_ARUN_SPLITTER_DESTINATIONS;
  const u64 work = r.call(plt_audio_work_size, arun_param);
  if (work == 0 || work > TITLE_ARUN_WORK) return ARUN_WORK;
  if (r.call(plt_audio_open, arun_handle, arun_event, arun_param, arun_work, work)) return ARUN_OPEN;
  const u64 config_work = r.call(plt_audio_config_size, arun_param);
  if (config_work > TITLE_ARUN_CONFIG_WORK ||
      r.call(plt_audio_init_config, arun_config, arun_param, arun_config_work, config_work))
    return ARUN_CONFIG;
  // Submixes of two buffers: 1 -> 2 -> final, 3 -> final.
  for (u64 m = 1; m <= TITLE_ARUN_SUBMIXES; ++m)
    if (r.callf(0.8f, plt_audio_kzt_mix, arun_config, m, 2)) return ARUN_MIX;
  if (r.call(plt_audio_kzt_mix_dest, arun_config, 1, 2)) return ARUN_MIX;
  if (u32 s = voices(r)) return s;
  if (u32 s = effects(r)) return s;
  // The float voice's splitter: entry 0 filtered (a low-pass at 1 kHz) into submix 2, entry 1 as
  // it is into the final mix's rear right buffer.
  float *filter = &guest_ref<float>(arun_scratch);
  const float lowpass[5] = {0.0039161f, 0.0078323f, 0.0039161f, 1.815341f, -0.831006f};
  memcpy(filter, lowpass, sizeof lowpass);
  if (r.callf(0.5f, plt_audio_kzt_split, arun_config, 0, 0, 2, 0, arun_scratch) ||
      r.callf(0.3f, plt_audio_kzt_split, arun_config, 0, 1, 0, 5, 0))
    return ARUN_SPLITTER;
  if (r.call(plt_audio_kzt_circular, arun_config, 1, arun_circular, TITLE_ARUN_CIRCULAR_BYTES, 2, 0)) return ARUN_SINK;
  // Everything goes in one update before Start and never changes.
  const u64 handle = guest_ref<u64>(arun_handle);
  if (r.call(plt_audio_update, handle, arun_config)) return ARUN_UPDATE;
  if (r.call(plt_audio_start, handle)) return ARUN_START;
  for (u32 f = 0; f < TITLE_ARUN_FRAMES; ++f) {
    r.call(plt_os_wait_system_event, arun_event);
    ++guest_ref<u64>(arun_frames);
  }
  if (r.call(plt_audio_stop, handle) || r.call(plt_audio_close, handle)) return ARUN_STOP;
  // The renderer wrote the auxiliary send, the capture and the circular sink into the game's rings.
  if (!nonzero(arun_aux_send + 128, 4 * TITLE_ARUN_AUX_CAPACITY) ||
      !nonzero(arun_capture + 128, 4 * TITLE_ARUN_CAPTURE_CAPACITY) ||
      !nonzero(arun_circular, TITLE_ARUN_CIRCULAR_BYTES))
    return ARUN_RINGS;
  return ARUN_OK;
}


}  // namespace

void main_audio_run(Cpu *c) {
  GuestSaved saved(c);
  Run r{c};
  const u64 s = run(r);
  guest_ref<u64>(arun_result) = s;
  c->x[0] = s;
}

void main_vzMain_audio(Cpu *c) {
  GuestSaved saved(c);
  main_variant_boot(c);
  main_audio_run(c);
  const u64 r = c->x[0];
  char line[160];
  if (r == ARUN_OK) {
    snprintf(line, sizeof line, "kzt audio: %llu audio frames played\n",
             (unsigned long long)guest_ref<u64>(arun_frames));
    main_variant_end(c, arun_text, true, 0, line);
    return;
  }
  snprintf(line, sizeof line, "kzt audio: step %llu failed after %llu audio frames\n", (unsigned long long)r,
           (unsigned long long)guest_ref<u64>(arun_frames));
  main_variant_end(c, arun_text, false, r, line);
}
