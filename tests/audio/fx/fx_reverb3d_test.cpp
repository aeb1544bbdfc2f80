// The 3D reverb: line sizes and lengths, gains in millibels, the input filter, the early taps
// and the start of the late part worked out by hand, and records that would poison its
// recursion.
#include <cmath>

#include "audio/audio_reverb.h"
#include "tests/audio/fx/fx_world.h"

namespace {

Reverb3dParam room(u16 channels) {
  Reverb3dParam p{};
  for (u8 c = 0; c < 6; c++) {
    p.input[c] = c;
    p.output[c] = u8(6 + c);
  }
  p.channels = p.channel_max = channels;
  p.sample_rate = 48000;
  p.room_hf = 0;
  p.hf_reference = 5000;
  p.decay_time = 1.5f;
  p.hf_decay_ratio = 0.8f;
  p.room_gain = 0;
  p.reflections_gain = 0;
  p.reverb_gain = 0;
  p.diffusion = 100;
  p.reflection_delay = 0.01f;
  p.reverb_delay = 0.02f;
  p.density = 100;
  p.dry_gain = 0;
  return p;
}

struct Reverb {
  Reverb3d *r;
  explicit Reverb(const Reverb3dParam &p) : r(audio_reverb_create(p)) {}
  ~Reverb() { audio_reverb_free(r); }
};

TEST(FxReverb3d, LinesAreSizedFromTheSampleRate) {
  Reverb v(room(2));
  EXPECT_EQ(v.r->pre.cap + 1, 19201u);
  EXPECT_EQ(v.r->center.cap + 1, 241u);
  const u32 fdn[4] = {2194, 3974, 7197, 13036};  // round(48 x {45.704, 82.782, 149.94, 271.58})
  const u32 ap1[4] = {816, 624, 432, 336}, ap2[4] = {912, 528, 480, 288};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(v.r->fdn[i].cap, fdn[i]);
    EXPECT_EQ(v.r->allpass1[i].cap, ap1[i]);
    EXPECT_EQ(v.r->allpass2[i].cap, ap2[i]);
  }
}

TEST(FxReverb3d, DensityChoosesTheNetworkLengths) {
  struct Case { float density; u32 want[4]; };
  const Case cases[] = {{0, {240, 288, 624, 672}},
                        {100, {2194, 3974, 7197, 13036}},
                        {50, {1217, 2131, 3911, 6854}}};
  for (const Case &c : cases) {
    auto p = room(2);
    p.density = c.density;
    Reverb v(p);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(v.r->fdn[i].delay, c.want[i]) << c.density << " line " << i;
      EXPECT_EQ(v.r->fdn[i].write, c.want[i] % (v.r->fdn[i].cap + 1)) << c.density << " line " << i;
    }
  }
}

TEST(FxReverb3d, GainsInMillibels) {
  struct Case { float room, part; float want; };
  const Case cases[] = {{0, 1000, 1.0f},       {-1000, -1000, 0.1f}, {-3000, 1000, 0.1f},
                        {-10000, -600, 0.0f},  {-12000, 0, 0.0f},    {-2000, 0, 0.1f},
                        {0, -4000, 0.01f}};
  for (const Case &c : cases) {
    auto p = room(2);
    p.room_gain = c.room;
    p.reverb_gain = c.part;
    p.reflections_gain = c.part;
    Reverb v(p);
    EXPECT_NEAR(v.r->late_gain, c.want, 1e-6) << c.room << " + " << c.part;
    EXPECT_NEAR(v.r->early_gain, c.want, 1e-6) << c.room << " + " << c.part;
  }
}

TEST(FxReverb3d, RoomHfZeroLeavesTheInputUnfiltered) {
  Reverb flat(room(2));
  EXPECT_EQ(flat.r->pre_gain, 0.0f);
  EXPECT_EQ(flat.r->pre_target, 1.0f);
  auto p = room(2);
  p.room_hf = -1000;
  Reverb dull(p);
  EXPECT_GT(dull.r->pre_gain, 0.0f);
  EXPECT_LT(dull.r->pre_gain, 1.0f);
  EXPECT_FLOAT_EQ(dull.r->pre_gain + dull.r->pre_target, 1.0f);  // unit gain at DC
}

