// The standard reverb against its early taps and the start of its late part, worked out by
// hand from the tap tables, plus its six-channel order and bad records.
#include <cmath>

#include "audio/audio_effects_int.h"
#include "tests/audio/fx/fx_world.h"

namespace {

constexpr i32 Q = 16384;

AudrenReverbParam reverb_record(u16 channels) {
  AudrenReverbParam p{};
  for (u8 c = 0; c < 6; c++) {
    p.input[c] = c;
    p.output[c] = u8(6 + c);
  }
  p.channels = p.channel_max = channels;
  p.sample_rate = 48 * Q;
  p.early_gain = Q;
  p.late_gain = 0;
  p.decay = Q;
  p.hf_decay = Q;
  p.reverb_gain = Q;
  p.out_gain = Q;
  return p;
}

struct Slot {
  EffectState s;
  ~Slot() { audio_fx_slot_free(&s); }
};

// Early mode 0 at 48 kHz: tap f of t ms sounds round(48 t) + 1 samples after the impulse
// with its table gain (the tap reads the sample before its own position).
TEST(FxReverb, EarlyTapsSoundAtTheirTimesWithTheirGains) {
  const double times[10] = {0, 3.5, 2.8, 3.9, 2.7, 13.4, 7.9, 8.4, 9.9, 12.0};
  const float gains[10] = {0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.68f, 0.68f};
  FxWorld w(12, 240);
  Slot slot;
  auto rec = fx_wire(reverb_record(1));
  audio_fx_slot_update(&slot.s, AUDIO_FX_REVERB, true, true, rec.data(), 15);
  auto got = fx_response(w, 0, 6, 3, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  std::vector<float> want(got.size(), 0.0f);
  for (int f = 0; f < 10; f++) want[size_t(llround(48 * times[f])) + 1] += gains[f];
  for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], 1e-5) << i;
}

// Each tap goes to one channel by the layout's map; in stereo taps 4 and 5 are halved.
TEST(FxReverb, EarlyTapsGoToTheirChannels) {
  const double times[10] = {0, 3.5, 2.8, 3.9, 2.7, 13.4, 7.9, 8.4, 9.9, 12.0};
  const float gains[10] = {0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.7f, 0.68f, 0.68f, 0.68f};
  struct Case { u16 channels; u8 map[10]; };
  const Case cases[] = {{2, {0, 0, 1, 1, 0, 1, 0, 0, 1, 1}}, {4, {0, 0, 1, 1, 0, 1, 2, 2, 3, 3}}};
  for (const Case &c : cases) {
    FxWorld w(12, 240);
    Slot slot;
    auto rec = fx_wire(reverb_record(c.channels));
    audio_fx_slot_update(&slot.s, AUDIO_FX_REVERB, true, true, rec.data(), 15);
    std::vector<std::vector<float>> got(c.channels);
    for (int f = 0; f < 3; f++) {
      for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
      if (f == 0) w.buffers[0][0] = 1;
      audio_fx_slot_run(&slot.s, true, w.frame);
      for (u32 ch = 0; ch < c.channels; ch++)
        got[ch].insert(got[ch].end(), w.buffers[6 + ch].begin(), w.buffers[6 + ch].end());
    }
    for (u32 ch = 0; ch < c.channels; ch++) {
      std::vector<float> want(720, 0.0f);
      for (int f = 0; f < 10; f++) {
        if (c.map[f] != ch) continue;
        float g = gains[f] * (c.channels == 2 && (f == 4 || f == 5) ? 0.5f : 1.0f);
        want[size_t(llround(48 * times[f])) + 1] += g;
      }
      // Only the early part: the late part begins at 598 (pre-delay 12.5 ms, late gain 0
      // keeps it silent).
      for (size_t i = 0; i < 720; i++)
        ASSERT_NEAR(got[ch][i], want[i], 1e-5) << c.channels << " ch " << ch << " sample " << i;
    }
  }
}

