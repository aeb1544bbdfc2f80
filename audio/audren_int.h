// The renderer's records and state, shared by its source files, the mixer and the tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/audren.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// ---- records of the update request and response (little-endian, byte layouts of the game)

struct AudrenHeader {
  u32 revision;
  u32 behavior;
  u32 memory_pools;
  u32 voices;
  u32 voice_resources;
  u32 effects;
  u32 mixes;
  u32 sinks;
  u32 performance;
  u32 splitters;
  u32 render_info;
  u32 reserved[4];
  u32 total;
};
static_assert(sizeof(AudrenHeader) == 64);

enum : u32 {
  POOL_INVALID = 0,
  POOL_NEW = 1,
  POOL_REQUEST_DETACH = 2,
  POOL_DETACHED = 3,
  POOL_REQUEST_ATTACH = 4,
  POOL_ATTACHED = 5,
  POOL_RELEASED = 6,
};

struct AudrenPoolIn {
  u64 address;
  u64 size;
  u32 state;
  u32 pad[3];
};
static_assert(sizeof(AudrenPoolIn) == 32);

struct AudrenChannelIn {
  u32 id;
  float mix[24];
  u8 in_use;
  u8 pad[11];
};
static_assert(sizeof(AudrenChannelIn) == 112);

struct AudrenBiquad {
  u8 enable;
  u8 pad;
  int16_t numerator[3];
  int16_t denominator[2];
};
static_assert(sizeof(AudrenBiquad) == 12);

struct AudrenBiquadFloat {
  u8 enable;
  u8 pad[3];
  float numerator[3];
  float denominator[2];
};
static_assert(sizeof(AudrenBiquadFloat) == 24);

struct AudrenWaveBuffer {
  u64 address;
  u64 size;
  i32 start;
  i32 end;
  u8 loop;
  u8 end_of_stream;
  u8 sent;
  u8 pad;
  i32 loop_count;
  u64 context_address;
  u64 context_size;
  i32 loop_start;
  i32 loop_end;
};
static_assert(sizeof(AudrenWaveBuffer) == 56);

enum : u8 { PLAY_STARTED = 0, PLAY_STOPPED = 1, PLAY_PAUSED = 2 };

struct AudrenVoiceIn {
  u32 id;
  u32 node_id;
  u8 is_new;
  u8 in_use;
  u8 play_state;
  u8 sample_format;
  u32 sample_rate;
  i32 priority;
  i32 sort_order;
  u32 channel_count;
  float pitch;
  float volume;
  AudrenBiquad biquads[2];
  u32 wave_buffer_count;
  u16 wave_buffer_index;
  u16 pad0;
  u32 pad1;
  u64 extra_address;
  u64 extra_size;
  i32 mix_id;
  u32 splitter_id;
  AudrenWaveBuffer wave_buffers[4];
  i32 channel_ids[6];
  u8 clear_voice_drop;
  u8 flush_wave_buffer_count;
  u8 pad2[2];
  u8 flags;
  u8 pad3;
  u8 src_quality;
  u8 pad4[17];
};
static_assert(sizeof(AudrenVoiceIn) == 368);
static_assert(offsetof(AudrenVoiceIn, wave_buffer_count) == 60);
static_assert(offsetof(AudrenVoiceIn, mix_id) == 88);
static_assert(offsetof(AudrenVoiceIn, wave_buffers) == 96);
static_assert(offsetof(AudrenVoiceIn, channel_ids) == 320);
static_assert(offsetof(AudrenVoiceIn, flags) == 348);

// Sizes of a voice record: 16-bit filters before revision 15, float filters from it on. The
// float form has the 16-bit record's bytes 0..35, two float filters, then its bytes 60..367.
constexpr u32 AUDREN_VOICE_V1 = 368;
constexpr u32 AUDREN_VOICE_V2 = 392;
constexpr u32 AUDREN_VOICE_V2_FILTERS = 36;
constexpr u32 AUDREN_VOICE_V2_TAIL = 84;

struct AudrenEffectIn {
  u8 type;
  u8 is_new;
  u8 enabled;
  u8 pad0;
  i32 mix_id;
  u64 buffer_address;
  u64 buffer_size;
  i32 order;
  u32 pad1;
  u8 specific[160];
};
static_assert(sizeof(AudrenEffectIn) == 192);

