// The SDK's AudioRendererConfig: the update request it keeps whole in the config's work buffer,
// RequestUpdateAudioRenderer, which sends it and reads the response, and the elapsed frame count
// of the last response.
#include <cstring>

#include "sdk_audio.h"

namespace {

constexpr u64 AT_CMD = 0x20;
constexpr int REN_REQUEST_UPDATE = 4;
constexpr u32 BEHAVIOR = 16, RENDER_INFO = 16;
// Pool states: a pool asked to attach or detach is answered attached or detached.
constexpr u32 POOL_REQUEST_DETACH = 2, POOL_REQUEST_ATTACH = 4;

u64 align64(u64 n) { return (n + 63) & ~63ull; }
u64 align16(u64 n) { return (n + 15) & ~15ull; }

u32 npools(const SdkAudioParameter &p) { return 4 * (u32)p.voice_count + (u32)p.effect_count; }

// The device sink's name, as the service calls its one output.
const char kDevice[] = "AudioTvOutput";

}  // namespace

u32 sdk_audio_split_width(const SdkAudioParameter &p) {
  return p.splitter_count > 0 && p.splitter_destination_count > 0
             ? (u32)p.splitter_destination_count / (u32)p.splitter_count
             : 0;
}

// The splitter section of a new config: every splitter with its share of the destinations, each
// destination unused.
static void init_splitters(const SdkAudioParameter &p, u64 at) {
  if (p.splitter_count <= 0) return;
  const u32 n = sdk_audio_split_width(p);
  SdkSplitterHeader &h = guest_ref<SdkSplitterHeader>(at);
  h.magic = SDK_SPLITTER_HEADER;
  h.infos = (u32)p.splitter_count;
  h.destinations = (u32)p.splitter_destination_count;
  at += sizeof h;
  for (u32 s = 0; s < (u32)p.splitter_count; ++s) {
    guest_ref<u32>(at) = SDK_SPLITTER_INFO;
    guest_ref<u32>(at + 4) = s;
    guest_ref<u32>(at + 12) = n;
    for (u32 j = 0; j < n; ++j) guest_ref<u32>(at + 16 + 4 * j) = s * n + j;
    at += 28 + 4 * n;
  }
  for (u32 d = 0; d < (u32)p.splitter_destination_count; ++d) {
    SdkSplitterDest &r = guest_ref<SdkSplitterDest>(at + d * sizeof(SdkSplitterDest));
    r.magic = SDK_SPLITTER_DEST;
    r.id = d;
    r.dest = -1;
  }
}

void sdk_audio_layout(const SdkAudioParameter &p, SdkAudioConfig &o) {
  const u32 V = (u32)p.voice_count, E = (u32)p.effect_count, S = (u32)p.sink_count, M = (u32)p.submix_count;
  u32 at = 64 + BEHAVIOR;
  o.pools = at;
  at += npools(p) * (u32)sizeof(SdkAudioPool);
  o.channels = at;
  at += SDK_AUDIO_VOICE_CHANNELS * V * (u32)sizeof(SdkAudioChannel);
  o.voices = at;
  at += V * (u32)sizeof(SdkAudioVoice);
  o.effects = at;
  at += E * 192;
  o.splitters = at;
  if (p.splitter_count > 0) {
    const u32 n = sdk_audio_split_width(p);
    // Padded to 16 bytes, which the service allows after the last record.
    at += (u32)align16(sizeof(SdkSplitterHeader) + (u64)p.splitter_count * (28 + 4 * n) +
                       (u64)p.splitter_destination_count * sizeof(SdkSplitterDest));
  }
  o.mixes = at;
  at += (M + 1) * (u32)sizeof(SdkAudioMix);
  o.sinks = at;
  at += S * (u32)sizeof(SdkAudioSink);
  o.request_size = at;  // no performance or render info section
  o.voice_out = 64 + npools(p) * 16;
  o.response_size = 272 + npools(p) * 16 + V * 16 + E * 144 + S * 32;
  o.request = 0;
  o.response = align64(o.request_size);
}

