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
