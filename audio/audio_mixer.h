// The mixer of one renderer: its tables, the routing the update request sets, and the calls the
// renderer makes every frame.
#pragma once

#include "audio/audio_fx_slot.h"
#include "audio/audio_out.h"
#include "audio/audren_int.h"

struct SplitInfo {
  i32 ndest;
  i32 *ids;
};

struct SplitDest {
  float vol[24];
  i32 dest;
  u8 used;
  AudrenBiquadFloat biquads[2];
  float state[2][2];
};

// Voices whose fractions are worked out together.
constexpr int AUDIO_STEP_LANES = 32;

// Source samples that one run of a voice reads at most.
constexpr int AUDIO_RUN_SPAN = 2048;

// ADPCM voices whose stretches are decoded side by side, and the most samples one such stretch
// holds.
constexpr int AUDIO_ADPCM_LANES = 16;
constexpr int AUDIO_ADPCM_LANE_SPAN = 1024;

// One step of the side-by-side ADPCM decoder: each lane's coefficient pair (c0 in the low half,
// c1 in the high) and its nibble times its scale.
struct AdpcmLaneStep {
  i32 coef[AUDIO_ADPCM_LANES];
  i32 scaled[AUDIO_ADPCM_LANES];
};

// Room either side of a lane's row of steps: a frame's 14 steps are written whole, as 16, from
// up to 13 before the stretch's first sample.
constexpr int AUDIO_ADPCM_ROW_PAD = 16;

// The side-by-side decoder's scratch: each lane's steps in a row of its own as its frames are
// read, then the same steps lane beside lane, and the decoded samples.
struct AdpcmLaneScratch {
  i32 coef[AUDIO_ADPCM_LANES][AUDIO_ADPCM_ROW_PAD + AUDIO_ADPCM_LANE_SPAN + AUDIO_ADPCM_ROW_PAD];
  i32 scaled[AUDIO_ADPCM_LANES][AUDIO_ADPCM_ROW_PAD + AUDIO_ADPCM_LANE_SPAN + AUDIO_ADPCM_ROW_PAD];
  AdpcmLaneStep steps[AUDIO_ADPCM_LANE_SPAN];
  int16_t decoded[AUDIO_ADPCM_LANE_SPAN][AUDIO_ADPCM_LANES];
};

// A voice's first ADPCM run of the frame, decoded ahead with the other voices of its batch: what
// the decoder started from and where it stopped (its samples from `at` on are kept apart).
struct AdpcmAhead {
  u8 valid;
  const u8 *data;
  u64 size;
  const u8 *table;
  u64 at, last, base;
  int16_t h1, h2;
  int16_t end_h1, end_h2;
  u64 end_at;
};

// The cursor with which a voice's samples are read: a copy of the voice's position, never
// written back except the ADPCM state.
struct Walk {
  ServerVoice *v;
  unsigned index;
  u64 offset;
  i32 loops;
  u8 valid[4];
  int ended;
  int16_t h1, h2;
  i32 abuf;
  u64 aat;
};

