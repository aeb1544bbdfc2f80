// The title's helpers over an AudioRendererConfig, for its programs that play sound: they change
// the kept request's records, and the next RequestUpdateAudioRenderer sends them. Each answers 0,
// or SDK_AUDIO_BAD_ARGUMENT for a config or record that does not exist.
#include <cstring>

#include "sdk_audio.h"

namespace {

// A float argument: the low 32 bits of v0.
float arg_v0(Cpu *c) {
  float f;
  memcpy(&f, &c->v[0][0], sizeof f);
  return f;
}

SdkAudioVoice *voice_of(SdkAudioConfig *k, u64 v) {
  if (!k || v >= (u64)k->param.voice_count) return nullptr;
  return &guest_ref<SdkAudioVoice>(k->request + k->voices + v * sizeof(SdkAudioVoice));
}

}  // namespace

// kzt_audio_mix(config, mix, buffer count; v0 volume): the mix in use with that many buffers; a
// submix goes to the final mix buffer for buffer.
void sdk_audio_kzt_mix(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  u64 m = c->x[1];
  i32 n = (i32)c->x[2];
  if (!k || m > (u64)k->param.submix_count || n < 1 || n > 24) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  SdkAudioMix &r = guest_ref<SdkAudioMix>(k->request + k->mixes + m * sizeof(SdkAudioMix));
  r.in_use = 1;
  r.buffer_count = n;
  r.volume = arg_v0(c);
  if (m) {
    r.dest_mix_id = 0;
    for (int i = 0; i < 24; ++i)
      for (int j = 0; j < 24; ++j) r.mix[i][j] = i == j ? 1.0f : 0.0f;
  }
  c->x[0] = 0;
}

// kzt_audio_sink(config, sink, first buffer, count): a device sink fed by count buffers of the final
// mix from the first.
void sdk_audio_kzt_sink(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  u64 s = c->x[1], first = c->x[2], n = c->x[3];
  if (!k || s >= (u64)k->param.sink_count || n < 1 || n > 6 || first + n > 24) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  SdkAudioSink &r = guest_ref<SdkAudioSink>(k->request + k->sinks + s * sizeof(SdkAudioSink));
  r.type = SDK_SINK_DEVICE;
  r.in_use = 1;
  r.input_count = (u32)n;
  for (u64 i = 0; i < 6; ++i) r.inputs[i] = i < n ? (signed char)(first + i) : 0;
  c->x[0] = 0;
}

// kzt_audio_voice(config, voice, sample rate, mix; v0 volume): a mono 16-bit voice that plays
// into the mix's first two buffers (equal parts) and starts playing.
void sdk_audio_kzt_voice(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  u64 mix = c->x[3];
  if (!v || c->x[2] == 0 || c->x[2] > 192000 || mix > (u64)k->param.submix_count) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  v->is_new = 1;
  v->in_use = 1;
  v->play_state = SDK_PLAY_STARTED;
  v->sample_format = SDK_FORMAT_PCM16;
  v->sample_rate = (u32)c->x[2];
  v->channel_count = 1;
  v->pitch = 1.0f;
  v->volume = arg_v0(c);
  v->mix_id = (i32)mix;
  v->splitter_id = SDK_AUDIO_NO_SPLITTER;
  v->wave_buffer_index = 0;
  v->wave_buffer_count = 0;
  SdkAudioChannel &ch = guest_ref<SdkAudioChannel>(k->request + k->channels +
                                                   (u64)v->channel_ids[0] * sizeof(SdkAudioChannel));
  ch.in_use = 1;
  for (int b = 0; b < 24; ++b) ch.mix[b] = b < 2 ? 0.5f : 0.0f;
  c->x[0] = 0;
}

// kzt_audio_wave(config, voice, slot, address, bytes, loop): 16-bit samples for the voice's wave
// buffer slot (0..3), played once or looped for ever; sent with the next update.
void sdk_audio_kzt_wave(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  u64 slot = c->x[2], addr = c->x[3], bytes = c->x[4];
  if (!v || slot > 3 || !addr || bytes < 2 || bytes > 0x7FFFFFFF) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  SdkWaveBuffer &w = v->wave[slot];
  w = SdkWaveBuffer{};
  w.address = addr;
  w.size = bytes;
  w.start = 0;
  w.end = (i32)(bytes / 2);
  w.loop = c->x[5] != 0;
  w.loop_count = w.loop ? -1 : 0;
  w.end_of_stream = !w.loop;
  w.sent = 0;
  ++v->wave_buffer_count;
  c->x[0] = 0;
}

