// The delay, standard reverb and compressor engine of the mixes' effects (types 3, 4 and 9).
//
// Contract for the mixer:
// - audio_effect_create(type, record, revision) makes a state from the effect record's
//   160-byte parameter area (checking it: a bad record ends the process with the effect's
//   message) for the renderer's revision number; audio_effect_update(state, record) takes a new
//   record of the same type; audio_effect_free(state) frees it (nothing for null).
// - audio_effect_process(state, inputs, outputs, frames) runs one block: inputs and outputs are
//   the state's channel count of sample pointers (floats, nominal -1..1, frames samples each).
//   An output may be the same buffer as an input: every channel's input sample is read before
//   any output of that sample is written.
// - audio_effect_statistics(state, output, bytes) writes a compressor's statistics (8 floats)
//   when bytes is at least 32; it writes nothing for the other types and returns whether it
//   wrote.
// A state is used under the renderer lock only; it holds no lock of its own.
#pragma once

#include "audio/audio_fx_param.h"

// A delay line of max + 1 samples whose current length is count: reading returns data[at], the
// sample written count samples ago, and writing stores at at and advances at.
struct DelayLine {
  float *data = nullptr;
  u32 max = 0;
  u32 count = 0;
  u32 at = 0;
};

struct AudioEffectDsp {
  u32 type = 0;
  int revision = 0;  // the renderer's revision number at creation
  u32 channels = 0;
  u8 p[AUDIO_FX_WIRE] = {};  // the last parameter record
  DelayLine line[10];
  float history[6] = {};
  float direct[4] = {};
  float previous[4] = {};
  float decay_rate = 0;
  u32 early_time[10] = {};
  u32 pre_time = 0;
  float early_gain[10] = {};
  float input_mean = 0, gain_mean = 0, last_target = 0, last_alpha = 0, output_gain = 0;
  float makeup = 0, stats_min = 0, stats_mean = 0;
  float stats_last[6] = {};
};

AudioEffectDsp *audio_effect_create(u32 type, const u8 *record, int revision);
void audio_effect_update(AudioEffectDsp *state, const u8 *record);
void audio_effect_process(AudioEffectDsp *state, const float *const *inputs,
                          float *const *outputs, u32 frames);
void audio_effect_free(AudioEffectDsp *state);
bool audio_effect_statistics(const AudioEffectDsp *state, void *output, size_t bytes);
