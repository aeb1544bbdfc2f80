// A heap output state set up as a device's ring would be, driven by the test as writer and as
// the callback.
#pragma once

#include <memory>
#include <vector>

#include "audio/audio_out_int.h"

struct OutRing {
  std::unique_ptr<AudioOut> o{new AudioOut()};

  explicit OutRing(int prefill = 4, int frame = 240, int ch = 2, int device = 1) {
    o->rate = 48000;
    o->frame = frame;
    o->ch = ch;
    o->prefill = prefill;
    o->device_ok = device;
    o->playing.store(1);
  }
  // Writes `frames` frames whose samples are value, value + 1, ... frame by frame (every
  // channel of a frame holds the same value); 0 when the ring dropped them.
  int push(float value, int frames) {
    std::vector<float> s((size_t)frames * o->ch);
    for (int f = 0; f < frames; f++)
      for (int c = 0; c < o->ch; c++) s[(size_t)f * o->ch + c] = value + (float)f;
    return audio_ring_push(o.get(), s.data(), frames);
  }
  // One pull of `frames` frames; channel 0 of each frame.
  std::vector<float> pull(int frames) {
    std::vector<float> s((size_t)frames * o->ch, -99.0f);
    audio_ring_pull(o.get(), s.data(), frames);
    std::vector<float> first((size_t)frames);
    for (int f = 0; f < frames; f++) first[f] = s[(size_t)f * o->ch];
    return first;
  }
  u64 held() const { return o->wr.load() - o->rd.load(); }
};