u64 sdk_audio_config_size(const SdkAudioParameter &p) {
  SdkAudioConfig o{};
  sdk_audio_layout(p, o);
  return align64(o.response + o.response_size);
}

SdkAudioConfig *sdk_audio_config(u64 config) {
  if (!config || config % 8) return nullptr;
  SdkAudioConfig &k = guest_ref<SdkAudioConfig>(config);
  return k.magic == SDK_AUDIO_CONFIG ? &k : nullptr;
}

// GetAudioRendererConfigWorkBufferSize(parameter)
void sdk_audio_GetAudioRendererConfigWorkBufferSize(Cpu *c) {
  c->x[0] = sdk_audio_config_size(guest_ref<SdkAudioParameter>(c->x[0]));
}

// InitializeAudioRendererConfig(config, parameter, buffer, size): every record in its place and
// unused, but the final mix with the parameters' mix buffers (up to 6) and the first sink, the
// device, fed by those buffers.
void sdk_audio_InitializeAudioRendererConfig(Cpu *c) {
  u64 config = c->x[0], buffer = c->x[2], size = c->x[3];
  const SdkAudioParameter &p = guest_ref<SdkAudioParameter>(c->x[1]);
  if (!config || !buffer || size < sdk_audio_config_size(p)) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  SdkAudioConfig &k = guest_ref<SdkAudioConfig>(config);
  k = SdkAudioConfig{};
  k.param = p;
  sdk_audio_layout(p, k);
  k.request += buffer;
  k.response += buffer;
  memset(reinterpret_cast<void *>(buffer), 0, (size_t)sdk_audio_config_size(p));
  const u32 V = (u32)p.voice_count, S = (u32)p.sink_count, M = (u32)p.submix_count;
  SdkAudioHeader &h = guest_ref<SdkAudioHeader>(k.request);
  h.revision = p.revision;
  h.behavior = BEHAVIOR;
  h.memory_pools = k.channels - k.pools;
  h.voice_resources = k.voices - k.channels;
  h.voices = k.effects - k.voices;
  h.effects = k.splitters - k.effects;
  h.splitters = k.mixes - k.splitters;
  h.mixes = k.sinks - k.mixes;
  h.sinks = (u32)k.request_size - k.sinks;
  h.total = (u32)k.request_size;
  for (u32 i = 0; i < SDK_AUDIO_VOICE_CHANNELS * V; ++i)
    guest_ref<SdkAudioChannel>(k.request + k.channels + i * sizeof(SdkAudioChannel)).id = i;
  for (u32 v = 0; v < V; ++v) {
    SdkAudioVoice &r = guest_ref<SdkAudioVoice>(k.request + k.voices + v * sizeof(SdkAudioVoice));
    r.id = v;
    r.play_state = SDK_PLAY_STOPPED;
    r.splitter_id = SDK_AUDIO_NO_SPLITTER;
    for (SdkWaveBuffer &w : r.wave) w.sent = 1;  // nothing for the service to take yet
    for (u32 ch = 0; ch < 6; ++ch)
      r.channel_ids[ch] = ch < SDK_AUDIO_VOICE_CHANNELS ? (i32)(SDK_AUDIO_VOICE_CHANNELS * v + ch) : -1;
  }
  init_splitters(p, k.request + k.splitters);
  for (u32 m = 0; m <= M; ++m) {
    SdkAudioMix &r = guest_ref<SdkAudioMix>(k.request + k.mixes + m * sizeof(SdkAudioMix));
    r.mix_id = (i32)m;
    r.sample_rate = (u32)p.sample_rate;
    r.dest_mix_id = -1;
    r.dest_splitter_id = SDK_AUDIO_NO_SPLITTER;
  }
  SdkAudioMix &final_mix = guest_ref<SdkAudioMix>(k.request + k.mixes);
  final_mix.in_use = 1;
  final_mix.volume = 1.0f;
  final_mix.buffer_count = p.mix_buffer_count < 6 ? p.mix_buffer_count : 6;
  if (S) {
    SdkAudioSink &sink = guest_ref<SdkAudioSink>(k.request + k.sinks);
    sink.type = SDK_SINK_DEVICE;
    sink.in_use = 1;
    memcpy(sink.name, kDevice, sizeof kDevice);
    sink.input_count = (u32)final_mix.buffer_count;
    for (int i = 0; i < final_mix.buffer_count; ++i) sink.inputs[i] = (signed char)i;
  }
  k.magic = SDK_AUDIO_CONFIG;
  c->x[0] = 0;
}