// kzt_audio_voice_state(config, voice): samples the voice has played (x0) and wave buffers it gave
// back (x1), as of the last update.
void sdk_audio_kzt_voice_state(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  if (!voice_of(k, c->x[1])) {
    c->x[0] = c->x[1] = 0;
    return;
  }
  const SdkAudioVoiceOut &o = guest_ref<SdkAudioVoiceOut>(k->response + k->voice_out + c->x[1] * 16);
  c->x[0] = o.played;
  c->x[1] = o.consumed;
}

namespace {

void bad(Cpu *c) { c->x[0] = SDK_AUDIO_BAD_ARGUMENT; }

SdkAudioMix *mix_of(SdkAudioConfig *k, u64 m) {
  if (!k || m > (u64)k->param.submix_count) return nullptr;
  return &guest_ref<SdkAudioMix>(k->request + k->mixes + m * sizeof(SdkAudioMix));
}

}  // namespace

// kzt_audio_voice_format(config, voice, format, channels, extra address, extra size, splitter):
// the voice's sample format and channel count (1..2, one channel resource each), the ADPCM
// coefficients (extra), and the splitter it plays through (0xFFFFFFFF: its mix).
void sdk_audio_kzt_voice_format(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  const u64 format = c->x[2], channels = c->x[3], splitter = c->x[6];
  if (!v || format < 1 || format > 6 || channels < 1 || channels > SDK_AUDIO_VOICE_CHANNELS ||
      (splitter != SDK_AUDIO_NO_SPLITTER && splitter >= (u64)k->param.splitter_count))
    return bad(c);
  v->sample_format = (u8)format;
  v->channel_count = (u32)channels;
  v->extra_address = c->x[4];
  v->extra_size = c->x[5];
  v->splitter_id = (u32)splitter;
  c->x[0] = 0;
}

// kzt_audio_send(config, voice, channel, buffer; v0 volume): the volume from a voice channel into a
// buffer of the voice's mix (the channel's other buffers keep theirs).
void sdk_audio_kzt_send(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  const u64 ch = c->x[2], buffer = c->x[3];
  if (!v || ch >= SDK_AUDIO_VOICE_CHANNELS || buffer >= 24 || v->channel_ids[ch] < 0) return bad(c);
  SdkAudioChannel &r = guest_ref<SdkAudioChannel>(k->request + k->channels +
                                                  (u64)v->channel_ids[ch] * sizeof(SdkAudioChannel));
  r.in_use = 1;
  r.mix[buffer] = arg_v0(c);
  c->x[0] = 0;
}

// kzt_audio_wave_at(config, voice, slot, address, bytes, start, end, loop start): a wave buffer of
// samples start..end; with a loop start of 0 or more it loops for ever from there, otherwise it
// plays once and ends the stream.
void sdk_audio_kzt_wave_at(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  const u64 slot = c->x[2], addr = c->x[3], bytes = c->x[4];
  const i32 start = (i32)c->x[5], end = (i32)c->x[6], loop_start = (i32)c->x[7];
  if (!v || slot > 3 || !addr || !bytes || bytes > 0x7FFFFFFF || start < 0 || end <= start) return bad(c);
  SdkWaveBuffer &w = v->wave[slot];
  w = SdkWaveBuffer{};
  w.address = addr;
  w.size = bytes;
  w.start = start;
  w.end = end;
  w.loop = loop_start >= 0;
  w.loop_count = w.loop ? -1 : 0;
  w.loop_start = w.loop ? loop_start : 0;
  w.loop_end = w.loop ? end : 0;
  w.end_of_stream = !w.loop;
  ++v->wave_buffer_count;
  c->x[0] = 0;
}

// kzt_audio_wave_context(config, voice, slot, address, bytes): the ADPCM loop context of a slot.
void sdk_audio_kzt_wave_context(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioVoice *v = voice_of(k, c->x[1]);
  if (!v || c->x[2] > 3) return bad(c);
  v->wave[c->x[2]].context_address = c->x[3];
  v->wave[c->x[2]].context_size = c->x[4];
  c->x[0] = 0;
}

