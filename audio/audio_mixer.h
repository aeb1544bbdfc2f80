// The mixer of one renderer: its tables, the routing the update request sets, and the calls the
// renderer makes every frame.
#pragma once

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

// The mixer's state. Only what the routing and the frame set-up use lives here; the output and
// the effects keep theirs behind their own records (audio_out_int.h, audio_fx_int.h).
struct Mixer {
  float *buf;
  int nbuf;
  int frame;
  int *offset;
  SplitInfo *split;
  int nsplit;
  SplitDest *dest;
  int ndest;
};

// Allocates the mixer and opens the output; fatal on bad frame or buffer counts.
void audio_mixer_open(AudioRenderer *r) REQUIRES(r->lock);
// Closes the output and frees the mixer; nothing without one.
void audio_mixer_close(AudioRenderer *r);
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
