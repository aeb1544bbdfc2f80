// The fractions of a frame: for each output sample, the interpolation fraction and the whole
// source samples stepped after it. Each voice's fractions follow one another (every one is the
// last plus the step, less its whole part), so several voices are taken side by side.
#include <bit>
#include <cmath>

#include "audio/audio_mixer.h"

namespace {

// Lanes whose fraction is a number in [0, 1) and whose step is below 2^32: the step's whole
// part is floor(fraction + step) then, which is what the walk's "1 below 2, else the floor" is
// for every sum of at least 0 (below 1 the floor is 0 and subtracting it changes nothing).
AUDIO_WIDE_CLONES void plain_lanes(Mixer *m, const double *step, double *fraction) {
  double f[AUDIO_STEP_LANES], s[AUDIO_STEP_LANES], total[AUDIO_STEP_LANES];
  for (int l = 0; l < AUDIO_STEP_LANES; l++) {
    f[l] = fraction[l];
    s[l] = step[l];
    total[l] = 0;
  }
  for (int k = 0; k < m->frame; k++) {
    double *fr = m->step_frac[k];
    u64 *wh = m->step_whole[k];
    for (int l = 0; l < AUDIO_STEP_LANES; l++) {
      fr[l] = f[l];
      const double g = f[l] + s[l];
      const double w = std::floor(g);
      f[l] = g - w;
      total[l] += w;  // whole numbers: exact far beyond a frame of 1024 steps below 2^32
      // The whole number (below 2^52) as an integer: its bits once added to 2^52.
      wh[l] = std::bit_cast<u64>(w + 0x1p52) - std::bit_cast<u64>(0x1p52);
    }
  }
  for (int l = 0; l < AUDIO_STEP_LANES; l++) {
    fraction[l] = f[l];
    m->step_total[l] = (u64)total[l];
  }
}

// Any other lane (or a voice alone), step by step as the walk takes it.
void odd_lane(Mixer *m, int l, double step, double *fraction) {
  double f = *fraction;
  u64 total = 0;
  for (int k = 0; k < m->frame; k++) {
    m->step_frac[k][l] = f;
    f += step;
    double whole = 0;
    if (f >= 1) {
      whole = f < 2 ? 1.0 : std::floor(f);
      f -= whole;
    }
    m->step_whole[k][l] = (u64)whole;
    total += (u64)whole;
  }
  m->step_total[l] = total;
  *fraction = f;
}

bool plain(double step, double fraction) { return fraction >= 0 && fraction < 1 && step >= 0 && step < 4294967296.0; }

}  // namespace

void audio_voice_steps(Mixer *m, const double *step, const double *fraction, int lanes) {
  double s[AUDIO_STEP_LANES], f[AUDIO_STEP_LANES];
  bool any_plain = false;
  // One or two voices step faster alone than side by side with empty lanes.
  const bool side_by_side = lanes > 2;
  for (int l = 0; l < AUDIO_STEP_LANES; l++) {
    const bool used = side_by_side && l < lanes && plain(step[l], fraction[l]);
    s[l] = used ? step[l] : 0;
    f[l] = used ? fraction[l] : 0;
    any_plain |= used;
  }
  if (any_plain) plain_lanes(m, s, f);
  for (int l = 0; l < lanes; l++) {
    // A fraction of 0 with a step of 1 comes back to 0 every sample (0 + 1 less its floor).
    m->step_unit[l] = step[l] == 1.0 && fraction[l] == 0.0;
    if (side_by_side && plain(step[l], fraction[l])) {
      m->step_end[l] = f[l];
    } else {
      double x = fraction[l];
      odd_lane(m, l, step[l], &x);
      m->step_end[l] = x;
    }
  }
}
