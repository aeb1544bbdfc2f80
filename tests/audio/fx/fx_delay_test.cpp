// The delay effect against echoes worked out by hand: delay times, feedback, spread between
// channels, the six-channel order by revision, and what an update keeps.
#include "tests/audio/fx/fx_world.h"

#include <algorithm>

#include "audio/audio_effects_int.h"

namespace {

constexpr u32 Q = 16384;

AudrenDelayParam delay_record(u16 channels, u32 delay_ms, u32 delay_max_ms) {
  AudrenDelayParam p{};
  for (u8 c = 0; c < 6; c++) {
    p.input[c] = c;
    p.output[c] = u8(6 + c);
  }
  p.channels = p.channel_max = channels;
  p.delay_max = delay_max_ms;
  p.delay = delay_ms;
  p.sample_rate = 48000u * Q;
  p.in_gain = Q;
  p.out_gain = Q;
  return p;
}

struct Slot {
  EffectState s;
  ~Slot() { audio_fx_slot_free(&s); }
  void set(const AudrenDelayParam &p, bool is_new, int revision = 15) {
    auto w = fx_wire(p);
    audio_fx_slot_update(&s, AUDIO_FX_DELAY, is_new, true, w.data(), revision);
  }
};

// Echo times and heights of a mono delay with feedback fb: the k-th echo (k >= 1) comes
// k x delay samples after the impulse with height fb^(k-1).
TEST(FxDelay, MonoEchoesComeEveryDelayWithTheFeedbackAsTheirRatio) {
  struct Case { u32 ms; float fb; };
  for (Case c : {Case{1, 0.0f}, Case{2, 0.5f}, Case{5, 0.25f}}) {
    FxWorld w(12, 240);
    Slot slot;
    auto p = delay_record(1, c.ms, 10);
    p.feedback = u32(c.fb * Q);
    slot.set(p, true);
    auto got = fx_response(w, 0, 6, 3, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
    std::vector<float> want(got.size(), 0.0f);
    float h = 1;
    for (u32 t = 48 * c.ms; t < want.size(); t += 48 * c.ms, h *= c.fb) want[t] = h;
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_NEAR(got[i], want[i], 1e-6) << c.ms << " ms, sample " << i;
  }
}

TEST(FxDelay, DryGainPassesTheInputAtOnce) {
  FxWorld w(12, 240);
  Slot slot;
  auto p = delay_record(1, 4, 10);
  p.out_gain = 0;
  p.dry_gain = Q / 2;
  slot.set(p, true);
  auto got = fx_response(w, 0, 6, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  EXPECT_FLOAT_EQ(got[0], 0.5f);
  for (size_t i = 1; i < got.size(); i++) ASSERT_EQ(got[i], 0.0f) << i;
}

// Full spread sends a stereo channel's feedback only to the other channel, x 0.98.
TEST(FxDelay, StereoSpreadCrossesTheFeedback) {
  FxWorld w(12, 240);
  Slot slot;
  auto p = delay_record(2, 1, 10);
  p.feedback = Q;
  p.spread = Q;
  slot.set(p, true);
  std::vector<float> left, right;
  for (int f = 0; f < 2; f++) {
    for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
    if (f == 0) w.buffers[0][0] = 1;
    audio_fx_slot_run(&slot.s, true, w.frame);
    left.insert(left.end(), w.buffers[6].begin(), w.buffers[6].end());
    right.insert(right.end(), w.buffers[7].begin(), w.buffers[7].end());
  }
  EXPECT_FLOAT_EQ(left[48], 1.0f);
  EXPECT_FLOAT_EQ(right[48], 0.0f);
  EXPECT_FLOAT_EQ(left[96], 0.0f);
  EXPECT_NEAR(right[96], 0.98f, 1e-6);
  EXPECT_NEAR(left[144], 0.98f * 0.98f, 1e-6);
}

// With six channels below revision 11, channel 3 (the one without cross feedback) reads
// buffer input[5]; from revision 11 channel 5 does, and its feedback crosses to channels 1
// and 4. An impulse in input[5] with full feedback and spread shows which one it met.
TEST(FxDelay, SixChannelOrderFollowsTheRevision) {
  for (int revision : {10, 11}) {
    FxWorld w(12, 240, revision);
    Slot slot;
    auto p = delay_record(6, 1, 10);
    p.feedback = Q;
    p.spread = Q;
    slot.set(p, true, revision);
    auto got = fx_response(w, 5, 11, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
    EXPECT_FLOAT_EQ(got[48], 1.0f) << revision;
    EXPECT_FLOAT_EQ(got[96], revision == 10 ? 1.0f : 0.0f) << revision;
  }
}

// With full spread, four and six channels send half the stereo cross feedback (0.49) from each
// channel to the two it is paired with; channel 3 of six keeps its own feedback alone.
TEST(FxDelay, SurroundSpreadReachesThePairedChannels) {
  struct Case { u16 channels; u32 from; std::vector<u32> to; };
  const Case cases[] = {{4, 0, {1, 2}}, {4, 1, {0, 3}}, {4, 3, {1, 2}},
                        {6, 0, {2, 4}}, {6, 1, {2, 5}}, {6, 2, {0, 1}},
                        {6, 4, {0, 5}}, {6, 5, {1, 4}}, {6, 3, {}}};
  for (const Case &c : cases) {
    FxWorld w(12, 240, 11);
    Slot slot;
    auto p = delay_record(c.channels, 1, 10);
    p.feedback = Q;
    p.spread = Q;
    slot.set(p, true, 11);
    for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
    w.buffers[c.from][0] = 1;
    audio_fx_slot_run(&slot.s, true, w.frame);
    for (u32 ch = 0; ch < c.channels; ch++) {
      bool paired = std::find(c.to.begin(), c.to.end(), ch) != c.to.end();
      float want = paired ? 0.49f : (c.channels == 6 && ch == 3 && c.from == 3) ? 1.0f : 0.0f;
      EXPECT_NEAR(w.buffers[6 + ch][96], want, 1e-6)
          << c.channels << " channels, from " << c.from << " to " << ch;
    }
  }
}

// The loop's low-pass (lowpass x 0.95 = l) spreads each echo: (1 - l), l (1 - l), l^2 (1 - l).
TEST(FxDelay, LowPassSmearsTheEcho) {
  FxWorld w(12, 240);
  Slot slot;
  auto p = delay_record(1, 1, 10);
  p.lowpass = Q / 2;
  slot.set(p, true);
  auto got = fx_response(w, 0, 6, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  const float l = 0.5f * 0.95f;
  EXPECT_NEAR(got[48], 1 - l, 1e-6);
  EXPECT_NEAR(got[49], l * (1 - l), 1e-6);
  EXPECT_NEAR(got[50], l * l * (1 - l), 1e-6);
  EXPECT_EQ(got[47], 0.0f);
}

TEST(FxDelay, AnUpdateKeepsTheLineLengthUntilDelayMaxChanges) {
  FxWorld w(12, 240);
  Slot slot;
  slot.set(delay_record(1, 2, 10), true);
  auto first = slot.s.dsp;
  auto p = delay_record(1, 4, 10);
  p.status = 1;
  slot.set(p, false);
  EXPECT_EQ(slot.s.dsp, first);
  auto got = fx_response(w, 0, 6, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  EXPECT_FLOAT_EQ(got[96], 1.0f);  // still 2 ms
  p.delay_max = 12;
  slot.set(p, false);
  got = fx_response(w, 0, 6, 1, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  EXPECT_FLOAT_EQ(got[96], 0.0f);
  EXPECT_FLOAT_EQ(got[192], 1.0f);  // a new state at 4 ms
}

// A line of length 0 keeps to its one sample: the echo comes one sample late and the write
// position never leaves the storage, however many frames run.
TEST(FxDelay, AZeroMillisecondDelayStaysInsideItsLine) {
  for (u32 max : {0u, 10u}) {
    FxWorld w(12, 240);
    Slot slot;
    slot.set(delay_record(2, 0, max), true);
    auto got = fx_response(w, 0, 6, 20, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
    EXPECT_FLOAT_EQ(got[0], 0.0f);
    EXPECT_FLOAT_EQ(got[1], 1.0f);
    for (size_t i = 2; i < got.size(); i++) ASSERT_EQ(got[i], 0.0f) << i;
    for (u32 c = 0; c < 2; c++) {
      const DelayLine &l = slot.s.dsp->line[c];
      EXPECT_EQ(l.count, 0u);
      EXPECT_LE(l.at, l.max) << "max " << max;
    }
  }
}

TEST(FxDelay, BadRecordsEndTheRun) {
  struct Case { const char *what; AudrenDelayParam p; const char *text; };
  auto three = delay_record(3, 1, 10);
  auto narrow = delay_record(2, 1, 10);
  narrow.channel_max = 1;
  auto slow = delay_record(1, 1, 10);
  slow.sample_rate = 999u * Q;
  auto fast = delay_record(1, 1, 10);
  fast.sample_rate = 193000u * Q;
  auto longer = delay_record(1, 11, 10);
  auto huge = delay_record(1, 1, 20001);
  for (const Case &c : {Case{"3 channels", three, "audio delay parameters"},
                        Case{"channel_max", narrow, "audio delay parameters"},
                        Case{"999 Hz", slow, "audio delay parameters"},
                        Case{"193 kHz", fast, "audio delay parameters"},
                        Case{"delay > max", longer, "audio delay parameters"},
                        Case{"max 20001", huge, "audio delay parameters"}}) {
    SCOPED_TRACE(c.what);
    expect_fatal([&] { audio_effect_create(AUDIO_FX_DELAY, fx_wire(c.p).data(), 15); }, c.text);
  }
  expect_fatal([] {
    auto s = audio_effect_create(AUDIO_FX_DELAY, fx_wire(delay_record(1, 1, 10)).data(), 15);
    audio_effect_update(s, fx_wire(delay_record(2, 1, 10)).data());
  }, "audio delay requires reset");
  // The edges themselves are taken.
  auto low = delay_record(1, 10, 10);
  low.sample_rate = 1000u * Q;
  auto s = audio_effect_create(AUDIO_FX_DELAY, fx_wire(low).data(), 15);
  EXPECT_EQ(s->line[0].max, 10u);
  audio_effect_free(s);
}

}  // namespace