// With the early taps off, the late part starts pre_time - 2 samples after the impulse (12.5 ms
// in early mode 0), each of the four all-pass outputs adding 0.6 (no coloration) x the late gain.
TEST(FxReverb, TheLatePartStartsAfterThePreDelay) {
  FxWorld w(12, 240);
  Slot slot;
  auto p = reverb_record(1);
  p.early_gain = 0;
  p.late_gain = Q / 2;
  auto rec = fx_wire(p);
  audio_fx_slot_update(&slot.s, AUDIO_FX_REVERB, true, true, rec.data(), 15);
  auto got = fx_response(w, 0, 6, 3, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  const size_t start = 600 - 2;
  for (size_t i = 0; i < start; i++) ASSERT_EQ(got[i], 0.0f) << i;
  EXPECT_NEAR(got[start], 4 * 0.6f * 0.5f, 1e-5);
}

// In six channels, output 5 takes every tap x 0.2. From revision 11 channel 5 is buffer
// output[3], so buffer output[5] holds channel 3, which tap 1 does not reach.
TEST(FxReverb, SixChannelOrderFollowsTheRevision) {
  for (int revision : {10, 11}) {
    FxWorld w(12, 240, revision);
    Slot slot;
    auto rec = fx_wire(reverb_record(6));
    audio_fx_slot_update(&slot.s, AUDIO_FX_REVERB, true, true, rec.data(), revision);
    auto got = fx_response(w, 0, 11, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
    EXPECT_NEAR(got[169], revision == 10 ? 0.2f * 0.68f : 0.0f, 1e-6) << revision;
  }
}

TEST(FxReverb, NoiseThroughEveryModeStaysFiniteAndBounded) {
  for (i32 late = 0; late <= 3; late++) {
    for (u16 channels : {1, 2, 4, 6}) {
      FxWorld w(12, 240);
      Slot slot;
      auto p = reverb_record(channels);
      p.late_mode = late;
      p.early_mode = late;
      p.late_gain = Q;
      p.hf_decay = Q / 2;
      p.decay = 3 * Q;
      p.coloration = Q / 4;
      p.dry_gain = Q;
      auto rec = fx_wire(p);
      audio_fx_slot_update(&slot.s, AUDIO_FX_REVERB, true, true, rec.data(), 15);
      u32 seed = 1;
      float peak = 0;
      for (int f = 0; f < 200; f++) {
        for (u32 c = 0; c < 6; c++)
          for (float &v : w.buffers[c]) {
            seed = seed * 1664525u + 1013904223u;
            v = float(i32(seed)) / 2147483648.0f * 0.5f;
          }
        audio_fx_slot_run(&slot.s, true, w.frame);
        for (u32 c = 0; c < channels; c++)
          for (float v : w.buffers[6 + c]) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
          }
      }
      EXPECT_GT(peak, 0.1f) << late << " " << channels;
      EXPECT_LT(peak, 50.0f) << late << " " << channels;
    }
  }
}

TEST(FxReverb, BadRecordsEndTheRun) {
  struct Case { const char *what; AudrenReverbParam p; };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto change) {
    auto p = reverb_record(2);
    change(p);
    cases.push_back({what, p});
  };
  add("3 channels", [](AudrenReverbParam &p) { p.channels = p.channel_max = 3; });
  add("channel_max", [](AudrenReverbParam &p) { p.channel_max = 1; });
  add("rate below 1 kHz", [](AudrenReverbParam &p) { p.sample_rate = Q - 1; });
  add("rate above 192 kHz", [](AudrenReverbParam &p) { p.sample_rate = 3145729; });
  add("early mode 5", [](AudrenReverbParam &p) { p.early_mode = 5; });
  add("late mode 4", [](AudrenReverbParam &p) { p.late_mode = 4; });
  add("late mode -1", [](AudrenReverbParam &p) { p.late_mode = -1; });
  add("negative pre-delay", [](AudrenReverbParam &p) { p.pre_delay = -1; });
  add("decay 0", [](AudrenReverbParam &p) { p.decay = 0; });
  add("hf decay 0", [](AudrenReverbParam &p) { p.hf_decay = 0; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_fatal([&] { audio_effect_create(AUDIO_FX_REVERB, fx_wire(c.p).data(), 15); },
                 "audio standard reverb parameters");
  }
  expect_fatal([] {
    auto s = audio_effect_create(AUDIO_FX_REVERB, fx_wire(reverb_record(2)).data(), 15);
    audio_effect_update(s, fx_wire(reverb_record(4)).data());
  }, "audio reverb requires reset");
}

}  // namespace

namespace {

// A tap wraps around the line's length; a length the line was not allocated for is refused
// before the read.
TEST(FxDelayLine, TapsWrapAndStayInsideTheAllocation) {
  float data[5] = {};
  DelayLine l{data, 4, 5, 0};
  const struct {
    i64 index;
    u32 at;
  } table[] = {{0, 0}, {4, 4}, {5, 0}, {-1, 4}, {-6, 4}, {12, 2}};
  for (const auto &k : table) EXPECT_EQ(audio_line_tap(l, k.index), k.at) << k.index;
  DelayLine empty{};
  EXPECT_EQ(audio_line_tap(empty, 7), 0u);
  expect_fatal([&] {
    DelayLine bad{data, 4, 8, 0};
    audio_line_tap(bad, 6);
  }, "audio effect delay tap bounds");
}

}  // namespace