// The mixer's state (zero-filled at open).
struct Mixer {
  float *buf;
  int nbuf;
  int frame;
  int *offset;
  SplitInfo *split;
  int nsplit;
  SplitDest *dest;
  int ndest;
  AudioOut out;
  EffectState *effect;  // effect_count slots (at least one)
  int *effect_order;    // every mix's slots in running order, grouped by mix (after each update)
  int *effect_first;    // mix m's slots: effect_order[effect_first[m] .. effect_first[m + 1])
  AudioFxSlotKey *effect_key;  // what the grouping reads of each slot
  unsigned effect_reported;  // effect types 10..31 already logged as not implemented
  unsigned reported;  // messages logged once: bit 2 voice channel count, bit 5 no device sink
  u64 dry_runs, dry_blocks;
  int dry_count[256];
  u64 pauses;
  int pause_voice;
  float voice_scratch[6][1024];
  float filter_scratch[1024];
  float output_scratch[6 * 1024];
  // The frame's fractions of up to AUDIO_STEP_LANES voices (lane l of row k: output sample k),
  // see audio_voice_steps. A voice reads its lane down the rows: rows of 256 bytes would put all
  // of them in a quarter of the cache's sets, and both tables in the same ones, so each row has
  // 64 bytes more.
  double step_frac[1024][AUDIO_STEP_LANES + 8];
  u64 step_whole[1024][AUDIO_STEP_LANES + 8];
  double step_end[AUDIO_STEP_LANES];
  u8 step_unit[AUDIO_STEP_LANES];  // the lane steps one sample with fraction 0 all through
  u64 step_total[AUDIO_STEP_LANES];  // the whole samples of the lane's frame
  // One run's source samples as floats (AUDIO_RUN_SPAN per channel) and each output sample's
  // offset in them.
  float run_vals[6][AUDIO_RUN_SPAN];
  u32 run_rel[1024];
  // Each voice's walk at the start of its frame (by fraction lane), taken by the render when set.
  Walk voice_walk[AUDIO_STEP_LANES];
  u8 voice_walk_set[AUDIO_STEP_LANES];
  // The batch's ADPCM runs decoded ahead (by fraction lane), with the decoder's scratch.
  AdpcmAhead adpcm_ahead[AUDIO_STEP_LANES];
  // 2 for samples before; the 30 after keep the lanes' stretches from lying a multiple of 4 KiB
  // apart, where the decoder's stores into all of them would contend for the same cache sets.
  float adpcm_ahead_vals[AUDIO_STEP_LANES][2 + AUDIO_ADPCM_LANE_SPAN + 30];
  AdpcmLaneScratch adpcm_scratch;
  // Circular sinks: the guest ring, the write position, and the positions reported.
  u64 *sink_address;
  u32 *sink_size, *sink_offset, *sink_old, *sink_written;
};

// Hot loops are built twice, with the processor's fused multiply-add and without, and the right
// one is picked when the program loads (same results either way: the library's fma is exact).
// The sanitizers' runtimes are not ready when those choices are made, so their builds keep one.
#if defined(KZV_TSAN) || defined(KZV_ASAN)
#define AUDIO_FMA_CLONES
#define AUDIO_WIDE_CLONES
#else
#define AUDIO_FMA_CLONES __attribute__((target_clones("fma", "default")))
// Loops that mostly store: a third version with the widest vectors where the processor has them.
#define AUDIO_WIDE_CLONES __attribute__((target_clones("avx512f", "fma", "default")))
#endif

// Sample formats of a voice.
enum : u8 { FMT_INVALID = 0, FMT_PCM8 = 1, FMT_PCM16 = 2, FMT_PCM24 = 3, FMT_PCM32 = 4, FMT_PCMF32 = 5, FMT_ADPCM = 6 };
// Bytes of one sample of the PCM formats (FMT_INVALID 0 .. FMT_PCMF32); ADPCM is not read by sample.
inline constexpr u8 audio_fmt_bytes[6] = {0, 1, 2, 3, 4, 4};