struct AudrenMixIn {
  float volume;
  u32 sample_rate;
  i32 buffer_count;
  u8 in_use;
  u8 dirty;
  u8 pad0[2];
  i32 mix_id;
  u32 effect_count;
  u32 node_id;
  u32 pad1[2];
  float mix[24][24];
  i32 dest_mix_id;
  u32 dest_splitter_id;
  u32 pad2;
};
static_assert(sizeof(AudrenMixIn) == 2352);
static_assert(offsetof(AudrenMixIn, dest_mix_id) == 2340);

enum : u8 { SINK_INVALID = 0, SINK_DEVICE = 1, SINK_CIRCULAR = 2 };

struct AudrenSinkIn {
  u8 type;
  u8 in_use;
  u8 pad0[2];
  u32 node_id;
  u64 pad1[3];
  char name[256];
  u32 input_count;
  int8_t inputs[6];
  u8 pad2;
  u8 downmix_enabled;
  float downmix[4];
  u32 pad3;
};
static_assert(sizeof(AudrenSinkIn) == 320);
static_assert(offsetof(AudrenSinkIn, input_count) == 288);
static_assert(offsetof(AudrenSinkIn, downmix) == 300);

struct AudrenPoolOut {
  u32 state;
  u32 pad[3];
};
struct AudrenVoiceOut {
  u64 played_samples;
  u32 wave_buffers_consumed;
  u32 voice_drops;
};
static_assert(sizeof(AudrenVoiceOut) == 16);

// Splitter section records.
constexpr u32 AUDREN_SNDH = 0x48444e53;  // "SNDH"
constexpr u32 AUDREN_SNDI = 0x49444e53;  // "SNDI"
constexpr u32 AUDREN_SNDD = 0x44444e53;  // "SNDD"
// The changed-mixes form of the mix section.
constexpr u32 AUDREN_DIRTY_MIXES = 0xcafebabe;

// The response size of a request of revision rev for these counts.
u32 audren_response_size(int rev, int voices, int effects, int sinks);

// ---- server state

enum : u8 { SV_STOPPED = 0, SV_STARTED = 1, SV_PAUSED = 2, SV_STOPPING = 3 };

struct AudrenAdpcm {
  int16_t history[2];
  i32 buffer;
  u64 at;
};

struct ServerVoice {
  AudrenVoiceIn in;
  AudrenBiquadFloat float_biquads[2];
  u8 use_float_biquads;
  AudrenWaveBuffer buffers[4];
  u8 valid[4];
  u8 pending[4];
  u8 state;
  u32 flush;
  u32 flush_from;
  unsigned index;
  u64 offset;
  double fraction;
  i32 loops_done;
  u64 played;
  u32 consumed;
  u32 drops;
  u8 last_state;
  u8 dry;
  AudrenAdpcm adpcm;
  float biquad_state[2][6][2];
  // What this frame's mix consumed and the fraction after it, kept for the advance that follows
  // (the same arithmetic, done once): valid while mixed is set.
  u8 mixed;
  u64 mixed_samples;
  double mixed_fraction;
};

struct Mixer;

struct AudioRenderer {
  AudrenParameter param;
  PlatMutex lock;
  PlatThread *thread;
  std::atomic<i32> running;
  // Read by the getters without the lock (a plain 32-bit word, as the game's view allows).
  std::atomic<u32> state;
  u32 revision GUARDED_BY(lock);
  u32 time_limit;
  u32 voice_drop;  // the float's bits
  u32 event;
  int logged GUARDED_BY(lock);
  u64 behavior_flags GUARDED_BY(lock);
  u64 elapsed_frames GUARDED_BY(lock);
  u64 stop_released GUARDED_BY(lock);
  u64 empty_played GUARDED_BY(lock);
  u64 flushed GUARDED_BY(lock);
  u64 logged_released GUARDED_BY(lock);
  ServerVoice *voices PT_GUARDED_BY(lock);
  AudrenPoolIn *pools PT_GUARDED_BY(lock);
  AudrenMixIn *mixes PT_GUARDED_BY(lock);
  AudrenSinkIn *sinks PT_GUARDED_BY(lock);
  AudrenEffectIn *effects PT_GUARDED_BY(lock);
  AudrenChannelIn *channels PT_GUARDED_BY(lock);
  Mixer *mixer;
};

