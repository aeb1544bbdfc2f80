// The 3D reverb's coefficients and processing.
#include "audio/audio_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/host.h"

namespace {

// Line lengths in milliseconds, turned into samples by size_lines: 45.704 ms at 48 samples per ms
// gives 2194. The density moves a feedback line between fdn_min (0) and fdn_max (100); the
// all-pass lengths are fixed.
const double fdn_max[4] = {45.704, 82.782, 149.94, 271.58};
const double fdn_min[4] = {5, 6, 13, 14};
const double ap1_max[4] = {17, 13, 9, 7};
const double ap2_max[4] = {19, 11, 10, 6};
// Tap positions as fractions of a span that audio_reverb_update derives from the reverb delay;
// early_gains has the matching tap gains.
const double early_times[20] = {0.017136, 0.059154, 0.16173, 0.39019, 0.42526, 0.45541, 0.68974,
                                0.74591,  0.83384,  0.8595,  0,       0.075024, 0.16879, 0.2999,
                                0.33744,  0.3719,   0.59901, 0.71674, 0.81786, 0.85166};
const float early_gains[20] = {0.67096f, 0.61027f, 1.0f,     0.3568f,  0.68361f, 0.65978f, 0.51939f,
                               0.24712f, 0.45945f, 0.45021f, 0.64196f, 0.54879f, 0.92925f, 0.3827f,
                               0.72867f, 0.69794f, 0.5464f,  0.24563f, 0.45214f, 0.44042f};
// Each map gives the output channel of every early tap for one channel count. With six channels,
// channel 3 gets no early tap and channel 4 only the first.
const u8 map1[20] = {};
const u8 map2[20] = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1};
const u8 map4[20] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3};
const u8 map6[20] = {4, 5, 0, 5, 0, 5, 1, 5, 1, 5, 1, 5, 1, 5, 2, 5, 2, 5, 2, 5};

constexpr double PI = 3.14159265358979323846;

// 10^x, 1 from x = 0 up and 0 from x = -5.3 down.
double db(double x) {
  if (x >= 0) return 1;
  if (x <= -5.3) return 0;
  return pow(10.0, x);
}

void check(const Reverb3dParam &p) {
  const float f[] = {p.room_hf,   p.hf_reference, p.decay_time,       p.hf_decay_ratio,
                     p.room_gain, p.reflections_gain, p.reverb_gain,  p.diffusion,
                     p.reflection_delay, p.reverb_delay, p.density,   p.dry_gain};
  // The lower rate limit also keeps the whole samples per millisecond, the rate divided by 1000,
  // from being 0.
  bool ok = (p.channels == 1 || p.channels == 2 || p.channels == 4 || p.channels == 6) &&
            p.sample_rate >= 1000 && p.sample_rate <= 192000;
  // Every float feeds a filter's or a line's recursion: one that is not finite would turn the
  // whole network, and every mix after it, into NaN for the rest of the run.
  for (float v : f) ok = ok && std::isfinite(v);
  // The two delays together may not pass 0.4 s, the length of the pre line that they are read
  // from.
  ok = ok && p.decay_time > 0 && p.hf_decay_ratio > 0 && p.hf_reference > 0 &&
       p.density >= 0 && p.density <= 100 && p.reflection_delay >= 0 && p.reverb_delay >= 0 &&
       p.reflection_delay + p.reverb_delay <= 0.4f;
  if (!ok) rt_fatal("invalid reverb3d parameters");
}

void line_make(Delay *d, u32 cap) {
  // The extra slot lets write stand a full cap samples ahead of read; in a ring of only cap slots
  // the two positions would coincide. The zero fill makes a new line start silent.
  d->data = static_cast<float *>(calloc(size_t(cap) + 1, sizeof(float)));
  if (!d->data) rt_fatal("reverb delay allocation");
  d->cap = cap;
  d->delay = cap;
  d->read = 0;
  d->write = cap;
}

void line_free(Delay *d) {
  free(d->data);
  *d = Delay{};
}

inline float line_out(Delay &d) {
  float v = d.data[d.read];
  d.read = d.read >= d.cap ? 0 : d.read + 1;
  return v;
}

inline void line_in(Delay &d, float v) {
  d.data[d.write] = v;
  d.write = d.write >= d.cap ? 0 : d.write + 1;
}

// The pre line's sample t samples back from write position w (before this sample's write),
// taken modulo the ring so that it never leaves it.
inline float tap(const Delay &d, u32 w, u32 t) {
  // Signed arithmetic lets the position go below zero before it is wrapped: with 5 slots, w = 1
  // and t = 3 give -3, then slot 2. The largest usable t is cap, which lands on slot w itself, the
  // oldest sample, about to be overwritten.
  i64 n = i64(d.cap) + 1;
  i64 i = (i64(w) - i64(t) - 1) % n;
  if (i < 0) i += n;
  return d.data[i];
}

}  // namespace

