// The effect slots: order within a mix, the buffer mix's rounding, the 16-bit quantising of
// the rings, the auxiliary and capture rings in guest memory, the biquad, the limiter, what an
// update keeps, and every fault of a record or a frame.
#include <algorithm>
#include <cmath>

#include "tests/audio/fx/fx_world.h"

namespace {

// Owns one effect state for the length of a test and frees it at scope end, so a test that holds
// an EffectState directly has to call audio_fx_slot_free itself.
struct Slot {
  EffectState s;
  ~Slot() { audio_fx_slot_free(&s); }
  template <class T>
  void set(u32 type, const T &p, bool enabled = true, bool is_new = true, int revision = 15) {
    auto w = fx_wire(p);
    audio_fx_slot_update(&s, type, is_new, enabled, w.data(), revision);
  }
};

// Keys are {type, mix, order}. Mix m owns order[first[m]] up to but not including order[first[m +
// 1]], so first needs one entry more than there are mixes. Mix 1 sorts to orders -1, 2, 2, 5, 5,
// which are slots 5, 1, 4, 0, 9; the ties 1 before 4 and 0 before 9 show that the sort has to be
// stable.
TEST(FxSlot, EffectsRunInAscendingOrderAndEqualOrdersInSlotOrder) {
  // Mixes 0..2; slots on mix -1 or 3, or without a type, run nowhere.
  const AudioFxSlotKey slots[] = {{AUDIO_FX_DELAY, 1, 5},   {AUDIO_FX_BIQUAD, 1, 2},  {AUDIO_FX_AUX, 2, 0},
                                  {AUDIO_FX_NONE, 1, 0},    {AUDIO_FX_LIMITER, 1, 2}, {AUDIO_FX_REVERB, 1, -1},
                                  {AUDIO_FX_DELAY, -1, 0},  {AUDIO_FX_DELAY, 3, 0},   {AUDIO_FX_AUX, 2, -7},
                                  {AUDIO_FX_BIQUAD, 1, 5}};
  int order[10];
  // -9 is neither a slot number nor an offset, so an entry the grouping left unwritten cannot pass
  // for a result.
  std::fill(order, order + 10, -9);
  int first[4] = {-9, -9, -9, -9};
  ASSERT_EQ(audio_fx_group(slots, 10, 3, order, first), 7u);
  // Mix 0 is empty, so its start and its end are both 0; mix 1 holds five slots and mix 2 two,
  // which gives 5 and 7.
  const int want_first[4] = {0, 0, 5, 7};
  const int want_order[7] = {5, 1, 4, 0, 9, 8, 2};
  for (int m = 0; m < 4; m++) EXPECT_EQ(first[m], want_first[m]) << m;
  for (int i = 0; i < 7; i++) EXPECT_EQ(order[i], want_order[i]) << i;
  EXPECT_EQ(audio_fx_group(slots, 10, 0, order, first), 0u);
  EXPECT_EQ(first[0], 0);
}

// The product is rounded towards plus infinity, not to nearest: 0.5 x 3 = 1.5 steps adds 2, 0.5 x
// -3 = -1.5 adds -1, and 0.25 x 1 still adds a whole step.
TEST(FxSlot, BufferMixAddsWholeStepsRoundedUp) {
  struct Case { float volume; float in; float add; };  // in and add in 1/32768 steps
  const Case cases[] = {{0.5f, 3, 2}, {0.5f, -3, -1}, {1.0f, 5, 5}, {0.25f, 1, 1}, {0, 7, 0},
                        {2.0f, -4, -8}};
  for (const Case &c : cases) {
    FxWorld w(4, 8);
    AudrenBufferMixParam p{};
    p.count = 1;
    p.input[0] = 0;
    p.output[0] = 3;
    p.volume[0] = c.volume;
    Slot slot;
    slot.set(AUDIO_FX_BUFFER_MIX, p);
    std::fill(w.buffers[0].begin(), w.buffers[0].end(), c.in / 32768);
    // The output starts at 1.0 so that adding can be told from overwriting. 1.0 plus a few 1/32768
    // steps is exact in a float, which is why the checks can use equality.
    std::fill(w.buffers[3].begin(), w.buffers[3].end(), 1.0f);
    audio_fx_slot_run(&slot.s, true, w.frame);
    EXPECT_EQ(w.buffers[3][5], 1.0f + c.add / 32768) << c.volume << " x " << c.in;
    audio_fx_slot_run(&slot.s, false, w.frame);  // disabled: nothing
    EXPECT_EQ(w.buffers[3][5], 1.0f + c.add / 32768) << c.volume << " x " << c.in;
  }
}

TEST(FxSlot, RingSamplesAreTruncatedToThirtyTwoBitsOf32768ths) {
  struct Case { float x; i32 v; };
  const Case cases[] = {{0.1f, 3276},          {-0.1f, -3276},       {1.0f, 32768},
                        {NAN, 0},              {INFINITY, 0},        {-INFINITY, 0},
                        {1e6f, 2147483647},    {-1e6f, -2147483647 - 1}, {0.99999f, 32767}};
  for (const Case &c : cases) EXPECT_EQ(audio_fx_quantise(c.x), c.v) << c.x;
}

// Channel c reads buffer c and writes buffer c + 4, so a world needs channels + 4 buffers for the
// auxiliary effect. The capture tests use the same record with a return address of 0. The index
// arrays have 24 entries, whatever the channel count says.
AudrenAuxParam aux_record(u32 channels, u32 capacity, u64 send, u64 ret) {
  AudrenAuxParam p{};
  for (u8 c = 0; c < 24; c++) {
    p.input[c] = c;
    p.output[c] = u8(c + 4);
  }
  p.channels = channels;
  p.capacity = capacity;
  p.send_info = send;
  p.return_info = ret;
  return p;
}

TEST(FxSlot, AuxiliarySendsQuantisedSamplesAndReturnsTheGamesRing) {
  // Eight buffers of four samples: channels 0 and 1 come in on buffers 0 and 1 and return on 4 and
  // 5.
  FxWorld w(8, 4);
  u64 send = w.ring_block(64), ret = w.ring_block(64);
  // Channels lie in the ring one after another, a frame's length each: from position 10, channel 0
  // takes 10 to 13 and channel 1 takes 14 to 17.
  w.set_word(send, 68, 10);  // write position
  w.set_word(ret, 64, 60);   // read position: channel 1's return wraps
  // A ramp makes each returned value name the ring place it was read from.
  for (u32 i = 0; i < 64; i++) w.set_sample(ret, i, i32(i) * 100);
  Slot slot;
  slot.set(AUDIO_FX_AUX, aux_record(2, 64, send, ret));
  for (u32 k = 0; k < 4; k++) {
    w.buffers[0][k] = 0.1f * float(k + 1);
    w.buffers[1][k] = -0.1f;
  }
  audio_fx_slot_run(&slot.s, true, w.frame);
  for (u32 k = 0; k < 4; k++) {
    const i32 v = audio_fx_quantise(0.1f * float(k + 1));
    EXPECT_EQ(w.sample(send, 10 + k), v) << k;
    EXPECT_EQ(w.sample(send, 14 + k), -3276) << k;
    EXPECT_EQ(w.buffers[0][k], float(v) / 32768) << k;  // the mix keeps what was sent
    // Channel 0 reads places 60 to 63. Channel 1 would start at 64, which in a ring of 64 is place
    // 0, hence k x 100 in the next check.
    EXPECT_EQ(w.buffers[4][k], float((60 + k) * 100) / 32768) << k;
    EXPECT_EQ(w.buffers[5][k], float(k * 100) / 32768) << k;
  }
  // Both positions advance by 2 channels x 4 samples: 10 + 8 = 18, and 60 + 8 = 68, which wraps to
  // 4.
  EXPECT_EQ(w.word(send, 68), 18u);
  EXPECT_EQ(w.word(ret, 64), 4u);
}

// A channel whose block would start beyond the ring is not sent (nor returned: silence), and
// the positions stay when the last channel's does not fit.
TEST(FxSlot, AuxiliaryChannelsBeyondTheRingAreLeftOut) {
  FxWorld w(8, 4);
  u64 send = w.ring_block(16), ret = w.ring_block(16);
  // With 16 places and position 14, channel 0 starts inside the ring and wraps over 14, 15, 0, 1,
  // while channel 1 would start at 18. The start is compared with the capacity before it is
  // wrapped, otherwise channel 1 would land on place 2.
  w.set_word(send, 68, 14);
  w.set_word(ret, 64, 14);
  for (u32 i = 0; i < 16; i++) w.set_sample(ret, i, 1000);
  Slot slot;
  slot.set(AUDIO_FX_AUX, aux_record(2, 16, send, ret));
  std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.5f);
  std::fill(w.buffers[1].begin(), w.buffers[1].end(), 0.25f);
  // A value from before the frame shows that a channel left out is overwritten with silence and
  // does not keep its old contents.
  std::fill(w.buffers[5].begin(), w.buffers[5].end(), 9.0f);
  audio_fx_slot_run(&slot.s, true, w.frame);
  EXPECT_EQ(w.sample(send, 14), 16384);
  EXPECT_EQ(w.sample(send, 1), 16384);  // channel 0 wrapped
  EXPECT_EQ(w.sample(send, 2), 0);      // channel 1 (14 + 4 > 16) never written
  EXPECT_EQ(w.buffers[4][0], 1000.0f / 32768);
  EXPECT_EQ(w.buffers[5][0], 0.0f);
  EXPECT_EQ(w.word(send, 68), 14u);
  EXPECT_EQ(w.word(ret, 64), 14u);
}