// The revision number of a revision word: its fourth byte minus '0'. The first three bytes are
// never checked (the game's own library sends "REv?").
inline int audren_revision_number(u32 word) { return (int)(word >> 24) - '0'; }

// A wave buffer holds no samples.
inline bool audio_buffer_empty(const AudrenWaveBuffer &b) {
  return b.address == 0 || b.size == 0 || b.end <= b.start;
}
inline bool audio_buffer_loops_forever(const AudrenWaveBuffer &b) { return b.loop && b.loop_count < 0; }
// A buffer of `length` samples was played to its end and loops again: counts the loop in *loops,
// sets *offset to where it restarts, and takes out of *n the further whole loop periods the loop
// count allows (counted too), so that a huge rate never walks them one by one. Returns the
// samples of those periods. The walk and the render thread's advance share it, so they never
// disagree.
inline u64 audio_loop_again(const AudrenWaveBuffer &b, i64 length, i32 *loops, u64 *offset, u64 *n) {
  *loops = *loops == INT32_MAX ? INT32_MAX : *loops + 1;
  const u64 restart = b.start < b.loop_start && b.loop_start < b.end ? (u64)((i64)b.loop_start - b.start) : 0;
  *offset = restart;
  const u64 period = (u64)length - restart;
  u64 k = *n / period;
  if (b.loop_count >= 0 && k > (u64)(b.loop_count - *loops)) k = (u64)(b.loop_count - *loops);
  if (k == 0) return 0;
  *n -= k * period;
  const u64 total = (u64)*loops + k;
  *loops = total > INT32_MAX ? INT32_MAX : (i32)total;
  return k * period;
}

// The renderer's tables for its parameters (zeroed; fatal when they cannot be had) and their end.
void audren_tables_new(AudioRenderer *r) REQUIRES(r->lock);
void audren_tables_free(AudioRenderer *r) REQUIRES(r->lock);

// ---- the frame of the render thread (audren_voice.cpp)

// Before mixing: flushes, stops, makes pending buffers valid and gives back empty ones.
void audren_prepare_voices(AudioRenderer *r) REQUIRES(r->lock);
// The source samples a voice consumes in one frame of `frame` output samples at `step` source
// samples per output sample, starting at *fraction: exactly what the mixer's walk steps over
// (one step per crossing of a whole sample as the fraction grows by `step` each output sample).
// *fraction becomes the fraction after the frame.
u64 audren_frame_samples(double step, int frame, double *fraction);
// After mixing: moves every started voice by what the frame consumed.
void audren_advance_voices(AudioRenderer *r) REQUIRES(r->lock);
// Moves one voice `samples` source samples on, giving back finished buffers; loops and whole
// buffers are skipped arithmetically, so any count costs a bounded amount of work.
void audren_voice_consume(AudioRenderer *r, ServerVoice *v, u64 samples) REQUIRES(r->lock);
// Gives back the valid empty buffers from the voice's index on (not one that loops forever);
// stops after one with end_of_stream (played becomes 0).
void audren_give_back_empty(AudioRenderer *r, ServerVoice *v) REQUIRES(r->lock);
// The frame's source step of a voice: clamped pitch × voice rate / renderer rate.
double audren_voice_step(const AudioRenderer *r, const ServerVoice *v);
// The clamped pitch: 1.0 when not above 0 (NaN included), 64.0 above 64.
double audren_pitch(float pitch);

// One frame of the render thread with the lock held (prepare, mix, advance, counters).
void audren_frame(AudioRenderer *r) REQUIRES(r->lock);

// ---- seams for tests

// The range audren_guest accepts, [audren_guest_lo, audren_guest_hi): the guest address space.
// The fuzz target narrows it to the memory it mapped, so that a frame may read what an update
// names.
extern u64 audren_guest_lo, audren_guest_hi;

// The render thread's clock: the current time and the wait until a later time. Tests drive the
// schedule with their own (the default is kern_now_ns and plat_wait_ns).
struct AudrenClock {
  u64 (*now)(void);
  void (*wait_ns)(u64 ns);
};
extern AudrenClock audren_clock;
// Called after every signal of the render thread (frame index since the thread started), or
// null.
extern void (*audren_tick_hook)(AudioRenderer *r, u64 tick);
