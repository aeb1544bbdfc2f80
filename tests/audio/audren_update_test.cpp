// The update request: section checks, what the renderer stores, and the response.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

// Copies the bytes because a field in the response need not be aligned for a u32.
u32 word(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// The tests call audren_update on their own thread and then look into the renderer directly.
// open() keeps a single pointer for TearDown to free, so a test opens one renderer at most.
class AudrenUpdate : public ::testing::Test {
 protected:
  void SetUp() override { low_reset(); }
  void TearDown() override {
    if (r) bare_free(r);
  }
  AudioRenderer *open(const AudrenParameter &p) {
    r = bare_renderer(p);
    return r;
  }
  AudioRenderer *r = nullptr;
};

TEST_F(AudrenUpdate, ResponseSizeForFourVoicesTwoEffectsOneSinkAtRevision10) {
  open(test_params());
  // The revision is the character's distance from '0' in ASCII: ':' is 10, and '?' further down is
  // 15.
  UpdateBuilder b(r->param, rev_word(':'));
  u8 *out = send_update(r, b);
  // The 64-byte header plus the seven sizes checked below: 64 + 176 + 288 + 64 + 288 + 32 + 16 +
  // 16 = 944.
  EXPECT_EQ(word(out + 60), 944u);
  EXPECT_EQ(audren_response_size(10, 4, 2, 1), 944u);
  // The header's sizes: pools, voices, effects, sinks, performance and render info.
  EXPECT_EQ(word(out + 4), 176u);
  EXPECT_EQ(word(out + 8), 18u * 16);
  EXPECT_EQ(word(out + 12), 4u * 16);
  EXPECT_EQ(word(out + 20), 2u * 144);
  EXPECT_EQ(word(out + 28), 32u);
  EXPECT_EQ(word(out + 32), 16u);
  EXPECT_EQ(word(out + 40), 16u);
}

struct RevCase {
  char c;
  u32 effect_out;  // bytes per effect output record
  u32 voice_in;    // bytes per voice record
  u32 out_rev;     // the response's revision word
};

// Adds the table parameter to the existing fixture, so these cases keep its setup and its freeing
// of the renderer.
class AudrenRevisions : public AudrenUpdate, public ::testing::WithParamInterface<RevCase> {};

TEST_P(AudrenRevisions, RecordSizesFollowTheFourthByte) {
  const RevCase &k = GetParam();
  AudrenParameter p = test_params();
  p.revision = rev_word(k.c);
  open(p);
  UpdateBuilder b(p, rev_word(k.c));
  std::vector<u8> in = b.bytes();
  EXPECT_EQ(word(in.data() + 12), 4 * k.voice_in);
  // Placed and sent by hand instead of through send_update, because the test also inspects the
  // input bytes: the word at offset 12 is the size of the voice section.
  SentUpdate s = place_update(in, 0x10000);
  audren_update(r, s.out, s.perf, s.in);
  EXPECT_EQ(word(s.response), k.out_rev);
  EXPECT_EQ(word(s.response + 20), 2 * k.effect_out);
}

// The words are little-endian text: 0x38564552 is "REV8". Revision 0 is answered as "REV1", and
// the others get their own word back. Effect output grows from 16 to 144 bytes at revision 9, and
// voice input from 368 to 392 at revision 15; '>' (14) is the last with the short voice record.
INSTANTIATE_TEST_SUITE_P(Table, AudrenRevisions,
                         ::testing::Values(RevCase{'0', 16, 368, 0x31564552}, RevCase{'8', 16, 368, 0x38564552},
                                           RevCase{'9', 144, 368, 0x39564552}, RevCase{'>', 144, 368, 0x3E564552},
                                           RevCase{'?', 144, 392, 0x3F564552}));

TEST_F(AudrenUpdate, TheSdkRevisionWordIsReadByItsFourthByteOnly) {
  AudrenParameter p = test_params();
  p.revision = 0x3F764552;  // "REv?"
  open(p);
  UpdateBuilder b(p, 0x3F764552);
  u8 *out = send_update(r, b);
  // The third byte goes in as 0x76, a small v, and comes back as 0x56, a capital V: the answer is
  // built from the revision number and does not echo the request's word.
  EXPECT_EQ(word(out), 0x3F564552u) << "answered as revision 15";
  EXPECT_EQ(word(out + 60), audren_response_size(15, 4, 2, 1));
}

TEST_F(AudrenUpdate, PoolStatesAreAnsweredAndStored) {
  open(test_params());
  UpdateBuilder b(r->param, rev_word(':'));
  // State 4 is answered as 5 and state 2 as 3; 1, 0 and 6 come back as they were sent.
  const u32 in[] = {4, 2, 1, 0, 6};
  const u32 want[] = {5, 3, 1, 0, 6};
  for (int i = 0; i < 5; i++) b.pools[i].state = in[i];
  u8 *out = send_update(r, b);
  for (int i = 0; i < 5; i++) {
    // The pool records follow the 64-byte header directly, 16 bytes each with the state first. The
    // stored state must match the answer, not the request.
    EXPECT_EQ(word(out + 64 + 16 * i), want[i]) << i;
    EXPECT_EQ(pool(r, i).state, want[i]) << i;
  }
}

TEST_F(AudrenUpdate, EffectStatusFollowsEnabled) {
  open(test_params());
  UpdateBuilder b(r->param, rev_word('8'));
  b.effects[0].enabled = 1;
  u8 *out = send_update(r, b);
  // Skips the header, 18 pool records and 4 voice records of 16 bytes each: 64 + 288 + 64 = 416.
  // At revision 8 an effect record is 16 bytes too, so eff[16] is the status of the second effect,
  // which is not enabled.
  const u8 *eff = out + 64 + 18 * 16 + 4 * 16;
  EXPECT_EQ(eff[0], 3);
  EXPECT_EQ(eff[16], 4);
}

TEST_F(AudrenUpdate, VoiceNotInUseResetsItsSlotAndSkipsTheIndexCheck) {
  open(test_params());
  {
    // The first update leaves a pending wave buffer in slot 3, so that the second has something to
    // reset. Its samples lie in real low memory because the update checks wave buffer addresses.
    UpdateBuilder b(r->param, rev_word(':'));
    b.voices[3].in_use = 1;
    b.voices[3].sample_rate = 48000;
    b.voices[3].wave_buffers[0] = {low_addr(low_alloc(64)), 64, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    send_update(r, b);
    EXPECT_EQ(sv(r, 3).pending[0], 1);
  }
  UpdateBuilder b(r->param, rev_word(':'));
  b.voices[3].in_use = 0;
  // 7 is outside the four wave buffers, and a voice in use would end the process for it, as the
  // WaveBufferIndex row below shows with 4.
  b.voices[3].wave_buffer_index = 7;
  send_update(r, b);
  EXPECT_EQ(sv(r, 3).pending[0], 0);
  EXPECT_EQ(sv(r, 3).valid[0], 0);
  EXPECT_EQ(sv(r, 3).state, SV_STOPPED);
}

TEST_F(AudrenUpdate, ASentWaveBufferIsNotTakenAgain) {
  open(test_params());
  UpdateBuilder b(r->param, rev_word(':'));
  b.voices[0].in_use = 1;
  b.voices[0].is_new = 1;
  // All four are marked as sent and then buffer 2 is unmarked, so it is the one the update may
  // queue.
  for (int k = 0; k < 4; k++) b.voices[0].wave_buffers[k].sent = 1;
  b.voices[0].wave_buffers[2].sent = 0;
  send_update(r, b);
  EXPECT_EQ(sv(r, 0).pending[0], 0);
  EXPECT_EQ(sv(r, 0).pending[2], 1);
}

TEST_F(AudrenUpdate, EmptySplitterSectionLeavesSplittersAlone) {
  AudrenParameter p = test_params();
  p.splitter_count = 2;
  p.splitter_destination_count = 2;
  open(p);
  // The test writes into the mixer directly, so it takes the lock that guards the renderer's
  // state.
  plat_mutex_lock(&r->lock);
  r->mixer->dest[1].used = 1;
  r->mixer->dest[1].dest = 0;
  plat_mutex_unlock(&r->lock);
  // The builder's splitter bytes are left empty, so the section has size 0; the update must skip
  // it and not read it as "no destinations in use".
  UpdateBuilder b(p, rev_word(':'));
  send_update(r, b);
  EXPECT_EQ(r->mixer->dest[1].used, 1);
}

TEST_F(AudrenUpdate, ChangedMixesWithCountZeroChangeNothing) {
  AudrenParameter p = test_params();
  p.submix_count = 2;
  open(p);
  UpdateBuilder full(p, rev_word(':'));
  full.mixes[2].in_use = 1;
  full.mixes[2].buffer_count = 2;
  send_update(r, full);
  UpdateBuilder b(p, rev_word(':'));
  // resize fills with zeros and only the magic is written, so the count word is 0: a list of
  // changed mixes with nothing in it. Mix 2 must keep what the full update gave it.
  b.mix_section.resize(32);
  const u32 magic = AUDREN_DIRTY_MIXES;
  memcpy(b.mix_section.data(), &magic, 4);
  send_update(r, b);
  EXPECT_EQ(mix(r, 2).in_use, 1);
  EXPECT_EQ(mix(r, 2).buffer_count, 2);
}

TEST_F(AudrenUpdate, FloatFiltersOfRevision15AreKeptBesideTheVoice) {
  AudrenParameter p = test_params();
  p.revision = rev_word('?');
  open(p);
  UpdateBuilder b(p, rev_word('?'));
  b.voices[1].in_use = 1;
  // The float record is 392 bytes against 368, because its two filters take 24 bytes each instead
  // of 12. The mix id lies after them, so it shows whether the rest of the record was moved back
  // by the right amount.
  b.voices[1].mix_id = 5;
  // Two filters belong to each voice, so index 2 is the first filter of voice 1.
  b.float_filters[2] = {1, {}, {0.5f, 0.25f, 0.125f}, {-0.5f, 0.25f}};
  send_update(r, b);
  const ServerVoice &v = sv(r, 1);
  EXPECT_EQ(v.use_float_biquads, 1);
  EXPECT_EQ(v.in.biquads[0].enable, 1);
  EXPECT_EQ(v.in.biquads[0].numerator[0], 0) << "the 16-bit filter carries only the enable byte";
  EXPECT_EQ(v.float_biquads[0].numerator[1], 0.25f);
  EXPECT_EQ(v.in.mix_id, 5) << "the record's tail lands where the 16-bit record has it";
}

TEST_F(AudrenUpdate, RenderInfoReportsElapsedFrames) {
  open(test_params());
  plat_mutex_lock(&r->lock);
  r->elapsed_frames = 1234;
  plat_mutex_unlock(&r->lock);
  UpdateBuilder b(r->param, rev_word(':'));
  u8 *out = send_update(r, b);
  u64 frames;
  // Render info is the last 16 bytes of the 944-byte response and begins with the frame count as
  // 64 bits.
  memcpy(&frames, out + 944 - 16, 8);
  EXPECT_EQ(frames, 1234u);
}

// ---- requests that end the process

struct FatalUpdate {
  const char *name;
  void (*shape)(UpdateBuilder &b, AudrenParameter &p);
  const char *message;  // the whole fatal line
};

class AudrenUpdateFatal : public ::testing::TestWithParam<FatalUpdate> {};

TEST_P(AudrenUpdateFatal, EndsWithItsMessage) {
  const FatalUpdate &k = GetParam();
  ChildResult res = run_in_child([&] {
    low_reset();
    AudrenParameter p = test_params();
    // The builder is made from the unshaped parameters, and shape then edits both. The renderer is
    // opened after that, so it sees the edited counts, and rows that change the revision set it on
    // both sides to keep them in step.
    UpdateBuilder b(p, rev_word(':'));
    k.shape(b, p);
    AudioRenderer *r = bare_renderer(p);
    send_update(r, b);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  // The newline after the message pins its end, so a longer message that begins the same way does
  // not match.
  EXPECT_NE(res.output.find(std::string("FATAL: ") + k.message + "\n"), std::string::npos) << res.output;
}

// Queues 16 samples on voice 0, so the range is checked on the way in. One row uses ~0ull - 8 with
// 64 bytes, where the end wraps round to 0x37 and a plain comparison of the end would let it
// through.
void wave_at(UpdateBuilder &b, u64 addr, u64 size) {
  b.voices[0].in_use = 1;
  b.voices[0].wave_buffers[0] = {addr, size, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Builds a section from a 32-byte header (magic, info count, destination count, then zeros), the
// words of rest, and pad zero bytes. Five words and a pad of 4 give 32 + 20 + 4 = 56 bytes. The
// counts are not checked against rest, which lets the rows below lie about them.
std::vector<u8> splitter(u32 magic, u32 ninfo, u32 ndest, std::vector<u32> rest, size_t pad = 0) {
  std::vector<u8> s(32);
  memcpy(s.data(), &magic, 4);
  memcpy(s.data() + 4, &ninfo, 4);
  memcpy(s.data() + 8, &ndest, 4);
  for (u32 w : rest) s.insert(s.end(), reinterpret_cast<u8 *>(&w), reinterpret_cast<u8 *>(&w) + 4);
  s.resize(s.size() + pad);
  return s;
}

const FatalUpdate kFatal[] = {
    {"OneByteShortOfTotal", [](UpdateBuilder &b, AudrenParameter &) {
       // The extra byte is present and total counts it, so the request passes the size check, but
       // no section claims the byte.
       b.extra = 1;
       b.tweak = [](AudrenHeader *h) { h->total += 1; };
     }, "audren: unconsumed update input"},
    {"OneByteBeyondTotal", [](UpdateBuilder &b, AudrenParameter &) {
       // total is lowered while the bytes stay, so the sections add up to one byte more than it
       // allows.
       b.render_info = 1;
       b.tweak = [](AudrenHeader *h) { h->total -= 1; };
     }, "audren: update input section size"},
    {"InputSmallerThanTotal", [](UpdateBuilder &b, AudrenParameter &) {
       b.tweak = [](AudrenHeader *h) { h->total += 64; };
     }, "audren: update total size"},
    {"BehaviorSize", [](UpdateBuilder &b, AudrenParameter &) {
       b.tweak = [](AudrenHeader *h) { h->behavior = 8; };
     }, "audren: behavior section size"},
    {"PoolSize", [](UpdateBuilder &b, AudrenParameter &) { b.pools.pop_back(); }, "audren: memory pool section size"},
    {"ChannelSizeNotARecordMultiple", [](UpdateBuilder &b, AudrenParameter &) {
       b.tweak = [](AudrenHeader *h) { h->voice_resources = 100; };
     }, "audren: voice channel section size"},
    {"TooManyChannels", [](UpdateBuilder &b, AudrenParameter &) { b.channels.resize(25); },
     "audren: voice channel section size"},
    {"VoiceSize", [](UpdateBuilder &b, AudrenParameter &) {
       b.tweak = [](AudrenHeader *h) { h->voices -= 1; };
     }, "audren: voice section size"},
    {"EffectSize", [](UpdateBuilder &b, AudrenParameter &) { b.effects.pop_back(); }, "audren: effect section size"},
    {"SinkSize", [](UpdateBuilder &b, AudrenParameter &) { b.sinks.push_back({}); }, "audren: sink section size"},
    {"ChannelId", [](UpdateBuilder &b, AudrenParameter &) {
       // The renderer has 24 voice channels, which is why 25 records are too many in the row
       // above. The section size is right here, and id 24 is the first past the end.
       b.channels.resize(1);
       b.channels[0].id = 24;
     }, "audren: channel resource id"},
    {"VoiceId", [](UpdateBuilder &b, AudrenParameter &) { b.voices[2].id = 4; }, "audren: voice id out of range"},
    {"WaveBufferIndex", [](UpdateBuilder &b, AudrenParameter &) {
       // The voice must be in use, because the index is not checked otherwise.
       b.voices[0].in_use = 1;
       b.voices[0].wave_buffer_index = 4;
     }, "audren: wave buffer index"},
    {"FloatNumerator", [](UpdateBuilder &b, AudrenParameter &p) {
       // Float filters are part of the revision 15 record, so the row raises the revision of both
       // the request and the renderer. NaN is tried in a numerator here and infinity in a
       // denominator in the next row.
       b.revision = p.revision = rev_word('?');
       b.float_filters[1] = {1, {}, {0, NAN, 0}, {0, 0}};
     }, "audren: voice biquad numerator"},
    {"FloatDenominator", [](UpdateBuilder &b, AudrenParameter &p) {
       b.revision = p.revision = rev_word('?');
       b.float_filters[0] = {1, {}, {0, 0, 0}, {INFINITY, 0}};
     }, "audren: voice biquad denominator"},
    {"SplitterHeader", [](UpdateBuilder &b, AudrenParameter &) { b.splitters.resize(16); },
     "audio splitter section header"},
    {"SplitterMagic", [](UpdateBuilder &b, AudrenParameter &) { b.splitters = splitter(0x12345678, 0, 0, {}); },
     "audio splitter header magic (SNDH)"},
    {"SplitterInfoOverrun", [](UpdateBuilder &b, AudrenParameter &) {
       // The header announces one info record, but only 8 bytes follow it.
       b.splitters = splitter(AUDREN_SNDH, 1, 0, {}, 8);
     }, "audio splitter info overruns section"},
    {"SplitterInfoId", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_count = 1;
       p.splitter_destination_count = 1;
       // With one splitter the only valid id is 0, and the record carries 1.
       b.splitters = splitter(AUDREN_SNDH, 1, 0, {AUDREN_SNDI, 1, 0, 0}, 12);
     }, "audio splitter info (SNDI)"},
    {"SplitterInfoPadding", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_count = 1;
       p.splitter_destination_count = 1;
       // The fourth word says one destination and the fifth names it, so the record itself is
       // whole; the 4 bytes after it are fewer than the padding the reader skips.
       b.splitters = splitter(AUDREN_SNDH, 1, 0, {AUDREN_SNDI, 0, 0, 1, 0}, 4);
     }, "audio splitter info padding overruns section"},
    {"SplitterDestinationId", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_count = 1;
       p.splitter_destination_count = 2;
       // The all-ones id is not taken to mean "no destination": it is refused like any other id
       // out of range.
       b.splitters = splitter(AUDREN_SNDH, 1, 0, {AUDREN_SNDI, 0, 0, 1, 0xFFFFFFFF}, 12);
     }, "audio splitter destination id"},
    {"SplitterDestinationOverrun", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_destination_count = 1;
       b.splitters = splitter(AUDREN_SNDH, 0, 1, {AUDREN_SNDD}, 60);
     }, "audio splitter destination overruns section"},
    {"SplitterDestinationMagic", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_destination_count = 1;
       // Carries the info magic where a destination belongs. The padding makes the record long
       // enough to get past the overrun check, so the magic is what fails.
       b.splitters = splitter(AUDREN_SNDH, 0, 1, {AUDREN_SNDI}, 140);
     }, "audio splitter destination (SNDD)"},
    {"SplitterNonfiniteNumerator", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_destination_count = 1;
       b.revision = p.revision = rev_word('?');
       b.splitters = splitter(AUDREN_SNDH, 0, 1, {AUDREN_SNDD, 0}, 160);
       // Counted from the section's start: 32 bytes of header, then offset 108 in the destination
       // record. A float filter takes 24 bytes, which puts the second one at 132, used in the next
       // row.
       b.splitters[32 + 108] = 1;  // the first float filter enabled
       float nan = NAN;
       // In a filter the enable byte comes first, the three numerators are at 4, 8 and 12 and the
       // two denominators at 16 and 20. So +8 is the middle numerator, and +16 in the next row is
       // the first denominator.
       memcpy(&b.splitters[32 + 108 + 8], &nan, 4);
     }, "audio splitter nonfinite numerator"},
    {"SplitterNonfiniteDenominator", [](UpdateBuilder &b, AudrenParameter &p) {
       p.splitter_destination_count = 1;
       b.revision = p.revision = rev_word('?');
       b.splitters = splitter(AUDREN_SNDH, 0, 1, {AUDREN_SNDD, 0}, 160);
       b.splitters[32 + 132] = 1;  // the second float filter enabled
       float inf = INFINITY;
       memcpy(&b.splitters[32 + 132 + 16], &inf, 4);
     }, "audio splitter nonfinite denominator"},
    {"SplitterLeftover", [](UpdateBuilder &b, AudrenParameter &) {
       // The header announces no records, so the 16 bytes after it belong to nothing.
       b.splitters = splitter(AUDREN_SNDH, 0, 0, {}, 16);
     }, "audio splitter section size"},
    {"MixSectionSize", [](UpdateBuilder &b, AudrenParameter &) { b.mix_section.resize(100); },
     "audio mix section size"},
    {"DirtyMixHeader", [](UpdateBuilder &b, AudrenParameter &) {
       // There is room for two records while the count says one, and the two must agree.
       b.mix_section.resize(32 + 2 * sizeof(AudrenMixIn));
       const u32 magic = AUDREN_DIRTY_MIXES, n = 1;
       memcpy(b.mix_section.data(), &magic, 4);
       memcpy(b.mix_section.data() + 4, &n, 4);
     }, "audio dirty mix header"},
    {"DirtyMixId", [](UpdateBuilder &b, AudrenParameter &) {
       b.mix_section.resize(32 + sizeof(AudrenMixIn));
       const u32 magic = AUDREN_DIRTY_MIXES, n = 1;
       const i32 id = 1;
       memcpy(b.mix_section.data(), &magic, 4);
       memcpy(b.mix_section.data() + 4, &n, 4);
       // The id lies 16 bytes into the first record, after the 32-byte header. The row adds no
       // submix, so mix 1 does not exist.
       memcpy(b.mix_section.data() + 32 + 16, &id, 4);
     }, "audio mix id"},
    // Guest addresses the game hands over are checked before the host touches them.
    {"WaveBufferPastTheTop", [](UpdateBuilder &b, AudrenParameter &) { wave_at(b, 0x10, 0x8000000000ull); },
     "audio: client buffer 0x10+0x8000000000"},
    {"WaveBufferOverflows", [](UpdateBuilder &b, AudrenParameter &) { wave_at(b, ~0ull - 8, 64); },
     "audio: client buffer 0xfffffffffffffff7+0x40"},
    {"AdpcmTableAboveGuest", [](UpdateBuilder &b, AudrenParameter &) {
       b.voices[1].in_use = 1;
       b.voices[1].sample_format = 6;
       // 0x8000000000 is the first address above the guest's range, so the table lies wholly
       // outside it.
       b.voices[1].extra_address = 0x8000000000ull;
       b.voices[1].extra_size = 32;
     }, "audio: client buffer 0x8000000000+0x20"},
    {"LoopContextAboveGuest", [](UpdateBuilder &b, AudrenParameter &) {
       b.voices[1].in_use = 1;
       // The range starts 16 bytes below the top and is 32 long, so its end is what fails. The
       // last of the four wave buffers is used, which shows that the check goes beyond the first.
       b.voices[1].wave_buffers[3].context_address = 0x7ffffffff0ull;
       b.voices[1].wave_buffers[3].context_size = 0x20;
     }, "audio: client buffer 0x7ffffffff0+0x20"},
};