// The bypass copy is not quantised: 0.3 comes out bit for bit, though 0.3 x 32768 = 9830.4 would
// lose its fraction on the way through a ring. The words at 64, 68 and 76 are cleared in both
// blocks, and the send block's word at 72 has to survive.
TEST(FxSlot, AuxiliaryDisabledCopiesAndClearsThePositions) {
  FxWorld w(8, 4);
  u64 send = w.ring_block(16), ret = w.ring_block(16);
  for (u32 at : {64u, 68u, 72u, 76u}) {
    w.set_word(send, at, 3);
    w.set_word(ret, at, 3);
  }
  Slot slot;
  slot.set(AUDIO_FX_AUX, aux_record(1, 16, send, ret), false);
  std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.3f);
  audio_fx_slot_run(&slot.s, false, w.frame);
  EXPECT_EQ(w.buffers[4][3], 0.3f);
  for (u32 at : {64u, 68u, 76u}) {
    EXPECT_EQ(w.word(send, at), 0u) << at;
    EXPECT_EQ(w.word(ret, at), 0u) << at;
  }
  EXPECT_EQ(w.word(send, 72), 3u);
}

// A frame here is 2 channels x 4 samples = 8. Word 76 rises by 8 up to the limit in word 12 less
// 1. Word 72 rises by 8, up to the limit in word 8 less 1, when word 76 was already at least a
// ring's capacity past its limit: 1064 - 1000 = 64 is just enough, so 5 becomes 13.
TEST(FxSlot, CaptureWritesTheRingAndCountsWithinItsLimits) {
  struct Case { u32 count_b, limit_b, count_a, limit_a; u32 want_a, want_b; };
  const Case cases[] = {
      {0, 1000, 5, 1000, 5, 8},             // counter 76 - limit 12 below capacity: 72 stays
      {1064, 1000, 5, 1000, 13, 999},       // at least capacity: 72 rises; 76 saturates
      {2000, 10, 995, 1000, 999, 9},        // both saturate at their limit - 1
  };
  for (const Case &c : cases) {
    FxWorld w(4, 4);
    u64 block = w.ring_block(64);
    // Channel 0 fills places 60 to 63 and channel 1 wraps to 0 to 3, which leaves the write
    // position at 68 - 64 = 4.
    w.set_word(block, 68, 60);
    w.set_word(block, 76, c.count_b);
    w.set_word(block, 12, c.limit_b);
    w.set_word(block, 72, c.count_a);
    w.set_word(block, 8, c.limit_a);
    Slot slot;
    slot.set(AUDIO_FX_CAPTURE, aux_record(2, 64, block, 0));
    std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.1f);
    std::fill(w.buffers[1].begin(), w.buffers[1].end(), -0.5f);
    audio_fx_slot_run(&slot.s, true, w.frame);
    EXPECT_EQ(w.sample(block, 60), 3276);
    EXPECT_EQ(w.sample(block, 63), 3276);
    EXPECT_EQ(w.sample(block, 0), -16384);  // channel 1 wrapped
    EXPECT_EQ(w.sample(block, 3), -16384);
    // As with the auxiliary send, the mix buffer is left holding the quantised value and not the
    // original 0.1.
    EXPECT_EQ(w.buffers[0][0], 3276.0f / 32768);
    EXPECT_EQ(w.word(block, 68), 4u);
    EXPECT_EQ(w.word(block, 72), c.want_a) << c.count_b;
    EXPECT_EQ(w.word(block, 76), c.want_b) << c.count_b;
  }
}

