// The SDL side of the output: the stream on the default playback device and its callback.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_out_int.h"
#include "core/base/cfg.h"
#include "core/base/host.h"

namespace {

// SDL's audio thread asks for `additional` bytes; they come from the ring in blocks of at most
// 1024 frames on the stack, without blocking or allocating.
void SDLCALL sdl_pull(void *arg, SDL_AudioStream *stream, int additional, int total) {
  AudioOut *o = static_cast<AudioOut *>(arg);
  // The block is sized for six channels, 1024 x 6 = 6144 floats, so it holds a full pull at either
  // channel count.
  float buf[AUDIO_PULL_FRAMES * AUDIO_OUT_MAX_CH];
  const int frame_bytes = 4 * o->ch;
  while (additional > 0) {
    // The division leaves out a partial frame, and a request smaller than one frame ends the loop.
    // In stereo a frame is 8 bytes, so 20000 bytes are 2500 frames, served as 1024, 1024 and 452.
    const int frames = std::min(additional / frame_bytes, (int)AUDIO_PULL_FRAMES);
    if (frames <= 0) break;
    o->callback_frames.fetch_add((u64)frames, std::memory_order_relaxed);
    audio_ring_pull(o, buf, frames);
    const int bytes = frames * frame_bytes;
    if (!SDL_PutAudioStreamData(stream, buf, bytes)) break;
    additional -= bytes;
  }
}

bool setting_set(const char *name) { return cfg_get(name) != nullptr; }

}  // namespace

int audio_prefill_frames(const char *text, int *bad) {
  if (!text || !*text) return AUDIO_PREFILL_DEFAULT;
  char *end = nullptr;
  // strtod would skip leading white space, so it is refused beforehand: end then stays null. The
  // range test is written as a negation so that a parsed NaN fails it too, and *end catches
  // trailing text such as "20ms".
  const double v = isspace((unsigned char)text[0]) ? NAN : strtod(text, &end);
  if (!end || *end || !(v >= 0.0 && v <= 500.0)) {
    *bad = 1;
    return AUDIO_PREFILL_DEFAULT;
  }
  // One audio frame counts as 5 ms and a part of one is rounded up: 12 ms gives 3 audio frames, 0
  // gives none and 500 gives 100.
  return (int)std::ceil(v / 5.0);
}

void audio_out_open(AudioOut *o, int rate, int frame, int started) {
  const char *prefill_text = cfg_get("KZV_AUDIO_PREFILL_MS");
  int bad = 0;
  o->prefill = audio_prefill_frames(prefill_text, &bad);
  if (bad) rt_log("audio: KZV_AUDIO_PREFILL_MS=%s is not 0..500 ms: using 20", prefill_text);
  o->rate = rate;
  o->frame = frame;
  o->playing.store(started ? 1 : 0, std::memory_order_release);
  o->ch = audio_output_channels();
  // Cleared before the first early return, so every path that gives up leaves the no-device state
  // in which audio_ring_push empties the ring itself.
  o->stream = nullptr;
  o->device_ok = 0;

  const char *audio = cfg_get("KZV_AUDIO");
  // KZV_AUDIO must be exactly "none", while KZV_AUDIO_OFF counts as soon as cfg_get returns a
  // value, whatever its text.
  if ((audio && strcmp(audio, "none") == 0) || setting_set("KZV_AUDIO_OFF")) {
    rt_log("audio: KZV_AUDIO=none: mixing without a device");
    return;
  }
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    rt_log("audio: SDL audio init failed (%s): mixing without sound", SDL_GetError());
    return;
  }
  SDL_AudioSpec spec{};
  spec.format = SDL_AUDIO_F32LE;
  spec.channels = o->ch;
  spec.freq = rate;
  // The callback keeps o as its argument, so o must stay at this address until audio_out_close.
  // The stream opens paused, and the fields that sdl_pull needs are set by now.
  SDL_AudioStream *stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, sdl_pull, o);
  if (!stream) {
    rt_log("audio: no output device (%s): mixing without sound", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the init above is not kept without a stream
    return;
  }
  if (!SDL_ResumeAudioStreamDevice(stream)) {
    rt_log("audio: starting the output failed (%s): mixing without sound", SDL_GetError());
    SDL_DestroyAudioStream(stream);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  o->stream = stream;
  o->device_ok = 1;
  const char *name = SDL_GetAudioDeviceName(SDL_GetAudioStreamDevice(stream));
  rt_log("audio: SDL device '%s' opened, %d Hz %s float, prefill %d ms", name ? name : "?", rate,
         o->ch == 6 ? "5.1" : "stereo", o->prefill * 5);
}

void audio_out_close(AudioOut *o) {
  if (!o->stream) return;
  // Destroying the stream closes its device and waits for a callback still running.
  SDL_DestroyAudioStream(o->stream);
  // With the stream null a second close returns at once, so the audio subsystem is released once
  // for the one successful init.
  o->stream = nullptr;
  o->device_ok = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void audio_out_test_reset(void) {
  audio_channels_test_reset();
  audio_gain_test_reset();
  audio_raw_test_reset();
}