std::string fatal_name(const ::testing::TestParamInfo<FatalUpdate> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, AudrenUpdateFatal, ::testing::ValuesIn(kFatal), fatal_name);

// The output size row above needs a small output buffer: the builder's default is large, so that
// row is sent here with one byte too few.
TEST(AudrenUpdateFatalOutput, OneByteTooFewForTheResponse) {
  ChildResult res = run_in_child([] {
    low_reset();
    AudrenParameter p = test_params();
    AudioRenderer *r = bare_renderer(p);
    UpdateBuilder b(p, rev_word(':'));
    // The response needs 944 bytes, as the first test of this fixture adds up, so 943 is the
    // largest size that must fail.
    send_update(r, b, 943);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  EXPECT_NE(res.output.find("audren: output needs 944 bytes, the client gave 943 (effect out 144)"), std::string::npos)
      << res.output;
  EXPECT_NE(res.output.find("FATAL: audren: update output size\n"), std::string::npos) << res.output;
}

struct FatalDesc {
  const char *name;
  // 0 output, 1 performance, 2 input descriptor pointer; 3 input buffer; 4 output buffer;
  // 5 input size 0; 6 output size 0; 7 input of 63 bytes
  int which;
  // Searched for as it stands, with no newline added, so the rows carry their own. InputBuffer
  // stops at the plus sign and leaves the size of the request open.
  const char *message;
};

class AudrenDescriptorFatal : public ::testing::TestWithParam<FatalDesc> {};

TEST_P(AudrenDescriptorFatal, BadGuestPointersEndTheProcessCleanly) {
  const FatalDesc &k = GetParam();
  ChildResult res = run_in_child([&] {
    low_reset();
    AudrenParameter p = test_params();
    AudioRenderer *r = bare_renderer(p);
    UpdateBuilder b(p, rev_word(':'));
    SentUpdate s = place_update(b.bytes(), 0x1000);
    const AudrenBuffer *d[3] = {s.out, s.perf, s.in};
    // The first three rows replace the descriptor pointer itself; the others keep it and spoil one
    // field of the descriptor.
    if (k.which < 3) d[k.which] = nullptr;
    if (k.which == 3) s.in->addr = 0xFFFFFFFFFFFF0000ull;
    // Only 0x100 bytes remain below the top of the guest's range, and the output buffer is 0x1000
    // long, so it starts inside and ends outside.
    if (k.which == 4) s.out->addr = 0x7FFFFFFF00ull;
    if (k.which == 5) s.in->size = 0;
    if (k.which == 6) s.out->size = 0;
    // One byte less than the 64-byte header, so the header must not be read.
    if (k.which == 7) s.in->size = 63;
    audren_update(r, d[0], d[1], d[2]);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  // No signal: the bad pointer is refused with a message before a read or write through it can
  // crash the process.
  EXPECT_EQ(res.signal, 0);
  EXPECT_NE(res.output.find(std::string("FATAL: ") + k.message), std::string::npos) << res.output;
}

INSTANTIATE_TEST_SUITE_P(Table, AudrenDescriptorFatal,
                         ::testing::Values(FatalDesc{"Output", 0, "audio: client buffer 0+0x10\n"},
                                           FatalDesc{"Performance", 1, "audio: client buffer 0+0x10\n"},
                                           FatalDesc{"Input", 2, "audio: client buffer 0+0x10\n"},
                                           FatalDesc{"InputBuffer", 3, "audio: client buffer 0xffffffffffff0000+"},
                                           FatalDesc{"OutputBuffer", 4, "audio: client buffer 0x7fffffff00+0x1000\n"},
                                           FatalDesc{"EmptyInput", 5, "audren: RequestUpdate buffers\n"},
                                           FatalDesc{"EmptyOutput", 6, "audren: RequestUpdate buffers\n"},
                                           FatalDesc{"InputShorterThanItsHeader", 7, "audren: update input too small\n"}),
                         [](const ::testing::TestParamInfo<FatalDesc> &i) { return std::string(i.param.name); });

}  // namespace