namespace {
// Sizes every line of r for the record (allocating them when make is set).
void size_lines(Reverb3d *r, const Reverb3dParam &p, bool make) {
  // Whole samples per millisecond: 44100 Hz counts as 44, so the lines come out slightly shorter
  // than their nominal times.
  const u32 khz = p.sample_rate / 1000;
  auto size = [&](Delay *d, u32 cap) {
    if (make) {
      line_make(d, cap);
    } else {
      // The trial lines get lengths only. Their data stays null, which is enough for
      // audio_reverb_update because it moves positions and never touches samples.
      d->cap = d->delay = d->write = cap;
    }
  };
  for (int i = 0; i < 4; i++) {
    size(&r->fdn[i], u32(llround(khz * fdn_max[i])));
    size(&r->allpass1[i], u32(llround(khz * ap1_max[i])));
    size(&r->allpass2[i], u32(llround(khz * ap2_max[i])));
  }
  size(&r->pre, khz * 400);
  size(&r->center, khz * 5);
}
}  // namespace

Reverb3d *audio_reverb_create(const Reverb3dParam &p) {
  check(p);
  // The coefficients are tried on lines without storage first, so that a record refused there
  // ends the run before anything is allocated.
  Reverb3d trial{};
  size_lines(&trial, p, false);
  audio_reverb_update(&trial, p);
  auto *r = static_cast<Reverb3d *>(calloc(1, sizeof(Reverb3d)));
  if (!r) rt_fatal("reverb allocation");
  size_lines(r, p, true);
  audio_reverb_update(r, p);
  return r;
}

void audio_reverb_update(Reverb3d *r, const Reverb3dParam &p) {
  check(p);
  const double khz = p.sample_rate / 1000;
  const double rate = p.sample_rate;
  r->p = p;
  for (float &h : r->history) h = 0;
  r->pre_previous = 0;
  // Gains are in hundredths of a decibel, hence the 2000: -1000 and -1000 add up to -2000, a
  // factor of 0.1. A sum above 0 gives 1, since db never amplifies.
  r->early_gain = float(db(std::min(double(p.room_gain) + p.reflections_gain, 5000.0) / 2000));
  r->late_gain = float(db(std::min(double(p.room_gain) + p.reverb_gain, 5000.0) / 2000));
  const double g = db(p.room_hf / 2000.0);
  // Without high-frequency loss the input passes unchanged. This case must be split off because
  // the formula below divides by 1 - g.
  if (p.room_hf >= 0 || g >= 1) {
    r->pre_gain = 0;
    r->pre_target = 1;
  } else {
    double b = 2 - 2 * g * cos(256 * p.hf_reference / rate * PI / 180);
    // The quadratic's two roots multiply to 1, and the minus sign picks the smaller one. With
    // pre_target = 1 - pole the low-pass keeps a gain of 1 at zero frequency.
    double pole = (b - sqrt(b * b - 4 * (1 - g) * (1 - g))) / (2 * (1 - g));
    r->pre_gain = float(pole);
    r->pre_target = float(1 - pole);
  }
  r->reflection_time = u32(std::min<i64>(
      llround(khz * (double(p.reflection_delay) + p.reverb_delay) * 1000), r->pre.cap));
  r->diffusion = float(p.diffusion * 0.6 * 0.01);
  bool finite = std::isfinite(r->pre_gain) && std::isfinite(r->pre_target);
  for (int i = 0; i < 4; i++) {
    Delay &f = r->fdn[i];
    i64 n = llround(khz * (fdn_min[i] + p.density / 100.0 * (fdn_max[i] - fdn_min[i])));
    if (n > i64(f.cap)) rt_fatal("reverb delay exceeds capacity");
    f.delay = u32(n);
    // Only the write position moves, to n slots past read, so the stored samples survive an
    // update. With 2195 slots, read 2000 and n 1217 give write 1022.
    f.write = u32((f.read + n) % (i64(f.cap) + 1));
    // The decibels lost in one trip through the line and its two all-passes, chosen so that 60 dB
    // are gone after decay_time seconds: 4800 samples at 48000 Hz and 1 s give -6 dB. t_hf is the
    // same loss for high frequencies.
    double t = -60.0 * double(n + r->allpass1[i].delay + r->allpass2[i].delay) /
               (rate * p.decay_time);
    double t_hf = t / p.hf_decay_ratio;
    double w = 64 * p.hf_reference / rate * PI / 180;
    double k = cos(w) / sin(w);
    double a = db((t_hf - t) / 40);
    // 0.7071 undoes the factor of root 2 that the mixing matrix in audio_reverb_process adds. With
    // hf_decay_ratio 1, a is 1, direct equals gain and current is -output * gain, so the shelf is
    // flat.
    double gain = 0.7071 * db((t + t_hf) / 40);
    r->direct[i] = float((k * a + 1) * gain / (a + k));
    r->current[i] = float((1 - k * a) * gain / (a + k));
    r->output[i] = float((k - a) / (a + k));
    // The shelf's pole: outside the unit circle (a reference frequency above some 1.4 times the
    // sample rate puts it there) the network grows without end.
    finite = finite && std::isfinite(r->direct[i]) && std::isfinite(r->current[i]) &&
             std::fabs(r->output[i]) < 1;
  }
  // Likewise the all-passes, whose gain is the diffusion: beyond 1 they grow without end.
  finite = finite && std::fabs(r->diffusion) < 1;
  // Finite parameters can still give filters that turn infinite, then NaN, within seconds.
  if (!finite) rt_fatal("invalid reverb3d parameters");
  for (int i = 0; i < 20; i++) {
    // At 48 samples per ms, a reflection delay of 0.02 s and a reverb delay of 0.04 s put tap 2 at
    // 20 + 0.16173 x 59.992 = 29.70 ms, sample 1426. The added 0.02 keeps the taps spread out when
    // the reverb delay is 0.
    i64 t = llround(khz * (1000.0 * p.reflection_delay +
                           1000.0 * early_times[i] * (0.9998 * p.reverb_delay + 0.02)));
    r->early_time[i] = u32(std::min<i64>(t, r->pre.cap));
  }
}

