// The mixer's calls into the effects, through a record so that the effects can be supplied by
// their own component and tests can stand in for them. The defaults do nothing and report zeros.
#pragma once

#include "audio/audren_int.h"

struct AudrenFx {
  // The renderer's effect records have changed (under the renderer lock).
  void (*audio_fx_update)(AudioRenderer *r);
  // Statistics of effect id for a long effect output record: size bytes at out (already zero).
  void (*audio_fx_result)(AudioRenderer *r, int id, u8 *out, u32 size);
  // Runs the effects of mix m over its buffers in this frame.
  void (*audio_fx_mix)(AudioRenderer *r, int m);
  // Frees what the effects keep for the renderer (at close).
  void (*audio_fx_close)(AudioRenderer *r);
};
extern AudrenFx audren_fx;
void audren_fx_reset(void);