// Reflection delay 0, reverb delay 0: tap i lies round(960 x early_times[i]) samples back and
// sounds one sample after that, in mono every tap on the one channel.
TEST(FxReverb3d, EarlyTapsSoundAtTheirTimes) {
  const double times[20] = {0.017136, 0.059154, 0.16173, 0.39019, 0.42526, 0.45541, 0.68974,
                            0.74591,  0.83384,  0.8595,  0,       0.075024, 0.16879, 0.2999,
                            0.33744,  0.3719,   0.59901, 0.71674, 0.81786, 0.85166};
  const float gains[20] = {0.67096f, 0.61027f, 1.0f,     0.3568f,  0.68361f, 0.65978f, 0.51939f,
                           0.24712f, 0.45945f, 0.45021f, 0.64196f, 0.54879f, 0.92925f, 0.3827f,
                           0.72867f, 0.69794f, 0.5464f,  0.24563f, 0.45214f, 0.44042f};
  auto p = room(1);
  p.reflection_delay = 0;
  p.reverb_delay = 0;
  p.reverb_gain = -12000;  // no late part
  Reverb v(p);
  FxWorld w(12, 240);
  const float *in[1] = {w.buffers[0].data()};
  float *out[1] = {w.buffers[6].data()};
  auto got = fx_response(w, 0, 6, 4, [&] { audio_reverb_process(v.r, in, out, 240); });
  std::vector<float> want(got.size(), 0.0f);
  for (int i = 0; i < 20; i++) want[size_t(llround(960 * times[i])) + 1] += gains[i];
  for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], 1e-6) << i;
}

// An update starts the filters again but keeps what the lines hold: a tap due after the update
// still sounds.
TEST(FxReverb3d, AnUpdateKeepsTheLines) {
  auto p = room(1);
  p.reflection_delay = 0;
  p.reverb_delay = 0;
  p.reverb_gain = -12000;
  Reverb v(p);
  FxWorld w(12, 240);
  const float *in[1] = {w.buffers[0].data()};
  float *out[1] = {w.buffers[6].data()};
  w.buffers[0][0] = 1;
  audio_reverb_process(v.r, in, out, 240);
  p.dry_gain = 0.5f;
  audio_reverb_update(v.r, p);
  EXPECT_EQ(v.r->pre_previous, 0.0f);
  std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.0f);
  audio_reverb_process(v.r, in, out, 240);
  EXPECT_NEAR(w.buffers[6][size_t(llround(960 * 0.39019)) + 1 - 240], 0.3568f, 1e-6);
}

// Without diffusion the all-passes are plain delays: the late part of output c first sounds
// reflection + reverb delay + 1 + both all-pass lengths of line c after the impulse, at the late
// gain.
TEST(FxReverb3d, TheLatePartStartsAfterTheReverbDelayAndTheAllPasses) {
  auto p = room(2);
  p.diffusion = 0;
  p.reflections_gain = -12000;  // no early part
  p.reverb_gain = -2000;  // 10^(-2000 / 2000)
  Reverb v(p);
  EXPECT_EQ(v.r->reflection_time, 1440u);
  FxWorld w(12, 240);
  const float *in[2] = {w.buffers[0].data(), w.buffers[1].data()};
  float *out[2] = {w.buffers[6].data(), w.buffers[7].data()};
  std::vector<float> left, right;
  for (int f = 0; f < 14; f++) {
    for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
    if (f == 0) w.buffers[0][0] = 1;
    audio_reverb_process(v.r, in, out, 240);
    left.insert(left.end(), w.buffers[6].begin(), w.buffers[6].end());
    right.insert(right.end(), w.buffers[7].begin(), w.buffers[7].end());
  }
  const size_t l0 = 1440 + 1 + 816 + 912, r0 = 1440 + 1 + 624 + 528;
  for (size_t i = 0; i < l0; i++) ASSERT_EQ(left[i], 0.0f) << i;
  for (size_t i = 0; i < r0; i++) ASSERT_EQ(right[i], 0.0f) << i;
  EXPECT_NEAR(left[l0], 0.1f, 1e-6);
  EXPECT_NEAR(right[r0], 0.1f, 1e-6);
}

