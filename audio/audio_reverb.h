// The 3D reverb (effect type 5): a room reverb on the I3DL2 parameter model, built from a
// 400 ms pre-delay line with 20 early-reflection taps, a four-line feedback network whose
// lines each pass two all-pass filters and a shelving filter, and a centre line for six
// channels.
//
// Contract for the mixer:
// - audio_reverb_create(parameters) checks the record (a bad one ends the process with
//   "invalid reverb3d parameters"), allocates the lines and computes every coefficient.
// - audio_reverb_update(reverb, parameters) checks and takes a new record of the same
//   sample_rate (the lines keep their contents; the filter histories start again).
// - audio_reverb_process(reverb, inputs, outputs, frames): channels input and output sample
//   pointers (floats, nominal -1..1). Every channel's input sample is read before its outputs are
//   written, so in-place buffers are fine; output 4 of six channels is added to, the others are
//   written.
// - audio_reverb_free(reverb) frees it; nothing for null.
// Used under the renderer lock only.
#pragma once

#include "audio/audio_fx_param.h"

// A ring of cap + 1 samples: reading takes data[read], writing stores at write; each position
// advances by one and wraps to 0 past cap.
struct Delay {
  float *data = nullptr;
  u32 cap = 0;
  u32 delay = 0;
  u32 read = 0;
  u32 write = 0;
};

struct Reverb3d {
  Reverb3dParam p{};
  Delay fdn[4], allpass1[4], allpass2[4], pre, center;
  u32 early_time[20] = {};
  u32 reflection_time = 0;
  float pre_previous = 0, pre_gain = 0, pre_target = 0, early_gain = 0, late_gain = 0;
  float diffusion = 0;
  float direct[4] = {}, current[4] = {}, output[4] = {}, history[4] = {};
};

Reverb3d *audio_reverb_create(const Reverb3dParam &parameters);
void audio_reverb_update(Reverb3d *reverb, const Reverb3dParam &parameters);
void audio_reverb_process(Reverb3d *reverb, const float *const *inputs, float *const *outputs,
                          u32 frames);
void audio_reverb_free(Reverb3d *reverb);
