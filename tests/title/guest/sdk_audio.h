// The SDK's audio renderer objects as the title lays them out in guest memory: the open
// parameters, the renderer record the SDK keeps in the client part of the game's work buffer,
// the AudioRendererConfig with its update request and response, and the request's records as the
// service reads them (revision 15).
#pragma once

#include <cstddef>

#include "sdk_os.h"

// AudioRendererParameter, 52 bytes.
struct SdkAudioParameter {
  i32 sample_rate;
  i32 sample_count;
  i32 mix_buffer_count;
  i32 submix_count;
  i32 voice_count;
  i32 sink_count;
  i32 effect_count;
  i32 performance_frame_count;
  u8 voice_drop_enabled;
  u8 unknown;
  u8 rendering_device;
  u8 execution_mode;
  i32 splitter_count;
  i32 splitter_destination_count;
  u32 external_context_size;
  u32 revision;
};
static_assert(sizeof(SdkAudioParameter) == 52, "AudioRendererParameter is 52 bytes");

// The revision word this SDK writes into its parameters and requests (revision 15 in its last
// byte) and the part of the work buffer it keeps for itself after the service's part.
constexpr u32 SDK_AUDIO_REVISION = 0x3F764552u;
constexpr u64 SDK_AUDIO_CLIENT_PART = 0x1000;

// Results of the SDK's audio functions besides 0.
enum : u32 {
  SDK_AUDIO_NOT_INITIALIZED = 0x3C53,  // the audio constructor has not run on a known thread
  SDK_AUDIO_NO_SERVICE = 0x3E53,       // the manager or a service object is missing
  SDK_AUDIO_BAD_ARGUMENT = 0x4053,     // a work buffer, handle or config that does not fit
  SDK_AUDIO_BAD_RESPONSE = 0x4253,     // the service answered an update with another layout
  SDK_AUDIO_NO_TRANSFER = 0x4453,      // the kernel refused the work buffer's transfer memory
};

// The current thread's handle from the per-thread area (AREA_HANDLE), for the SDK's audio lock.
u32 sdk_audio_thread(Cpu *c);

constexpr u32 SDK_AUDIO_READY = 0x59444552u;     // "REDY"
constexpr u32 SDK_AUDIO_RENDERER = 0x4E455241u;  // "AREN"
constexpr u32 SDK_AUDIO_CONFIG = 0x47464341u;    // "ACFG"

// The SDK's audio state (sdk data audio_state), set up by the audio constructor.
struct SdkAudioState {
  u32 ready;    // SDK_AUDIO_READY once the constructor ran on a thread with a handle
  u32 lock;     // the holder's handle while a call changes the state
  u32 creator;  // that thread's handle
  u32 open;     // renderers open
  u64 manager;  // IAudioRendererManager, once asked for
  u64 device;   // IAudioDevice, once asked for
  u64 out;      // where an out object's address arrives
  u64 out_ref;  // the word an out object argument points at: &out
};
static_assert(sizeof(SdkAudioState) <= 64, "the SDK keeps 64 bytes of audio state");

// The SDK's record of one open renderer: the first bytes of the client part of the work buffer;
// AudioRendererHandle is its address.
struct SdkAudioRenderer {
  u32 magic;  // SDK_AUDIO_RENDERER while open
  u32 tmem;   // transfer memory over the service's part of the work buffer
  u64 object;      // IAudioRenderer
  u64 object_ref;  // &object, for the out object argument
  u64 event;       // the game's SystemEventType
  u32 event_record[2];  // the handle record QuerySystemEvent fills
  SdkAudioParameter param;
};

// The request's records (revision 15 layouts).
struct SdkAudioHeader {
  u32 revision, behavior, memory_pools, voices, voice_resources, effects, mixes, sinks, performance, splitters,
      render_info;
  u32 reserved[4];
  u32 total;
};
static_assert(sizeof(SdkAudioHeader) == 64, "update header");

struct SdkAudioPool {
  u64 address, size;
  u32 state, pad[3];
};
static_assert(sizeof(SdkAudioPool) == 32, "memory pool record");

struct SdkAudioChannel {
  u32 id;
  float mix[24];
  u8 in_use;
  u8 pad[11];
};
static_assert(sizeof(SdkAudioChannel) == 112, "voice channel resource record");

struct SdkWaveBuffer {
  u64 address, size;
  i32 start, end;
  u8 loop, end_of_stream, sent, pad;
  i32 loop_count;
  u64 context_address, context_size;
  i32 loop_start, loop_end;
};
static_assert(sizeof(SdkWaveBuffer) == 56, "wave buffer record");

struct SdkAudioVoice {
  u32 id, node_id;
  u8 is_new, in_use, play_state, sample_format;
  u32 sample_rate;
  i32 priority, sort_order;
  u32 channel_count;
  float pitch, volume;
  u8 biquads[48];  // two float filters, off
  u32 wave_buffer_count;
  u16 wave_buffer_index, pad0;
  u32 pad1;
  u64 extra_address, extra_size;
  i32 mix_id;
  u32 splitter_id;
  SdkWaveBuffer wave[4];
  i32 channel_ids[6];
  u8 clear_voice_drop, flush_count, pad2[2], flags, pad3, src_quality, pad4[17];
};
static_assert(sizeof(SdkAudioVoice) == 392 && offsetof(SdkAudioVoice, wave) == 120 &&
                  offsetof(SdkAudioVoice, channel_ids) == 344,
              "voice record, revision 15");