// RequestUpdateAudioRenderer(handle, config): sends the whole request, then checks the response's
// layout and takes its render info; the voices' new wave buffers count as sent from then on.
void sdk_audio_RequestUpdateAudioRenderer(Cpu *c) {
  GuestSaved saved(c);
  SdkAudioRenderer *r = sdk_audio_renderer(c->x[0]);
  SdkAudioConfig *k = sdk_audio_config(c->x[1]);
  if (!r || !k) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  const SdkAudioParameter &p = k->param;
  k->desc[0] = k->response;
  k->desc[1] = k->response_size;
  k->desc[2] = 0;  // no performance buffer
  k->desc[3] = 0;
  k->desc[4] = k->request;
  k->desc[5] = k->request_size;
  u64 descs = (u64)&k->desc[0];
  sdk_audio_command(c, r->object, REN_REQUEST_UPDATE, title::sdk::audio_update + AT_CMD, descs, descs + 16, descs + 32);
  const SdkAudioHeader &in = guest_ref<SdkAudioHeader>(k->request);
  const SdkAudioHeader &out = guest_ref<SdkAudioHeader>(k->response);
  const u32 V = (u32)p.voice_count, E = (u32)p.effect_count, S = (u32)p.sink_count;
  if ((out.revision & 0xFFFFFF) != 0x564552 || out.revision >> 24 != in.revision >> 24 ||
      out.total != k->response_size || out.memory_pools != npools(p) * 16 || out.voices != V * 16 ||
      out.effects != E * 144 || out.sinks != S * 32 || out.render_info != RENDER_INFO) {
    c->x[0] = SDK_AUDIO_BAD_RESPONSE;
    return;
  }
  for (u32 i = 0; i < npools(p); ++i) {
    SdkAudioPool &pool = guest_ref<SdkAudioPool>(k->request + k->pools + i * sizeof(SdkAudioPool));
    if (pool.state == POOL_REQUEST_ATTACH || pool.state == POOL_REQUEST_DETACH)
      pool.state = guest_ref<u32>(k->response + 64 + 16 * i);
  }
  for (u32 v = 0; v < V; ++v) {
    SdkAudioVoice &voice = guest_ref<SdkAudioVoice>(k->request + k->voices + v * sizeof(SdkAudioVoice));
    voice.is_new = 0;
    voice.flush_count = 0;
    voice.clear_voice_drop = 0;
    for (SdkWaveBuffer &w : voice.wave) w.sent = 1;
  }
  for (u32 e = 0; e < E; ++e) guest_ref<SdkAudioEffect>(k->request + k->effects + e * sizeof(SdkAudioEffect)).is_new = 0;
  k->elapsed_frames = guest_ref<u64>(k->response + k->response_size - RENDER_INFO);
  ++k->updates;
  c->x[0] = 0;
}

// GetAudioRendererElapsedFrameCount(config): frames rendered, as of the last update.
void sdk_audio_GetAudioRendererElapsedFrameCount(Cpu *c) {
  SdkAudioConfig *k = sdk_audio_config(c->x[0]);
  c->x[0] = k ? (u64)(u32)k->elapsed_frames : 0;
}