// V1 coefficients are 16384ths: {16384, 0, 0} over {0, 0} is the identity.
TEST(FxSlot, BiquadIdentityAtRevision14) {
  // The revision goes to the world and to the update alike, because it decides how the record's
  // bytes are read.
  FxWorld w(4, 16, 14);
  AudrenBiquadEffectV1 p{};
  p.input[0] = 0;
  p.output[0] = 2;
  p.numerator[0] = 16384;
  p.channels = 1;
  Slot slot;
  slot.set(AUDIO_FX_BIQUAD, p, true, true, 14);
  for (u32 k = 0; k < 16; k++) w.buffers[0][k] = std::sin(float(k));
  audio_fx_slot_run(&slot.s, true, w.frame);
  // Equality is exact: the gain is 16384 / 16384 = 1 and the other terms are zero, so no rounding
  // enters.
  for (u32 k = 0; k < 16; k++) EXPECT_EQ(w.buffers[2][k], w.buffers[0][k]) << k;
}

// y[n] = x[n] + 0.5 x[n-1] + 0.5 y[n-1] - 0.25 y[n-2] against the same recursion written out.
TEST(FxSlot, BiquadFollowsItsDifferenceEquationAcrossFrames) {
  FxWorld w(4, 8, 15);
  AudrenBiquadEffectV2 p{};
  // Input and output are the same buffer, so the filter has to read each sample before it writes
  // over it.
  p.input[0] = 1;
  p.output[0] = 1;
  p.numerator[0] = 1;
  p.numerator[1] = 0.5f;
  // The feedback coefficients are added, not subtracted: 0.5 here is +0.5 y[n-1] in the recursion
  // below.
  p.denominator[0] = 0.5f;
  p.denominator[1] = -0.25f;
  p.channels = 1;
  Slot slot;
  slot.set(AUDIO_FX_BIQUAD, p);
  // Three frames of 8 samples: the filter's memory has to carry over samples 8 and 16, or the
  // response would break off there.
  auto got = fx_response(w, 1, 1, 3, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
  double y1 = 0, y2 = 0, x1 = 0;
  for (size_t n = 0; n < got.size(); n++) {
    double x = n == 0 ? 1 : 0;
    double y = x + 0.5 * x1 + 0.5 * y1 - 0.25 * y2;
    ASSERT_NEAR(got[n], y, 1e-6) << n;
    // y2 has to take the old y1 before y1 is replaced.
    y2 = y1, y1 = y, x1 = x;
  }
  // Status 0 at the next update starts the filter again.
  p.status = 0;
  slot.set(AUDIO_FX_BIQUAD, p, true, false);
  EXPECT_EQ(slot.s.biquad_z[0][0], 0.0f);
}

// Status 0 always starts the filter's state again; status 1 does so only below revision 6.
TEST(FxSlot, BiquadStateIsClearedByStatusAndRevision) {
  struct Case { int revision; u8 status; bool cleared; };
  const Case cases[] = {{5, 0, true}, {5, 1, true}, {5, 2, false},
                        {6, 0, true}, {6, 1, false}, {15, 1, false}};
  for (const Case &c : cases) {
    FxWorld w(2, 4, c.revision);
    std::vector<u8> wire;
    // Records below revision 15 use the V1 layout and the others V2. 8192 / 16384 = 0.5, so both
    // branches describe the same filter, y[n] = 0.5 x[n-1].
    if (c.revision < 15) {
      AudrenBiquadEffectV1 p{};
      p.output[0] = 1;
      p.numerator[1] = 8192;
      p.channels = 1;
      p.status = c.status;
      wire = fx_wire(p);
    } else {
      AudrenBiquadEffectV2 p{};
      p.output[0] = 1;
      p.numerator[1] = 0.5f;
      p.channels = 1;
      p.status = c.status;
      wire = fx_wire(p);
    }
    EffectState s;
    audio_fx_slot_update(&s, AUDIO_FX_BIQUAD, true, true, wire.data(), c.revision);
    w.buffers[0][3] = 1;  // leaves 0.5 in z1 for the next frame
    audio_fx_slot_run(&s, true, w.frame);
    ASSERT_EQ(s.biquad_z[0][0], 0.5f);
    // The same record again, now with is_new = false: a new effect would start from cleared state
    // anyway and hide what status and revision do.
    audio_fx_slot_update(&s, AUDIO_FX_BIQUAD, false, true, wire.data(), c.revision);
    EXPECT_EQ(s.biquad_z[0][0], c.cleared ? 0.0f : 0.5f)
        << "revision " << c.revision << " status " << int(c.status);
    audio_fx_slot_free(&s);
  }
}

// Channel c reads buffer c and writes c + 6, so the limiter tests that run a frame use worlds of
// 12 buffers. Both delays count samples; delay_min is the delay heard and delay_max the upper
// bound it has to respect. Attack and release at 1 let the gain follow at once.
AudrenLimiterParam limiter_record(u16 channels, i32 delay_min, i32 delay_max) {
  AudrenLimiterParam p{};
  for (u8 c = 0; c < 6; c++) {
    p.input[c] = c;
    p.output[c] = u8(c + 6);
  }
  p.channels = p.channel_max = channels;
  p.attack = 1;
  p.release = 1;
  p.threshold = 0.5f;
  p.input_gain = 1;
  p.output_gain = 1;
  p.delay_min = delay_min;
  p.delay_max = delay_max;
  p.statistics_enabled = 1;
  return p;
}

TEST(FxSlot, LimiterDelaysQuietSignalsUnchanged) {
  for (i32 delay : {1, 3, 7}) {
    FxWorld w(12, 16);
    Slot slot;
    slot.set(AUDIO_FX_LIMITER, limiter_record(2, delay, 8));
    // Buffers 1 and 7 are channel 1, so the second channel's line is the one measured. The impulse
    // of 1 is above the threshold of 0.5, yet it is expected at full height, delay samples later;
    // the product of the two factors differs from 1 by about 1e-9, far below the tolerance.
    auto got = fx_response(w, 1, 7, 2, [&] { audio_fx_slot_run(&slot.s, true, w.frame); });
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_NEAR(got[i], i == size_t(delay) ? 1.0000305f * 0.9999695f : 0.0f, 1e-7)
          << "delay " << delay << " sample " << i;
  }
}

// A steady 2.0 with threshold 0.5 and instant attack comes out at the threshold once the
// delay has passed; the statistics hold the peak and the lowest gain.
TEST(FxSlot, LimiterHoldsLoudSignalsAtTheThreshold) {
  FxWorld w(12, 16);
  Slot slot;
  slot.set(AUDIO_FX_LIMITER, limiter_record(1, 4, 8));
  std::fill(w.buffers[0].begin(), w.buffers[0].end(), 2.0f);
  audio_fx_slot_run(&slot.s, true, w.frame);
  // The first 4 samples come from a line that is still filling, so the check starts at 4. From
  // there 2.0 x 0.25 = 0.5.
  for (u32 k = 4; k < 16; k++) EXPECT_NEAR(w.buffers[6][k], 0.5f, 1e-4) << k;
  // The result is 12 floats, 48 bytes: six peaks by channel, then six lowest gains by channel.
  float stats[12];
  audio_fx_slot_result(&slot.s, stats, 48);
  EXPECT_NEAR(stats[0], 2.0f, 1e-4);  // peak
  EXPECT_NEAR(stats[6], 0.25f, 1e-4);  // lowest gain
  EXPECT_EQ(stats[7], 1.0f);           // an unused channel
  // statistics_reset at the next update clears them; the lines stay.
  auto p = limiter_record(1, 4, 8);
  p.status = 1;
  p.statistics_reset = 1;
  // An unchanged pointer shows that the update kept the allocation, and with it the samples in
  // flight.
  float *lines = slot.s.delay;
  slot.set(AUDIO_FX_LIMITER, p, true, false);
  EXPECT_EQ(slot.s.delay, lines);
  audio_fx_slot_result(&slot.s, stats, 48);
  EXPECT_EQ(stats[0], 0.0f);
  // A cleared lowest gain is 1, no reduction, since a minimum that began at 0 could not fall any
  // further.
  EXPECT_EQ(stats[6], 1.0f);
}

// Outside the limiter, the records hold little more than the channel maps and the count. The 3D
// reverb's even has a sample rate of 0, which could not make a reverb, so bypass must not build or
// need any effect state.
TEST(FxSlot, DisabledEffectsCopyTheirInputs) {
  struct Case { u32 type; std::vector<u8> wire; };
  AudrenBiquadEffectV2 bq{};
  bq.channels = 2;
  for (u8 c = 0; c < 6; c++) bq.input[c] = c, bq.output[c] = u8(c + 6);
  AudrenDelayParam dl{};
  dl.channels = 2;
  for (u8 c = 0; c < 6; c++) dl.input[c] = c, dl.output[c] = u8(c + 6);
  Reverb3dParam r3{};
  r3.channels = 2;
  for (u8 c = 0; c < 6; c++) r3.input[c] = c, r3.output[c] = u8(c + 6);
  // The delay record also stands in for the reverb and the compressor, which works as long as the
  // three keep inputs, outputs and channel count at the same offsets.
  const Case cases[] = {{AUDIO_FX_BIQUAD, fx_wire(bq)},
                        {AUDIO_FX_DELAY, fx_wire(dl)},
                        {AUDIO_FX_REVERB, fx_wire(dl)},
                        {AUDIO_FX_COMPRESSOR, fx_wire(dl)},
                        {AUDIO_FX_REVERB3D, fx_wire(r3)},
                        {AUDIO_FX_LIMITER, fx_wire(limiter_record(2, 1, 1))}};
  for (const Case &c : cases) {
    FxWorld w(12, 4);
    EffectState s;
    audio_fx_slot_update(&s, c.type, true, false, c.wire.data(), 15);
    std::fill(w.buffers[0].begin(), w.buffers[0].end(), 0.25f);
    std::fill(w.buffers[1].begin(), w.buffers[1].end(), -0.5f);
    audio_fx_slot_run(&s, false, w.frame);
    EXPECT_EQ(w.buffers[6][3], 0.25f) << c.type;
    EXPECT_EQ(w.buffers[7][3], -0.5f) << c.type;
    // Channel 2 is mapped to buffer 8 but lies beyond the count of 2, so its output stays
    // untouched.
    EXPECT_EQ(w.buffers[8][3], 0.0f) << c.type;
    audio_fx_slot_free(&s);
  }
}

// Both channels read buffer 0 and write buffers 0 and 1, so a world of two buffers is enough.
Reverb3dParam room() {
  Reverb3dParam p{};
  p.output[1] = 1;
  p.channels = p.channel_max = 2;
  p.sample_rate = 48000;
  p.hf_reference = 5000;
  p.decay_time = 1;
  p.hf_decay_ratio = 0.5f;
  p.density = 50;
  p.dry_gain = 1;
  return p;
}

// The reverb is made at its first enabled frame, takes a changed record at the next, and is
// remade when the sample rate changes.
TEST(FxSlot, ThreeDReverbIsMadeWhenRunAndRemadeForANewRate) {
  FxWorld w(2, 8);
  Slot slot;
  auto p = room();
  slot.set(AUDIO_FX_REVERB3D, p);
  // The update just stores the record; the lines are allocated by the run.
  EXPECT_EQ(slot.s.reverb, nullptr);
  audio_fx_slot_run(&slot.s, true, w.frame);
  ASSERT_NE(slot.s.reverb, nullptr);
  EXPECT_EQ(slot.s.pending, 0);
  // Status differs from the stored record, yet this does not count as a change: otherwise a game
  // that sets it would restart the filters at each update.
  p.status = 2;
  slot.set(AUDIO_FX_REVERB3D, p, true, false);
  EXPECT_EQ(slot.s.pending, 0);  // nothing changed
  p.dry_gain = 0.5f;
  slot.set(AUDIO_FX_REVERB3D, p, true, false);
  EXPECT_EQ(slot.s.pending, 1);
  audio_fx_slot_run(&slot.s, true, w.frame);
  EXPECT_EQ(slot.s.reverb->p.dry_gain, 0.5f);
  p.sample_rate = 32000;
  slot.set(AUDIO_FX_REVERB3D, p, true, false);
  // A reverb's lines keep the size of the rate they were made for, so a new rate drops it at the
  // update and the next enabled run makes another.
  EXPECT_EQ(slot.s.reverb, nullptr);
  audio_fx_slot_run(&slot.s, true, w.frame);
  ASSERT_NE(slot.s.reverb, nullptr);
  // The first line holds 400 ms, at 32 samples a millisecond: 12800.
  EXPECT_EQ(slot.s.reverb->pre.cap, 32u * 400);
}

// The once-only rule covers unknown types together, not one message per type: after type 12 is
// reported, type 40 stays silent. The child run lets the test read the whole output, and exit code
// 0 shows that an unknown type does not end the run.
TEST(FxSlot, AnUnknownTypeIsLoggedOncePerRun) {
  ChildResult r = run_in_child([] {
    FxWorld w(2, 8);
    EffectState s;
    u8 wire[AUDIO_FX_WIRE] = {};
    audio_fx_slot_update(&s, 12, true, true, wire, 15);
    for (int i = 0; i < 3; i++) audio_fx_slot_run(&s, true, w.frame);
    audio_fx_slot_update(&s, 40, true, true, wire, 15);
    audio_fx_slot_run(&s, true, w.frame);
  });
  EXPECT_EQ(r.exit_code, 0);
  size_t first = r.output.find("audio: effect type 12 not implemented");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("audio: effect type 12", first + 1), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("type 40"), std::string::npos) << r.output;
}