// kzt_audio_mix_dest(config, mix, destination): a submix goes on to another mix.
void sdk_audio_kzt_mix_dest(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  SdkAudioMix *m = c->x[1] ? mix_of(k, c->x[1]) : nullptr;
  if (!m || c->x[2] > (u64)k->param.submix_count || c->x[2] == c->x[1]) return bad(c);
  m->dest_mix_id = (i32)c->x[2];
  c->x[0] = 0;
}

// kzt_audio_effect(config, slot, type, mix, order, parameters, bytes): an effect slot, new and
// enabled, of that type on the mix, its parameter record copied from the game's.
void sdk_audio_kzt_effect(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  const u64 slot = c->x[1], type = c->x[2], params = c->x[5], bytes = c->x[6];
  if (!k || slot >= (u64)k->param.effect_count || type < 1 || type > 9 || !mix_of(k, c->x[3]) ||
      bytes > sizeof(SdkAudioEffect::specific) || (bytes && !params))
    return bad(c);
  SdkAudioEffect &e = guest_ref<SdkAudioEffect>(k->request + k->effects + slot * sizeof(SdkAudioEffect));
  e = SdkAudioEffect{};
  e.type = (u8)type;
  e.is_new = 1;
  e.enabled = 1;
  e.mix_id = (i32)c->x[3];
  e.order = (i32)c->x[4];
  if (bytes) memcpy(e.specific, reinterpret_cast<const void *>(params), (size_t)bytes);
  c->x[0] = 0;
}

// kzt_audio_split(config, splitter, entry, destination mix, buffer, filter; v0 volume): a
// splitter's destination entry in use, into one buffer of a mix; filter, when not 0, points at
// five floats (b0, b1, b2, d0, d1) of the destination's first filter.
void sdk_audio_kzt_split(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  const u64 s = c->x[1], j = c->x[2], buffer = c->x[4], filter = c->x[5];
  const u32 n = k ? sdk_audio_split_width(k->param) : 0;
  if (!k || s >= (u64)k->param.splitter_count || j >= n || !mix_of(k, c->x[3]) || buffer >= 24) return bad(c);
  const u64 dests = k->request + k->splitters + sizeof(SdkSplitterHeader) + (u64)k->param.splitter_count * (28 + 4 * n);
  SdkSplitterDest &d = guest_ref<SdkSplitterDest>(dests + (s * n + j) * sizeof(SdkSplitterDest));
  for (float &v : d.vol) v = 0.0f;
  d.vol[buffer] = arg_v0(c);
  d.dest = (i32)c->x[3];
  d.in_use = 1;
  d.biquads[0] = SdkBiquadFloat{};
  if (filter) {
    const float *f = reinterpret_cast<const float *>(filter);
    d.biquads[0].enable = 1;
    memcpy(d.biquads[0].numerator, f, 3 * sizeof(float));
    memcpy(d.biquads[0].denominator, f + 3, 2 * sizeof(float));
  }
  c->x[0] = 0;
}

// kzt_audio_circular(config, sink, ring, bytes, channels, first buffer): a circular sink writing
// channels buffers of the final mix from the first, as 16-bit samples, into the game's ring.
void sdk_audio_kzt_circular(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  const u64 s = c->x[1], ring = c->x[2], bytes = c->x[3], n = c->x[4], first = c->x[5];
  if (!k || s >= (u64)k->param.sink_count || !ring || !bytes || bytes % 2 || n < 1 || n > 6 || first + n > 24)
    return bad(c);
  SdkAudioSink &r = guest_ref<SdkAudioSink>(k->request + k->sinks + s * sizeof(SdkAudioSink));
  r = SdkAudioSink{};
  r.type = SDK_SINK_CIRCULAR;
  r.in_use = 1;
  SdkCircularSink p{};
  p.address = ring;
  p.size = (u32)bytes;
  p.channels = (u32)n;
  p.format = SDK_FORMAT_PCM16;
  for (u64 i = 0; i < n; ++i) p.input[i] = (u8)(first + i);
  memcpy(r.name, &p, sizeof p);
  c->x[0] = 0;
}