struct SdkAudioMix {
  float volume;
  u32 sample_rate;
  i32 buffer_count;
  u8 in_use, dirty, pad0[2];
  i32 mix_id;
  u32 effect_count, node_id, pad1[2];
  float mix[24][24];
  i32 dest_mix_id;
  u32 dest_splitter_id, pad2;
};
static_assert(sizeof(SdkAudioMix) == 2352, "mix record");

struct SdkAudioSink {
  u8 type, in_use, pad0[2];
  u32 node_id;
  u64 pad1[3];
  char name[256];
  u32 input_count;
  signed char inputs[6];
  u8 pad2, downmix_enabled;
  float downmix[4];
};
static_assert(sizeof(SdkAudioSink) == 320, "sink record");

// An effect record: its parameters lie in `specific` (the layout of the type's parameter record).
struct SdkAudioEffect {
  u8 type, is_new, enabled, pad0;
  i32 mix_id;
  u64 buffer_address, buffer_size;
  i32 order;
  u32 pad1;
  u8 specific[160];
};
static_assert(sizeof(SdkAudioEffect) == 192, "effect record");

// The splitter section: a header, one info record per splitter with its destination ids, then the
// destination records (revision 15 form, with float filters).
struct SdkSplitterHeader {
  u32 magic, infos, destinations, pad[5];
};
static_assert(sizeof(SdkSplitterHeader) == 32, "splitter header");

struct SdkBiquadFloat {
  u8 enable, pad[3];
  float numerator[3];
  float denominator[2];
};
static_assert(sizeof(SdkBiquadFloat) == 24, "float filter");

struct SdkSplitterDest {
  u32 magic, id;
  float vol[24];
  i32 dest;
  SdkBiquadFloat biquads[2];
  u8 in_use, pad[11];
};
static_assert(sizeof(SdkSplitterDest) == 168 && offsetof(SdkSplitterDest, in_use) == 156,
              "splitter destination record, revision 15");

constexpr u32 SDK_SPLITTER_HEADER = 0x48444E53u;  // "SNDH"
constexpr u32 SDK_SPLITTER_INFO = 0x49444E53u;    // "SNDI"
constexpr u32 SDK_SPLITTER_DEST = 0x44444E53u;    // "SNDD"

// A circular sink keeps these in the first bytes of its record's name.
struct SdkCircularSink {
  u64 address;
  u32 size, channels, samples, last_read;
  u8 format, reserved[3];
  u8 input[6];
  u8 padding[2];
};
static_assert(sizeof(SdkCircularSink) == 40, "circular sink parameters");

struct SdkAudioVoiceOut {
  u64 played;
  u32 consumed, drops;
};

enum : u8 {
  SDK_PLAY_STARTED = 0,
  SDK_PLAY_STOPPED = 1,
  SDK_SINK_DEVICE = 1,
  SDK_SINK_CIRCULAR = 2,
  SDK_FORMAT_PCM16 = 2,
  SDK_FORMAT_ADPCM = 6,
};
constexpr u32 SDK_AUDIO_NO_SPLITTER = 0xFFFFFFFFu;
constexpr u32 SDK_AUDIO_VOICE_CHANNELS = 2;  // channel resources per voice

// AudioRendererConfig: the game gives the SDK its storage; the request and response live in the
// config's work buffer. The request is kept whole between updates: the helpers change its records
// in place and every update sends all of it.
struct SdkAudioConfig {
  u32 magic;  // SDK_AUDIO_CONFIG
  u32 updates;
  SdkAudioParameter param;
  u64 request, request_size;
  u64 response, response_size;
  u64 elapsed_frames;  // from the last response's render info
  u32 pools, channels, voices, effects, mixes, sinks;  // section offsets in the request
  u32 voice_out;                                       // voice states' offset in the response
  u32 splitters;                                       // splitter section's offset (its size: mixes - splitters)
  u64 desc[6];  // the output, performance and input buffer descriptors of RequestUpdate
};
static_assert(sizeof(SdkAudioConfig) <= 256, "the SDK's config fits the game's config object");

// Destinations each splitter has in the kept request: the parameters' destinations shared evenly.
u32 sdk_audio_split_width(const SdkAudioParameter &p);

// Layout of a config for these parameters: sizes and offsets (the config's request and response
// fields relative to its work buffer).
void sdk_audio_layout(const SdkAudioParameter &p, SdkAudioConfig &out);
u64 sdk_audio_config_size(const SdkAudioParameter &p);

// Command cmd of a service object (slot cmd + 4), called from guest address at with x1..x5; x0 after.
u64 sdk_audio_command(Cpu *c, u64 object, int cmd, u64 at, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0,
                      u64 x5 = 0);
// The shared IAudioRendererManager, asked for once through the manager function (0 when none);
// fn is the calling guest function.
u64 sdk_audio_manager(Cpu *c, u64 fn);
// The SDK's state when its constructor ran, else null.
SdkAudioState *sdk_audio_ready(void);
// The renderer record of a handle, or null.
SdkAudioRenderer *sdk_audio_renderer(u64 handle);
SdkAudioConfig *sdk_audio_config(u64 config);