// A walk at the voice's position, past the valid empty buffers at its index.
Walk audio_walk_start(ServerVoice *v);
// Moves the walk n samples on: loops and whole buffers are taken arithmetically.
void audio_walk_advance(Walk *w, u64 n);
// Channel c of the sample at the walk (0 when ended, out of range or unreadable).
float audio_walk_sample(Walk *w, int c);
// The fractions of `lanes` voices over a frame: for each output sample k, step_frac[k][l] is the
// fraction lane l interpolates with and step_whole[k][l] the whole source samples it steps on
// after it; step_end[l] is the fraction after the frame. The same values as stepping
// fraction += step and taking off its whole part (1 below 2, else its floor) sample by sample.
void audio_voice_steps(Mixer *m, const double *step, const double *fraction, int lanes);
// Renders output samples k.. of the walk's voice into the voice scratch while both samples each
// one reads lie inside the walk's current buffer, moving the walk, the fraction and the count of
// consumed samples as the walk's own steps would; returns the first output sample not rendered.
// The fractions are lane `lane` of the mixer's steps.
int audio_voice_run(Mixer *m, Walk *w, int lane, u64 *consumed, int k);
// Decodes ahead, side by side, the first run of each ADPCM voice among voices[0..n) (voice j in
// fraction lane j), for audio_voice_run to take when it comes to them, and keeps each voice's
// walk at its start for the render; audio_voice_ahead_drop forgets them (the buffers' bytes may
// change before the next frame).
void audio_voice_ahead(Mixer *m, ServerVoice *const *voices, int n);
void audio_voice_ahead_drop(Mixer *m);
// Renders voice v into the mixer's voice scratch (its channel_count channels) with the
// fractions in lane `lane` of the mixer's steps and returns how many source samples the frame's
// walk consumed.
u64 audio_voice_render_lane(AudioRenderer *r, ServerVoice *v, int lane) REQUIRES(r->lock);
// The same for one voice alone (its fractions worked out in lane 0).
u64 audio_voice_render(AudioRenderer *r, ServerVoice *v) REQUIRES(r->lock);
// The voice's two filters over its rendered channels.
void audio_voice_filters(ServerVoice *v, float (*ch)[1024], int nch, int frame);
// Adds the rendered voice into the mix buffers of its mix or splitter destinations.
void audio_voice_route(AudioRenderer *r, ServerVoice *v) REQUIRES(r->lock);
// One splitter destination's filters over a channel: input when both are off, else output.
const float *splitter_filter(SplitDest *d, const float *input, float *output, int frames);
// The submixes in the order they are run: deepest first (an exchange sort by depth). Returns how
// many were written to order (at most 256).
int audio_mix_order(AudioRenderer *r, int *order) REQUIRES(r->lock);
// Submixes, the final mix's effects, the sinks and the device frame into output_scratch; returns
// the output's channel count.
int audio_mixer_mixes(AudioRenderer *r) REQUIRES(r->lock);
// All voices of the frame (diagnostics, rendering, filters, routing).
void audio_mixer_voices(AudioRenderer *r) REQUIRES(r->lock);

// Allocates the mixer and opens the output; fatal on bad frame or buffer counts.
void audio_mixer_open(AudioRenderer *r) REQUIRES(r->lock);
// Closes the output and frees the mixer; nothing without one.
void audio_mixer_close(AudioRenderer *r);
// The voices' dry and pause lines that follow the output's five-second level line; clears what
// they counted.
void audio_mixer_voice_report(AudioRenderer *r) REQUIRES(r->lock);
// Puts every mix's effects in running order from the renderer's effect records (after each
// update; the records change only then).
void mix_effects_order(AudioRenderer *r) REQUIRES(r->lock);
// The effects of mix `mix` over its buffers, in their order, for this frame.
void mix_effects(AudioRenderer *r, int mix) REQUIRES(r->lock);
// One frame of the renderer's state into the output.
void audio_mixer_render(AudioRenderer *r, double seconds) REQUIRES(r->lock);
// Start or stop the output's playing.
void audio_mixer_set_running(AudioRenderer *r, int running) REQUIRES(r->lock);
// The update request's splitter and mix sections (sizes in bytes); nmixes = submixes + 1.
void audio_mixer_update_routing(AudioRenderer *r, const u8 *splitters, u32 splitters_size,
                                const u8 *mixes, u32 mixes_size, int nmixes) REQUIRES(r->lock);
// The effect records have changed.
void audio_mixer_update_effects(AudioRenderer *r) REQUIRES(r->lock);
// An effect's statistics for a long effect output record (size bytes at out).
void audio_mixer_effect_result(AudioRenderer *r, int id, u8 *out, u32 size) REQUIRES(r->lock);
// The offset a circular sink reports to the game, 0 without a mixer.
u32 audio_mixer_sink_written(AudioRenderer *r, int sink) REQUIRES(r->lock);
