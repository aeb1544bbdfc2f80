// Test hooks of the sound output.
#pragma once

#include "audio/audio_out.h"

// The ring's two sides. push: writer, frames <= AUDIO_PULL_FRAMES; 0 when the frame was
// dropped (ring full). pull: the callback's step, fills dst with frames x ch samples.
int audio_ring_push(AudioOut *o, const float *samples, int frames);
void audio_ring_pull(AudioOut *o, float *dst, int frames);
// The fill the prefill waits for before the callback plays, for a pull of `frames` frames.
u64 audio_ring_prefill_need(const AudioOut *o, int frames);

// KZV_AUDIO_PREFILL_MS (null: unset) as audio frames; *bad set to 1 when the text is refused.
int audio_prefill_frames(const char *text, int *bad);

// Forgets the process-wide decisions: the channel count, the cached settings, the raw dump and
// the device volume.
void audio_out_test_reset(void);
// Replaces the question to SDL for the default playback device's channel count (null: ask SDL).
extern std::atomic<int (*)(void)> audio_out_test_device_channels;
// What audio_out_test_reset forgets, one file at a time.
void audio_gain_test_reset(void);
void audio_channels_test_reset(void);
void audio_raw_test_reset(void);
