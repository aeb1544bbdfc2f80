// The compressor's gain against the level curve worked out by hand (threshold -20 dB, ratio 4,
// a soft knee 3 dB wide), its make-up gain and its statistics.
#include <cmath>

#include "tests/audio/fx/fx_world.h"

namespace {

AudrenCompressorParam comp_record(u16 channels) {
  AudrenCompressorParam p{};
  for (u8 c = 0; c < 6; c++) {
    p.input[c] = c;
    p.output[c] = u8(6 + c);
  }
  p.channels = p.channel_max = channels;
  p.sample_rate = 48000;
  p.threshold = -20;
  p.ratio = 4;
  p.input_gain = 1;
  p.attack = 1;
  p.release = 1;
  return p;
}

struct Slot {
  EffectState s;
  ~Slot() { audio_fx_slot_free(&s); }
};

// A steady input of level L dB gets the curve's gain from its first sample on (averaging and
// smoothing coefficients of 1).
TEST(FxCompressor, GainFollowsTheCurveAroundTheKnee) {
  struct Case { float level_db; double gain_db; };
  const Case cases[] = {
      {-30, 0},                          // below the knee
      {-21, -0.75 * 0.25 / 6},           // in the knee: (1/R - 1)(L - T + 1.5)^2 / 6
      {-18.5, -0.75 * 1.5},              // at the knee's top: the straight line
      {-10, -7.5},                       // (L - T)(1/R - 1)
  };
  for (const Case &c : cases) {
    FxWorld w(12, 240);
    Slot slot;
    auto rec = fx_wire(comp_record(2));
    audio_fx_slot_update(&slot.s, AUDIO_FX_COMPRESSOR, true, true, rec.data(), 15);
    const float x = std::sqrt(std::pow(10.0f, c.level_db / 10));
    std::fill(w.buffers[0].begin(), w.buffers[0].end(), x);
    std::fill(w.buffers[1].begin(), w.buffers[1].end(), -x);
    audio_fx_slot_run(&slot.s, true, w.frame);
    const double want = x * std::pow(10.0, c.gain_db / 20);
    for (u32 k = 0; k < 240; k++) {
      ASSERT_NEAR(w.buffers[6][k], want, 2e-5 * x) << c.level_db << " dB, sample " << k;
      ASSERT_NEAR(w.buffers[7][k], -want, 2e-5 * x) << c.level_db << " dB, sample " << k;
    }
  }
}

// Make-up: (T / 2)(1 / R - 1) - 3 = 4.5 dB above the record's output gain.
TEST(FxCompressor, MakeUpRaisesTheOutputGain) {
  FxWorld w(12, 240);
  Slot slot;
  auto p = comp_record(1);
  p.makeup = 1;
  p.output_gain = -1;
  auto rec = fx_wire(p);
  audio_fx_slot_update(&slot.s, AUDIO_FX_COMPRESSOR, true, true, rec.data(), 15);
  std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.001f);  // -60 dB: gain 1
  audio_fx_slot_run(&slot.s, true, w.frame);
  EXPECT_NEAR(w.buffers[6][100], 0.001 * std::pow(10.0, 3.5 / 20), 1e-8);
}

TEST(FxCompressor, StatisticsGiveTheLoudestMeanTheLowestGainAndTheLastSamples) {
  FxWorld w(12, 4);
  Slot slot;
  auto rec = fx_wire(comp_record(2));
  audio_fx_slot_update(&slot.s, AUDIO_FX_COMPRESSOR, true, true, rec.data(), 15);
  const float left[4] = {0.01f, 0.5f, 0.01f, 0.25f}, right[4] = {0, -0.5f, 0, -0.125f};
  std::copy(left, left + 4, w.buffers[0].begin());
  std::copy(right, right + 4, w.buffers[1].begin());
  audio_fx_slot_run(&slot.s, true, w.frame);
  float stats[10];
  std::fill(stats, stats + 10, -7.0f);
  audio_fx_slot_result(&slot.s, stats, 32);
  EXPECT_FLOAT_EQ(stats[0], 0.25f);  // mean of squares at sample 1
  // The lowest gain: the curve's at 10 log10(0.25) dB.
  const double level = 10 * std::log10(0.25);
  EXPECT_NEAR(stats[1], std::pow(10.0, (level + 20) * -0.75 / 20), 1e-4);
  EXPECT_FLOAT_EQ(stats[2], 0.25f);
  EXPECT_FLOAT_EQ(stats[3], 0.125f);
  EXPECT_FLOAT_EQ(stats[4], 0.0f);
  EXPECT_EQ(stats[8], -7.0f);  // 32 bytes, no more
  // Too small a record gets nothing.
  float small[7];
  std::fill(small, small + 7, -7.0f);
  audio_fx_slot_result(&slot.s, small, 28);
  EXPECT_EQ(small[0], -7.0f);
}

TEST(FxCompressor, BadRecordsEndTheRun) {
  struct Case { const char *what; AudrenCompressorParam p; };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto change) {
    auto p = comp_record(2);
    change(p);
    cases.push_back({what, p});
  };
  add("5 channels", [](AudrenCompressorParam &p) { p.channels = p.channel_max = 5; });
  add("channel_max", [](AudrenCompressorParam &p) { p.channel_max = 1; });
  add("threshold NaN", [](AudrenCompressorParam &p) { p.threshold = NAN; });
  add("threshold inf", [](AudrenCompressorParam &p) { p.threshold = INFINITY; });
  add("ratio 0", [](AudrenCompressorParam &p) { p.ratio = 0; });
  add("ratio NaN", [](AudrenCompressorParam &p) { p.ratio = NAN; });
  add("input gain 1.5", [](AudrenCompressorParam &p) { p.input_gain = 1.5f; });
  add("attack -0.1", [](AudrenCompressorParam &p) { p.attack = -0.1f; });
  add("release NaN", [](AudrenCompressorParam &p) { p.release = NAN; });
  add("output gain inf", [](AudrenCompressorParam &p) { p.output_gain = -INFINITY; });
  // Finite levels whose linear gain is beyond a float.
  add("output gain 800 dB", [](AudrenCompressorParam &p) { p.output_gain = 800; });
  add("make-up from 1e30 dB", [](AudrenCompressorParam &p) { p.makeup = 1; p.threshold = -1e30f; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_fatal([&] { audio_effect_create(AUDIO_FX_COMPRESSOR, fx_wire(c.p).data(), 15); },
                 "audio compressor parameters");
  }
  expect_fatal([] {
    auto s = audio_effect_create(AUDIO_FX_COMPRESSOR, fx_wire(comp_record(2)).data(), 15);
    audio_effect_update(s, fx_wire(comp_record(1)).data());
  }, "audio compressor requires reset");
}

}  // namespace
