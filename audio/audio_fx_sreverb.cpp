// The standard reverb (type 4): an early-reflection line with ten taps and a four-line
// feedback network whose lines each pass an all-pass filter, with a centre line for six
// channels. Lines 0..3 feed back, 4..7 are the all-passes, 8 the early line, 9 the centre.
#include <algorithm>
#include <cmath>

#include "audio/audio_effects_int.h"
#include "core/base/host.h"

namespace {

// Turns the sum of the input channels into early taps and a late tail and mixes both with the dry
// signal, one sample at a time. audio_sreverb_create sizes the lines for the longest times at the
// record's rate, and coefficients then sets lengths and gains within them, so an update needs no
// new memory but must keep the channel count. Line contents and filter history carry over from one
// process call to the next. The record's gains and times are fixed point with 16384 as 1.0.
enum { EARLY = 8, CENTRE = 9 };

// Milliseconds, by late mode and line; multiplied by the rate in kHz they give samples.
const double fdn_time[4][4] = {{53.953247, 79.192566, 116.23877, 130.615295},
                               {53.953247, 79.192566, 116.23877, 170.615295},
                               {5, 10, 5, 10},
                               {47.03, 71, 103, 170}};
// These are the all-pass lengths in milliseconds, by late mode; coefficients puts them in a.count.
const double decay_time[4][4] = {{7, 9, 13, 17}, {7, 9, 13, 17}, {1, 1, 1, 1}, {7, 7, 13, 9}};
const double early_times[5][10] = {
    {0, 3.5, 2.8, 3.9, 2.7, 13.4, 7.9, 8.4, 9.9, 12.0},
    {0, 11.8, 5.5, 11.2, 10.4, 38.1, 22.2, 29.6, 21.2, 24.8},
    {0, 41.5, 20.5, 41.3, 0, 29.5, 33.8, 45.2, 46.8, 0},
    {33.1, 43.3, 22.8, 37.9, 14.9, 35.3, 17.9, 34.2, 0, 43.3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const float early_gains[5][10] = {
    {0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.68f, 0.68f},
    {0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.68f, 0.68f, 0.68f, 0.68f},
    {0.5f, 0.7f, 0.7f, 0.68f, 0.5f, 0.68f, 0.68f, 0.7f, 0.68f, 0},
    {0.93f, 0.92f, 0.87f, 0.86f, 0.94f, 0.81f, 0.8f, 0.77f, 0.76f, 0.65f},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const double pre_times[5] = {12.5, 40, 50, 50, 0};
// The largest value of each fdn_time column, as ap_max is for decay_time, so a change of late mode
// fits the lines already allocated.
const double fdn_max[4] = {53.953247, 79.192566, 116.23877, 170.615295};
const u32 ap_max[4] = {7, 9, 13, 17};
// The row is the channel count and the entry is the output channel a tap is added to. Rows 0, 3
// and 5 only fill the table, since audio_sreverb_check admits 1, 2, 4 or 6 channels.
const u8 tap_map[7][10] = {{0},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           {0, 0, 1, 1, 0, 1, 0, 0, 1, 1},
                           {0},
                           {0, 0, 1, 1, 0, 1, 2, 2, 3, 3},
                           {0},
                           {0, 0, 1, 1, 4, 4, 2, 2, 3, 3}};

// The rate is in kHz with 14 fraction bits: 786432 gives 48. The fraction is dropped.
u32 khz_of(const AudrenReverbParam &p) { return (u32(p.sample_rate) >> 14) & 255; }

// 10^x, 1 from x = 0 up and 0 from x = -5.3 down.
double pow10_clamped(double x) {
  if (x >= 0) return 1;
  if (x <= -5.3) return 0;
  return pow(10.0, x);
}

void coefficients(AudioEffectDsp *s, const AudrenReverbParam &p) {
  const double w = khz_of(p);
  const double pre = p.pre_delay / 16384.0;
  const int m = p.early_mode, L = p.late_mode;
  const u32 early_max = s->line[EARLY].max;
  for (int i = 0; i < 10; i++) {
    const i64 t = llround(w * (pre + early_times[m][i]));
    // A tap longer than the early line is cut to its size. At 48 kHz with no pre-delay, mode 0's
    // second tap is 48 * 3.5 = 168 samples, stored as 169.
    s->early_time[i] = u32(std::min<i64>(t, i64(early_max))) + 1;
    float g = float(p.early_gain / 16384.0) * early_gains[m][i];
    if (s->channels == 2 && (i == 4 || i == 5)) g *= 0.5f;
    s->early_gain[i] = g;
  }
  s->pre_time = u32(std::min<i64>(llround(w * (pre + pre_times[m])), i64(early_max)));
  s->decay_rate = float((1 - p.coloration / 16384.0) * 0.6);
  for (int i = 0; i < 4; i++) {
    DelayLine &f = s->line[i], &a = s->line[4 + i];
    f.count = u32(std::min<i64>(llround(w * fdn_time[L][i]), i64(f.max)));
    a.count = u32(std::min<i64>(llround(w * decay_time[L][i]), i64(a.max)));
    f.at = a.at = 0;
    double t = -3.0 * (f.count + a.count) / (w * (p.decay / 16384.0));
    double pole = 0;
    if (p.hf_decay / 16384.0 < 0.995) {
      double q = (t / 10) * (2 * (16384.0 / p.hf_decay - 1) / 100);
      double e = pow10_clamped(q);
      // As e reaches 1 the pole's limit is 0; the formula itself would divide 0 by 0 there.
      if (e < 1) {
        double b = 2 - 2 * e * cos(1280 / w * 0.017453292);
        // The two roots multiply to 1, and this is the smaller, so the low-pass stays stable. b is
        // at least 2 * (1 - e), which keeps the square root real.
        pole = (b - sqrt(b * b - 4 * (1 - e) * (1 - e))) / (2 * (1 - e));
      }
    }
    double a_gain = pow10_clamped(t / 1000);
    // 1 - pole gives the low-pass unit gain at zero frequency. 0.7071 offsets the feedback mix in
    // audio_sreverb_process, where each input takes two line outputs and would otherwise grow by
    // the square root of 2.
    s->direct[i] = float(0.7071 * (1 - pole) * a_gain);
    s->previous[i] = float(pole);
    s->history[i] = 0;
  }
}

}  // namespace

void audio_sreverb_check(const AudrenReverbParam &p) {
  // These ranges protect the arithmetic above: the modes index the tables, a rate of at least
  // 16384 keeps w from being 0, and decay and hf_decay are divisors.
  bool ok = (p.channels == 1 || p.channels == 2 || p.channels == 4 || p.channels == 6) &&
            p.channel_max >= p.channels && p.sample_rate >= 16384 && p.sample_rate <= 3145728 &&
            u32(p.early_mode) <= 4 && u32(p.late_mode) <= 3 && p.pre_delay >= 0 &&
            p.decay >= 1 && p.hf_decay >= 1;
  if (!ok) rt_fatal("audio standard reverb parameters");
}

void audio_sreverb_create(AudioEffectDsp *s) {
  auto p = audio_fx_read<AudrenReverbParam>(s->p);
  s->channels = p.channels;
  const u32 khz = khz_of(p);
  for (int i = 0; i < 4; i++) {
    audio_line_alloc(&s->line[i], u32(llround(khz * fdn_max[i])));
    audio_line_alloc(&s->line[4 + i], khz * ap_max[i]);
  }
  const u32 early = s->revision < 3 ? 75 : 175;
  // Twice 75 or 175 ms, so at 48 kHz from revision 3 on 2 * 8400 = 16800 samples. khz is at most
  // 255, so the modulo never changes the product.
  audio_line_alloc(&s->line[EARLY], 2 * ((khz * early) % 65536));
  audio_line_alloc(&s->line[CENTRE], khz * 5);
  // Comes last because it limits every time to the max of a line allocated above.
  coefficients(s, p);
}

void audio_sreverb_update(AudioEffectDsp *s, const u8 *record) {
  auto p = audio_fx_read<AudrenReverbParam>(record);
  audio_sreverb_check(p);
  if (p.channels != s->channels) rt_fatal("audio reverb requires reset");
  memcpy(s->p, record, AUDIO_FX_WIRE);
  // A status above 1 still changes the sound, as audio_sreverb_process reads the gains from s->p;
  // only the times, decay and filter history stay as they were.
  if (p.status <= 1) coefficients(s, p);
}

void audio_sreverb_process(AudioEffectDsp *s, const float *const *in, float *const *out,
                           u32 frames) {
  auto p = audio_fx_read<AudrenReverbParam>(s->p);
  const u32 n = s->channels;
  const float q = 1.0f / 16384;
  const float reverb_gain = p.reverb_gain * q, late_gain = p.late_gain * q;
  const float out_gain = p.out_gain * q, dry_gain = p.dry_gain * q;
  const float r = s->decay_rate;
  const u8 *map = tap_map[n];
  DelayLine &early = s->line[EARLY];
  for (u32 k = 0; k < frames; k++) {
    float e[6] = {}, x[6];
    const i64 at = early.at;
    for (int f = 0; f < 10; f++) {
      float v = early.data[audio_line_tap(early, at - i64(s->early_time[f]))] * s->early_gain[f];
      e[map[f]] += v;
      // The sixth channel collects all ten taps, whatever channel the map gives them, and is then
      // scaled by 0.2.
      if (n == 6) e[5] += v;
    }
    if (n == 6) e[5] *= 0.2f;
    float sum = 0;
    for (u32 c = 0; c < n; c++) {
      // The factor 64 is undone at the output. All channels are read before any output is written
      // for this sample, so in and out may share buffers.
      x[c] = in[c][k] * 64;
      sum += reverb_gain * x[c];
    }
    audio_line_in(early, sum);
    const i64 back = std::min<i64>(s->pre_time, i64(early.count) - 1);
    float late = late_gain * early.data[audio_line_tap(early, i64(early.at) - back + 1)];
    float h[4], o[4];
    for (int i = 0; i < 4; i++) {
      // The line outputs are read before this sample's values go in below, so the feedback closes
      // through the delay.
      h[i] = audio_line_out(s->line[i]) * s->direct[i] + s->history[i] * s->previous[i];
      s->history[i] = h[i];
    }
    const float qin[4] = {late + h[1] + h[2], late - h[0] - h[3], late + h[0] - h[3],
                          late + h[1] - h[2]};
    for (int i = 0; i < 4; i++) {
      DelayLine &ap = s->line[4 + i];
      float a = audio_line_out(ap);
      // An all-pass section: it spreads the echoes without changing their level by frequency. With
      // coloration at 16384, r is 0 and it becomes a plain delay.
      float w = qin[i] - r * a;
      audio_line_in(ap, w);
      o[i] = a + r * w;
      audio_line_in(s->line[i], o[i]);
    }
    if (n == 1) {
      e[0] += o[0] + o[1] + o[2] + o[3];
    } else if (n == 2) {
      e[0] += o[0] + o[2];
      e[1] += o[1] + o[3];
    } else {
      for (int i = 0; i < 4; i++) e[i] += o[i];
      if (n == 6) {
        e[5] += o[3];
        DelayLine &centre = s->line[CENTRE];
        e[4] += audio_line_out(centre);
        audio_line_in(centre, (o[2] - o[3]) * 0.5f);
      }
    }
    for (u32 c = 0; c < n; c++) out[c][k] = (out_gain * e[c] + dry_gain * x[c]) / 64;
  }
}