// Every fault of a record or a frame at the slot level, in a child run each.
TEST(FxSlot, FaultsEndTheRunWithTheirMessage) {
  // Some faults are raised by the update and others by the run; cases that ignore their world are
  // those where the update alone has to fail.
  struct Case { const char *text; std::function<void(FxWorld &, EffectState &)> run; };
  auto upd = [](EffectState &s, u32 type, auto p, bool enabled = true, int revision = 15) {
    auto w = fx_wire(p);
    audio_fx_slot_update(&s, type, true, enabled, w.data(), revision);
  };
  const std::vector<Case> cases = {
      {"buffer-mix effect count", [&](FxWorld &w, EffectState &s) {
         AudrenBufferMixParam p{};
         p.count = 25;
         upd(s, AUDIO_FX_BUFFER_MIX, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"buffer-mix effect index", [&](FxWorld &w, EffectState &s) {
         AudrenBufferMixParam p{};
         p.count = 2;
         // The world has buffers 0 to 11, so 12 is the first index out of range. Entry 1 is bad
         // while entry 0 is good, so each counted entry has to be checked.
         p.output[1] = 12;
         upd(s, AUDIO_FX_BUFFER_MIX, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"auxiliary effect dimensions", [&](FxWorld &w, EffectState &s) {
         // The ring addresses of 1 are placeholders: the dimensions have to be refused before
         // guest memory is touched.
         upd(s, AUDIO_FX_AUX, aux_record(25, 16, 1, 1));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"auxiliary effect dimensions", [&](FxWorld &w, EffectState &s) {
         upd(s, AUDIO_FX_AUX, aux_record(1, 0x1000001, 1, 1));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"auxiliary effect mix buffer", [&](FxWorld &w, EffectState &s) {
         auto p = aux_record(2, 16, w.ring_block(16), w.ring_block(16));
         p.output[1] = 200;
         upd(s, AUDIO_FX_AUX, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"test guest: bad block", [&](FxWorld &w, EffectState &s) {
         // The block is made for 15 samples while the record claims 16. The message comes from the
         // test's guest memory, not from the slot.
         upd(s, AUDIO_FX_AUX, aux_record(1, 16, w.ring_block(15), 0x40));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"capture effect dimensions", [&](FxWorld &w, EffectState &s) {
         upd(s, AUDIO_FX_CAPTURE, aux_record(25, 16, 1, 0));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"capture effect input buffer", [&](FxWorld &w, EffectState &s) {
         auto p = aux_record(1, 16, w.ring_block(16), 0);
         p.input[0] = 12;
         upd(s, AUDIO_FX_CAPTURE, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"biquad effect channel count", [&](FxWorld &, EffectState &s) {
         AudrenBiquadEffectV2 p{};
         p.channels = 7;
         upd(s, AUDIO_FX_BIQUAD, p);
       }},
      {"biquad effect coefficients", [&](FxWorld &, EffectState &s) {
         AudrenBiquadEffectV2 p{};
         p.channels = 1;
         p.denominator[1] = NAN;
         upd(s, AUDIO_FX_BIQUAD, p);
       }},
      {"biquad effect coefficients", [&](FxWorld &, EffectState &s) {
         AudrenBiquadEffectV2 p{};
         p.channels = 1;
         p.numerator[2] = INFINITY;
         upd(s, AUDIO_FX_BIQUAD, p);
       }},
      {"audio DSP effect channels", [&](FxWorld &w, EffectState &s) {
         AudrenBiquadEffectV2 p{};
         p.channels = 0;
         // A disabled update takes the record without complaint, so the enabled run has to check
         // the count itself. The cases below use the same step to reach a run without its state.
         upd(s, AUDIO_FX_BIQUAD, p, false);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"audio DSP effect buffer index", [&](FxWorld &w, EffectState &s) {
         AudrenBiquadEffectV2 p{};
         p.channels = 1;
         p.output[0] = 12;
         upd(s, AUDIO_FX_BIQUAD, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"audio DSP effect channels", [&](FxWorld &w, EffectState &s) {
         AudrenDelayParam p{};
         upd(s, AUDIO_FX_DELAY, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"audio DSP effect state missing", [&](FxWorld &w, EffectState &s) {
         AudrenCompressorParam p{};
         p.channels = 1;
         upd(s, AUDIO_FX_COMPRESSOR, p, false);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"audio DSP effect buffer index", [&](FxWorld &w, EffectState &s) {
         AudrenCompressorParam p{};
         p.channels = 1;
         p.input[0] = 99;
         upd(s, AUDIO_FX_COMPRESSOR, p, false);
         // Bypass still copies buffers, so a bad index is a fault even when the effect is
         // disabled.
         audio_fx_slot_run(&s, false, w.frame);
       }},
      {"limiter delay dimensions", [&](FxWorld &, EffectState &s) {
         upd(s, AUDIO_FX_LIMITER, limiter_record(7, 1, 8));
       }},
      {"limiter delay dimensions", [&](FxWorld &, EffectState &s) {
         upd(s, AUDIO_FX_LIMITER, limiter_record(2, 1, 192001));
       }},
      {"limiter channel count", [&](FxWorld &w, EffectState &s) {
         // The same 7 channels as above, but a disabled update makes no lines and lets them pass;
         // the run then refuses them with its own message.
         upd(s, AUDIO_FX_LIMITER, limiter_record(7, 1, 8), false);
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"limiter parameters", [&](FxWorld &w, EffectState &s) {
         // A delay of 9 is longer than the maximum of 8; the next case tries 0, below the smallest
         // delay of 1.
         upd(s, AUDIO_FX_LIMITER, limiter_record(1, 9, 8));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"limiter parameters", [&](FxWorld &w, EffectState &s) {
         upd(s, AUDIO_FX_LIMITER, limiter_record(1, 0, 8));
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"limiter parameters", [&](FxWorld &w, EffectState &s) {
         upd(s, AUDIO_FX_LIMITER, limiter_record(1, 1, 8), false);  // no lines
         audio_fx_slot_run(&s, true, w.frame);
       }},
      {"limiter mix buffer", [&](FxWorld &w, EffectState &s) {
         auto p = limiter_record(2, 1, 8);
         p.input[1] = 12;
         upd(s, AUDIO_FX_LIMITER, p);
         audio_fx_slot_run(&s, true, w.frame);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    expect_fatal([&] {
      // World and state are built inside the child run, so no case sees what another left behind.
      FxWorld w(12, 8);
      EffectState s;
      c.run(w, s);
    }, c.text);
  }
}

// Values that would leave NaN in the limiter's detector or gain for the rest of the run.
TEST(FxSlot, LimiterRefusesGainsAndThresholdsItsRecursionCannotCarry) {
  struct Case { const char *what; void (*change)(AudrenLimiterParam &); };
  // Attack 1.5 and threshold -0.5 are finite, so a test for NaN and infinity alone would let them
  // through.
  const Case cases[] = {
      {"attack 1.5", [](AudrenLimiterParam &p) { p.attack = 1.5f; }},
      {"release NaN", [](AudrenLimiterParam &p) { p.release = NAN; }},
      {"threshold NaN", [](AudrenLimiterParam &p) { p.threshold = NAN; }},
      {"threshold inf", [](AudrenLimiterParam &p) { p.threshold = INFINITY; }},
      {"threshold -0.5", [](AudrenLimiterParam &p) { p.threshold = -0.5f; }},
      {"input gain inf", [](AudrenLimiterParam &p) { p.input_gain = INFINITY; }},
      {"input gain NaN", [](AudrenLimiterParam &p) { p.input_gain = NAN; }},
      {"output gain NaN", [](AudrenLimiterParam &p) { p.output_gain = NAN; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_fatal([&] {
      FxWorld w(12, 8);
      EffectState s;
      // Each case spoils one field of a record that is otherwise accepted, so the fault can come
      // from nothing else.
      auto p = limiter_record(1, 1, 8);
      c.change(p);
      auto wire = fx_wire(p);
      audio_fx_slot_update(&s, AUDIO_FX_LIMITER, true, true, wire.data(), 15);
      audio_fx_slot_run(&s, true, w.frame);
    }, "limiter parameters");
  }
}

}  // namespace
