// The slot layer's internals, for its own files and the tests.
#pragma once

#include "audio/audio_fx_slot.h"

// x x 32768 truncated toward zero into 32 bits: NaN and infinities 0, saturated beyond.
i32 audio_fx_quantise(float x);
// The buffer of mix-relative index i, or the fatal message when it is not one of the mix's.
float *audio_fx_buffer(const AudioFxFrame &f, u32 i, const char *fatal);
void audio_fx_copy(const AudioFxFrame &f, const u8 *input, const u8 *output, u32 channels,
                   const char *fatal);

void audio_fx_buffer_mix(const EffectState *s, const AudioFxFrame &f);
void audio_fx_biquad(EffectState *s, bool enabled, const AudioFxFrame &f);
void audio_fx_limiter(EffectState *s, bool enabled, const AudioFxFrame &f);
void audio_fx_aux(const EffectState *s, bool enabled, const AudioFxFrame &f);
void audio_fx_capture(const EffectState *s, bool enabled, const AudioFxFrame &f);
void audio_fx_dsp(EffectState *s, bool enabled, const AudioFxFrame &f);
void audio_fx_reverb3d(EffectState *s, bool enabled, const AudioFxFrame &f);