void audio_reverb_process(Reverb3d *r, const float *const *in, float *const *out, u32 frames) {
  const u32 n = r->p.channels;
  const u8 *map = n == 6 ? map6 : n == 4 ? map4 : n == 2 ? map2 : map1;
  const float tap_scale = n == 6 ? 2.0f : 1.0f;
  const float g1 = r->diffusion, g2 = -0.9f * r->diffusion;
  const float dry_gain = r->p.dry_gain;
  for (u32 k = 0; k < frames; k++) {
    // Taken before this sample is written, so tap 0 is the previous input sample.
    const u32 w = r->pre.write;
    const float late_src = tap(r->pre, w, r->reflection_time);
    float e[6] = {}, dry[6] = {};
    for (int i = 0; i < 20; i++)
      e[map[i]] += tap_scale * tap(r->pre, w, r->early_time[i]) * early_gains[i];
    float s = 0;
    for (u32 c = 0; c < n; c++) {
      dry[c] = in[c][k];
      s += dry[c];
    }
    r->pre_previous = s * r->pre_target + r->pre_previous * r->pre_gain;
    line_in(r->pre, r->pre_previous);
    float y[4], late[4];
    // All four lines are read and shelved before any is written, because the matrix below mixes
    // their outputs with each other.
    for (int i = 0; i < 4; i++) {
      float d = line_out(r->fdn[i]);
      y[i] = r->direct[i] * d + r->history[i];
      r->history[i] = r->current[i] * d + r->output[i] * y[i];
    }
    // The rows are orthogonal, each with two entries of plus or minus 1, so the mix scales the
    // energy evenly and adds no colour of its own.
    const float m[4] = {y[1] + y[2], -y[0] - y[3], y[0] - y[3], y[1] - y[2]};
    for (int i = 0; i < 4; i++) {
      float a = m[i] + r->late_gain * late_src;
      float o = line_out(r->allpass1[i]);
      float x = a - g1 * o;
      line_in(r->allpass1[i], x);
      float rr = x * g1 + o;
      float o2 = line_out(r->allpass2[i]);
      float x2 = rr - g2 * o2;
      line_in(r->allpass2[i], x2);
      late[i] = x2 * g2 + o2;
      // This closes the feedback loop. One read and one write per sample keep the distance between
      // the two positions, and so the delay, constant.
      line_in(r->fdn[i], late[i]);
    }
    for (u32 c = 0; c < n; c++) {
      if (n == 6 && c == 4) {
        // The centre takes half the difference of two late outputs, delayed by the 5 ms centre
        // line.
        line_in(r->center, (late[2] - late[3]) * 0.5f);
        out[4][k] += r->early_gain * e[4] + line_out(r->center) + dry_gain * dry[4];
      } else {
        // There are four late outputs for up to six channels, so channel 5 shares late[3] with
        // channel 3.
        out[c][k] = r->early_gain * e[c] + late[c == 5 ? 3 : c] + dry_gain * dry[c];
      }
    }
    // Mono carries two of the late outputs, late[0] from the loop and late[1] here.
    if (n == 1) out[0][k] += late[1];
  }
}

void audio_reverb_free(Reverb3d *r) {
  if (!r) return;
  for (int i = 0; i < 4; i++) {
    line_free(&r->fdn[i]);
    line_free(&r->allpass1[i]);
    line_free(&r->allpass2[i]);
  }
  line_free(&r->pre);
  line_free(&r->center);
  free(r);
}
