// The delay effect (type 3): one feedback line per channel, with spread between the channels
// and a one-pole low-pass in the loop.
#include <algorithm>
#include <cmath>

#include "audio/audio_effects_int.h"
#include "core/base/host.h"

// For each sample, process reads the old output of every line, mixes it with the neighbours'
// outputs and the input, low-passes the sum and writes it back, while the output takes the delayed
// and dry signals. Create sizes the lines from the checked record. Update changes only the gains
// in effect, since a different channel count, rate or maximum delay is fatal.
void audio_delay_check(const AudrenDelayParam &p) {
  bool ok = (p.channels == 1 || p.channels == 2 || p.channels == 4 || p.channels == 6) &&
            p.channel_max >= p.channels &&
            u32(p.sample_rate - 0xFA0000u) < 0xBB800000u &&  // 1 kHz up to 193 kHz
            p.delay_max <= 20000 && p.delay <= p.delay_max;
  if (!ok) rt_fatal("audio delay parameters");
}

void audio_delay_create(AudioEffectDsp *s) {
  auto p = audio_fx_read<AudrenDelayParam>(s->p);
  s->channels = p.channels;
  // Hz x 16384 over 16384000 gives whole kHz: 48000 Hz gives 48 and 44100 Hz gives 44, so 100 ms
  // is 4800 or 4400 samples.
  u64 khz = p.sample_rate / 16384000u;
  for (u32 c = 0; c < p.channels; c++) {
    DelayLine &l = s->line[c];
    audio_line_alloc(&l, u32(khz * p.delay_max));
    l.count = std::min(u32(khz * p.delay), l.max);
  }
}

void audio_delay_update(AudioEffectDsp *s, const u8 *record) {
  auto p = audio_fx_read<AudrenDelayParam>(record);
  audio_delay_check(p);
  auto old = audio_fx_read<AudrenDelayParam>(s->p);
  if (p.channels != s->channels ||
      (old.sample_rate && (p.sample_rate != old.sample_rate || p.delay_max != old.delay_max)))
    rt_fatal("audio delay requires reset");
  // The lines keep their lengths: only a new state takes a new delay time.
  memcpy(s->p, record, AUDIO_FX_WIRE);
}

void audio_delay_process(AudioEffectDsp *s, const float *const *in, float *const *out,
                         u32 frames) {
  auto p = audio_fx_read<AudrenDelayParam>(s->p);
  const u32 n = s->channels;
  const float q = 1.0f / 16384;
  const float fb = p.feedback * q, sp = p.spread * q, lp = p.lowpass * q * 0.95f;
  const float in_gain = p.in_gain * q, out_gain = p.out_gain * q, dry_gain = p.dry_gain * q;
  float cross = fb * sp * 0.98f;
  // Two neighbours feed in here rather than one, so halving keeps side plus both crosses at fb x
  // 0.98.
  if (n >= 4) cross *= 0.5f;
  const float side = fb * (1 - sp) * 0.98f;
  static const int pair4[4][2] = {{1, 2}, {0, 3}, {0, 3}, {1, 2}};
  // Channel 3 has no neighbours; the c != 3 test below keeps its -1 entries from being used as
  // indexes.
  static const int pair6[6][2] = {{2, 4}, {2, 5}, {0, 1}, {-1, -1}, {0, 5}, {1, 4}};
  for (u32 k = 0; k < frames; k++) {
    float x[6], d[6];
    for (u32 c = 0; c < n; c++) {
      x[c] = in[c][k] * 64;
      d[c] = audio_line_out(s->line[c]);
    }
    for (u32 c = 0; c < n; c++) {
      bool plain = n == 1 || (n == 6 && c == 3);
      float v = (plain ? fb : side) * d[c];
      if (n == 2) {
        v += cross * d[1 - c];
      } else if (n == 4) {
        v += cross * (d[pair4[c][0]] + d[pair4[c][1]]);
      } else if (n == 6 && c != 3) {
        v += cross * (d[pair6[c][0]] + d[pair6[c][1]]);
      }
      v += x[c] * in_gain;
      float y = v * (1 - lp) + lp * s->history[c];
      s->history[c] = y;
      // The line was read before this write at the same position, so the sample comes back count
      // samples later, or one later when count is 0.
      audio_line_in(s->line[c], y);
      out[c][k] = (d[c] * out_gain + x[c] * dry_gain) / 64;
    }
  }
}
