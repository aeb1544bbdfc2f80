// The renderer's calls into the sound output, through a record so that the output can be
// supplied by its own component and tests can stand in for it. The defaults play nothing: a
// frame handed to them is dropped.
#pragma once

#include "audio/audren_int.h"

struct AudrenOut {
  // The mixer exists (r->mixer); open the device side. The renderer is stopped at this point.
  void (*audio_out_open)(AudioRenderer *r);
  // Before the mixer is freed.
  void (*audio_out_close)(AudioRenderer *r);
  // Start or stop playing (called under the renderer lock).
  void (*audio_out_set_running)(AudioRenderer *r, int running);
  // One mixed frame: frames × channels interleaved samples.
  void (*audio_out_push)(AudioRenderer *r, const float *samples, int frames, int channels);
  // The output's channel count (2 or 6).
  int (*audio_out_channels)(void);
  float (*audio_out_device_volume)(void);
  // The output gain: the user's volume x the background mute x the device volume, read every frame.
  float (*audio_out_host_gain)(void);
  void (*audio_out_device_set_volume)(float volume);
};
extern AudrenOut audren_out;
// Puts the inert defaults back.
void audren_out_reset(void);
