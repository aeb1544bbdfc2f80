// The compressor (type 9): one gain for all channels from the mean square level, with a soft
// knee 3 dB wide and attack/release smoothing of the gain.
#include <cmath>

#include "audio/audio_effects_int.h"
#include "core/base/host.h"

namespace {
// Keeps a running mean square over all channels, turns it into a target gain through the
// compression curve, and glides the applied gain towards that target. Create and update both go
// through take, which stores the record and its derived gains. Process rereads the stored record
// each block and carries the smoothed level and gain on in the state.
bool unit(float v) { return v >= 0 && v <= 1; }  // false for NaN

float makeup_of(const AudrenCompressorParam &p) {
  // With a threshold of -20 dB and a ratio of 4 this is -10 x -0.75 - 3 = 4.5 dB.
  return p.makeup ? (p.threshold / 2) * (1 / p.ratio - 1) - 3 : 0;
}

float gain_of(const AudrenCompressorParam &p) {
  return powf(10.0f, (p.output_gain + makeup_of(p)) / 20);
}

void take(AudioEffectDsp *s, const u8 *record, u8 status) {
  auto p = audio_fx_read<AudrenCompressorParam>(record);
  memcpy(s->p, record, AUDIO_FX_WIRE);
  // A status above 1 leaves the derived gains alone, yet the new threshold, ratio and coefficients
  // still act, as process reads them from the stored record.
  if (status > 1) return;
  s->last_alpha = p.attack;
  s->makeup = makeup_of(p);
  s->output_gain = gain_of(p);
}
}  // namespace

void audio_comp_check(const AudrenCompressorParam &p) {
  bool ok = (p.channels == 1 || p.channels == 2 || p.channels == 4 || p.channels == 6) &&
            p.channel_max >= p.channels && std::isfinite(p.threshold) &&
            std::isfinite(p.ratio) && p.ratio > 0 && unit(p.input_gain) && unit(p.attack) &&
            unit(p.release) && std::isfinite(p.output_gain);
  // A finite level in dB can still be beyond a float as a gain; silence times an infinite
  // gain is NaN, which every recursive effect after this one would keep.
  ok = ok && std::isfinite(gain_of(p));
  if (!ok) rt_fatal("audio compressor parameters");
}

void audio_comp_create(AudioEffectDsp *s) {
  auto p = audio_fx_read<AudrenCompressorParam>(s->p);
  s->channels = p.channels;
  s->stats_min = s->gain_mean = s->last_target = 1.0f;
  take(s, s->p, 0);
}

void audio_comp_update(AudioEffectDsp *s, const u8 *record) {
  auto p = audio_fx_read<AudrenCompressorParam>(record);
  audio_comp_check(p);
  if (p.channels != s->channels) rt_fatal("audio compressor requires reset");
  take(s, record, p.status);
}

void audio_comp_process(AudioEffectDsp *s, const float *const *in, float *const *out,
                        u32 frames) {
  auto p = audio_fx_read<AudrenCompressorParam>(s->p);
  const u32 n = s->channels;
  if (p.reset_statistics) {
    s->stats_min = 1;
    s->stats_mean = 0;
    for (float &v : s->stats_last) v = 0;
  }
  const float T = p.threshold, slope = 1 / p.ratio - 1;
  for (u32 k = 0; k < frames; k++) {
    float x[6], ms = 0;
    for (u32 c = 0; c < n; c++) {
      x[c] = in[c][k];
      ms += x[c] * x[c];
    }
    ms /= float(n);
    s->input_mean += p.input_gain * (ms - s->input_mean);
    const float L = 10 * log10f(fmaxf(s->input_mean, 1e-10f));
    float target;
    if (L < T - 1.5f) {
      target = 1;
    } else if (L >= T + 1.5f) {
      target = powf(10.0f, (L - T) * slope / 20);
    } else {
      // over runs from 0 to 3 across the knee; at its top 9 / 6 = 1.5 equals L - T, so the curve
      // meets the straight part without a step.
      float over = L - T + 1.5f;
      target = powf(10.0f, slope * over * over / 6 / 20);
    }
    // Only a move of more than 0.08 from last_target picks attack or release anew. Smaller moves
    // keep the last coefficient, and last_target then follows only once the gain has settled.
    const float d = s->last_target - target;
    float alpha;
    if (d > 0.08f) {
      alpha = p.attack;
      s->last_target = target;
    } else if (d < -0.08f) {
      alpha = p.release;
      s->last_target = target;
    } else {
      alpha = s->last_alpha;
      if (fabsf(s->gain_mean - target) < 0.001f) s->last_target = target;
    }
    s->gain_mean += alpha * (target - s->gain_mean);
    s->last_alpha = alpha;
    const float gain = s->gain_mean * s->output_gain;
    for (u32 c = 0; c < n; c++) {
      out[c][k] = x[c] * gain;
      s->stats_last[c] = fabsf(x[c]);
    }
    // A NaN would fail every comparison and stay, so it is replaced outright.
    if (std::isnan(s->stats_min) || gain < s->stats_min) s->stats_min = gain;
    if (std::isnan(s->stats_mean) || ms > s->stats_mean) s->stats_mean = ms;
  }
}
