// The sound output: mixed frames go from the render thread through a lock-free ring to SDL's
// audio callback, which feeds an SDL audio stream on the default playback device. The render
// thread is the ring's only writer and the callback its only reader; each side advances its own
// 64-bit frame counter. Without a device the frames are still mixed, dumped and then dropped.
#pragma once

#include <atomic>

#include "platform/plat_types.h"

struct SDL_AudioStream;

enum {
  AUDIO_RING_FRAMES = 16384,  // 341 ms at 48000 Hz
  AUDIO_OUT_MAX_CH = 6,
  AUDIO_PULL_FRAMES = 1024,   // the callback works in blocks of at most this many frames
  AUDIO_PREFILL_DEFAULT = 4,  // audio frames, 20 ms at 240 samples and 48000 Hz
};

// The output state of one renderer. It lives inside the renderer's mixer; zero-filled (value
// initialised) before audio_out_open.
struct AudioOut {
  SDL_AudioStream *stream;  // null without a device
  int device_ok;            // the stream plays
  int rate;                 // the renderer's rate
  int ch;                   // output channels, 2 or 6
  int frame;                // samples of one audio frame (the renderer's sample count)
  int prefill;              // audio frames that must be queued before the callback plays

  // Frame f at ring + (f mod 16384) * ch. wr: frames ever written, published by the writer after
  // the copy; rd: frames ever read, published by the reader (by the writer without a device).
  float ring[AUDIO_RING_FRAMES * AUDIO_OUT_MAX_CH];
  std::atomic<u64> wr;
  std::atomic<u64> rd;

  std::atomic<u64> underruns, overruns, missing_frames, callback_frames, callback_nonzero;

  std::atomic<int> playing;          // the renderer is started
  std::atomic<u64> flush_until;      // wr at the last Stop, stored before the epoch rises
  std::atomic<unsigned> stop_epoch;  // raised at every Stop
  // Only the reader touches these two.
  int ready;                // the prefill has been reached since the last underrun or Stop
  unsigned callback_epoch;  // the reader's copy of stop_epoch

  // Level trace (the render thread only, with the audio trace on).
  double level_sum, level_peak;
  u64 level_count, level_frames;
  int first_sound_logged;
};

// The output channel count of the process, 2 or 6, decided at the first call (KZV_AUDIO_CHANNELS,
// or the default playback device's own count for "auto").
int audio_output_channels(void);

// The device volume the game sets; a non-finite volume is stored as 0.
float audio_device_volume(void);
void audio_device_set_volume(float volume);
// Host volume (KZV_VOLUME) x background mute (KZV_BACKGROUND_MUTE while the window has no focus)
// x device volume, recomputed at every call; the caller multiplies in the final mix's volume.
float audio_output_gain(void);

// Opens the output of a renderer of the given rate and frame length (samples per audio frame);
// started: the renderer is running. Every failure is logged and leaves the output without a
// device; none is fatal.
void audio_out_open(AudioOut *o, int rate, int frame, int started);
// Destroys the stream and lets SDL's audio go (nothing without a stream).
void audio_out_close(AudioOut *o);
// Start (running 1) and Stop (0). A Stop drops, at the callback's next pull, every frame
// written before it. Called on the writer's side (under the renderer lock).
void audio_out_set_running(AudioOut *o, int running);
// One built frame (o->frame x o->ch interleaved samples) from the render thread: the level
// trace, the raw dump, then the ring. elapsed_frames: the renderer's frame count, for the log.
// Returns 1 when the five-second level line was just logged (the mixer follows it with its
// voice diagnostics), else 0.
int audio_out_frame(AudioOut *o, const float *samples, u64 elapsed_frames);