TEST(FxReverb3d, NoiseThroughEveryLayoutStaysFiniteAndDecays) {
  for (u16 channels : {1, 2, 4, 6}) {
    auto p = room(channels);
    p.room_hf = -500;
    p.dry_gain = 0.5f;
    Reverb v(p);
    FxWorld w(12, 240);
    const float *in[6];
    float *out[6];
    for (int c = 0; c < 6; c++) {
      in[c] = w.buffers[c].data();
      out[c] = w.buffers[6 + c].data();
    }
    u32 seed = 7;
    float loud = 0, tail = 0;
    for (int f = 0; f < 1200; f++) {  // 3 s of noise, then 3 s of silence
      for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
      for (u32 c = 0; f < 600 && c < channels; c++)
        for (float &x : w.buffers[c]) {
          seed = seed * 1664525u + 1013904223u;
          x = float(i32(seed)) / 2147483648.0f * 0.5f;
        }
      audio_reverb_process(v.r, in, out, 240);
      for (u32 c = 0; c < channels; c++)
        for (float y : w.buffers[6 + c]) {
          ASSERT_TRUE(std::isfinite(y)) << channels;
          (f < 600 ? loud : tail) = std::max(f < 600 ? loud : tail, std::fabs(y));
        }
      if (f == 1100) tail = 0;  // the last half second only
    }
    EXPECT_GT(loud, 0.1f) << channels;
    EXPECT_LT(tail, loud * 0.01f) << channels;
  }
}

TEST(FxReverb3d, BadRecordsEndTheRun) {
  struct Case { const char *what; Reverb3dParam p; };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto change) {
    auto p = room(2);
    change(p);
    cases.push_back({what, p});
  };
  add("3 channels", [](Reverb3dParam &p) { p.channels = 3; });
  add("999 Hz", [](Reverb3dParam &p) { p.sample_rate = 999; });
  add("192001 Hz", [](Reverb3dParam &p) { p.sample_rate = 192001; });
  add("decay 0", [](Reverb3dParam &p) { p.decay_time = 0; });
  add("hf ratio 0", [](Reverb3dParam &p) { p.hf_decay_ratio = 0; });
  add("density 101", [](Reverb3dParam &p) { p.density = 101; });
  add("density -1", [](Reverb3dParam &p) { p.density = -1; });
  add("negative reflection delay", [](Reverb3dParam &p) { p.reflection_delay = -0.001f; });
  add("negative reverb delay", [](Reverb3dParam &p) { p.reverb_delay = -0.001f; });
  add("0.3 + 0.2 s", [](Reverb3dParam &p) { p.reflection_delay = 0.3f; p.reverb_delay = 0.2f; });
  // Values that would put NaN or an infinity into the filters and lines.
  add("hf reference 0", [](Reverb3dParam &p) { p.hf_reference = 0; });
  add("hf reference -100", [](Reverb3dParam &p) { p.hf_reference = -100; });
  // Finite values whose filters would grow without end.
  add("hf reference 2 x rate", [](Reverb3dParam &p) { p.hf_reference = 96000; });
  add("diffusion 170", [](Reverb3dParam &p) { p.diffusion = 170; });
  add("diffusion -170", [](Reverb3dParam &p) { p.diffusion = -170; });
  using R = Reverb3dParam;
  float R::*floats[] = {&R::room_hf,     &R::hf_reference,     &R::decay_time,
                        &R::hf_decay_ratio, &R::room_gain,     &R::reflections_gain,
                        &R::reverb_gain, &R::diffusion,        &R::reflection_delay,
                        &R::reverb_delay, &R::density,         &R::dry_gain};
  for (auto field : floats) {
    for (float bad : {NAN, INFINITY, -INFINITY}) {
      auto p = room(2);
      p.*field = bad;
      cases.push_back({"a float not finite", p});
    }
  }
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(std::string(cases[i].what) + " #" + std::to_string(i));
    expect_fatal([&] { audio_reverb_create(cases[i].p); }, "invalid reverb3d parameters");
  }
  // And at an update of a working reverb.
  expect_fatal([] {
    Reverb v(room(2));
    auto p = room(2);
    p.dry_gain = NAN;
    audio_reverb_update(v.r, p);
  }, "invalid reverb3d parameters");
  // The lines keep the size of the rate they were made for: a faster rate at an update would
  // need longer network lines than the reverb holds.
  expect_fatal([] {
    Reverb v(room(2));
    auto p = room(2);
    p.sample_rate = 96000;
    audio_reverb_update(v.r, p);
  }, "reverb delay exceeds capacity");
  // Near those limits the network still decays.
  for (float hf : {20.0f, 24000.0f, 60000.0f}) {
    auto p = room(2);
    p.hf_reference = hf;
    p.diffusion = 160;
    Reverb v(p);
    for (int i = 0; i < 4; i++) EXPECT_LT(std::fabs(v.r->output[i]), 1.0f) << hf;
  }
  // The edges are taken.
  auto edge = room(1);
  edge.reflection_delay = 0.2f;
  edge.reverb_delay = 0.2f;
  edge.density = 0;
  edge.sample_rate = 192000;
  Reverb v(edge);
  EXPECT_EQ(v.r->reflection_time, v.r->pre.cap);
}

}  // namespace
