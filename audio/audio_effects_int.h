// The engine's internals, for its own files and the tests.
#pragma once

#include "audio/audio_effects.h"

// Delay lines. A line of count 0 holds its one sample: it never moves past its storage.
float *audio_line_alloc(DelayLine *line, u32 max);
void audio_line_free(DelayLine *line);
inline float audio_line_out(const DelayLine &l) { return l.data[l.at]; }
inline void audio_line_in(DelayLine &l, float v) {
  l.data[l.at] = v;
  u32 next = l.at + 1;
  l.at = next >= l.count ? 0 : next;
}
// The sample tap positions back from at (taken modulo count, never negative).
u32 audio_line_tap(const DelayLine &l, i64 index);

void audio_delay_check(const AudrenDelayParam &p);
void audio_delay_create(AudioEffectDsp *s);
void audio_delay_update(AudioEffectDsp *s, const u8 *record);
void audio_delay_process(AudioEffectDsp *s, const float *const *in, float *const *out, u32 frames);

void audio_sreverb_check(const AudrenReverbParam &p);
void audio_sreverb_create(AudioEffectDsp *s);
void audio_sreverb_update(AudioEffectDsp *s, const u8 *record);
void audio_sreverb_process(AudioEffectDsp *s, const float *const *in, float *const *out,
                           u32 frames);

void audio_comp_check(const AudrenCompressorParam &p);
void audio_comp_create(AudioEffectDsp *s);
void audio_comp_update(AudioEffectDsp *s, const u8 *record);
void audio_comp_process(AudioEffectDsp *s, const float *const *in, float *const *out, u32 frames);
