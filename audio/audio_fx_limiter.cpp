// The limiter (type 7): a peak detector per channel drives a gain that brings the level down to
// the threshold, applied to the signal delayed by delay_min samples so that the gain is already
// down when the peak arrives.
#include <cmath>

#include "audio/audio_fx_int.h"
#include "core/base/host.h"

namespace {
bool unit(float v) { return v >= 0 && v <= 1; }  // false for NaN
}  // namespace

void audio_fx_limiter(EffectState *s, bool enabled, const AudioFxFrame &f) {
  auto p = audio_fx_read<AudrenLimiterParam>(s->wire);
  const bool counted = p.channels >= 1 && p.channels <= 6;
  if (!enabled) {
    if (counted) audio_fx_copy(f, p.input, p.output, p.channels, "limiter mix buffer");
    return;
  }
  if (!counted) rt_fatal("limiter channel count");
  // The gains and the threshold feed the detector's and the gain's recursion: a value that is
  // not finite, or a threshold below 0 (whose quotient by a silent detector is infinite), would
  // leave NaN in them and in every mix after them for the rest of the run.
  bool ok = s->delay && p.delay_min >= 1 && p.delay_min <= p.delay_max &&
            p.delay_min <= s->delay_max && p.channels <= s->channels && unit(p.attack) &&
            unit(p.release) && std::isfinite(p.threshold) && p.threshold >= 0 &&
            std::isfinite(p.input_gain) && std::isfinite(p.output_gain);
  if (!ok) rt_fatal("limiter parameters");
  for (u32 c = 0; c < p.channels; c++) {
    const float *in = audio_fx_buffer(f, p.input[c], "limiter mix buffer");
    float *out = audio_fx_buffer(f, p.output[c], "limiter mix buffer");
    float *line = s->delay + size_t(c) * size_t(s->delay_max);
    float det = s->detector[c], comp = s->compression[c];
    int pos = s->position[c];
    for (u32 k = 0; k < f.frame; k++) {
      const float x = in[k];
      const float v = p.input_gain * x * 1.0000305f;
      const float level = fabsf(v);
      det += (level > det ? p.attack : p.release) * (level - det);
      const float target = det > p.threshold ? p.threshold / det : 1.0f;
      comp += (target < comp ? p.attack : p.release) * (target - comp);
      out[k] = p.output_gain * comp * line[pos] * 0.9999695f;
      line[pos] = v;
      pos = (pos + 1) % p.delay_min;
      if (p.statistics_enabled) {
        if (std::isnan(s->peak[c]) || level > s->peak[c]) s->peak[c] = level;
        if (std::isnan(s->minimum[c]) || comp < s->minimum[c]) s->minimum[c] = comp;
      }
    }
    s->detector[c] = det;
    s->compression[c] = comp;
    s->position[c] = pos;
  }
}
