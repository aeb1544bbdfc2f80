// The ring's frame and protocol: pads at the end, exact fits, payload limits, a full ring, a
// sleeping recorder, parts in a row and drains.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_clock.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0002;
const VkCommandBuffer kCb2 = (VkCommandBuffer)(uintptr_t)0xCB0003;

// Largest payload words of one packet.
constexpr u64 kMaxWords = (REC_PAYLOAD_LIMIT - 8) / 8;

// Reserves filler packets (end-rendering packets with room to spare) until the producer's
// position has ring index `index`.
void move_to_index(u64 index) {
  u64 need = (index - (rec_put_pos() & REC_RING_MASK)) & REC_RING_MASK;
  if (need == 1) need += REC_RING_WORDS;  // a packet has at least a header and one word
  while (need) {
    u64 n = need > kMaxWords + 1 ? kMaxWords + 1 : need;
    if (need - n == 1) n--;  // never leave a single word
    u64 at = rec_put_pos() & REC_RING_MASK;
    if (at + n > REC_RING_WORDS) n = REC_RING_WORDS - at;  // stop at the end: no pad
    rec_put(R_EndRendering, (n - 1) * 8);
    rec_pub();
    need -= n;
  }
  rec_drain();
  ASSERT_EQ(rec_put_pos() & REC_RING_MASK, index);
}

struct EndFit {
  const char *name;
  u64 room;  // words left before the ring's end when a Draw packet (3 words) is written
  bool pad;
};

class RecEndOfRing : public RecTest, public ::testing::WithParamInterface<EndFit> {};

TEST_P(RecEndOfRing, PadsOnlyWhenThePacketDoesNotFit) {
  const EndFit &c = GetParam();
  rec_begin(kCb);
  move_to_index(REC_RING_WORDS - c.room);
  fake.clear();
  u64 p0 = rec_put_pos();
  u64 words0 = rec_stat(RS_WORDS), packets0 = rec_stat(RS_PACKETS);
  rc_vkCmdDraw(kCb, 1, 2, 3, 4);
  u64 draw_at = c.pad ? p0 + c.room : p0;
  EXPECT_EQ(rec_put_pos(), draw_at + 3);
  EXPECT_EQ(*rec_ring_word(draw_at), 3ull << 32 | R_Draw);
  if (c.pad) {
    EXPECT_EQ(*rec_ring_word(p0), c.room << 32 | R_PAD);
    EXPECT_EQ(draw_at & REC_RING_MASK, 0u);
  }
  // Pads are not counted.
  EXPECT_EQ(rec_stat(RS_WORDS) - words0, 3u);
  EXPECT_EQ(rec_stat(RS_PACKETS) - packets0, 1u);
  rec_end();
  std::vector<FakeCall> calls = fake.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "Draw");
  u32 want[4] = {1, 2, 3, 4};
  EXPECT_EQ(calls[0].args, std::string((const char *)want, sizeof want));
}

INSTANTIATE_TEST_SUITE_P(Fits, RecEndOfRing,
                         ::testing::Values(EndFit{"exact", 3, false}, EndFit{"one_word_short", 2, true},
                                           EndFit{"roomy", 4, false}),
                         [](const ::testing::TestParamInfo<EndFit> &i) { return std::string(i.param.name); });

TEST_F(RecTest, LargestPayloadIsAccepted) {
  rec_begin(kCb);
  u64 p0 = rec_put_pos();
  rec_put(R_EndRendering, 4194296);
  rec_pub();
  u64 at = rec_put_pos() - p0 == 524288 ? p0 : p0 + (REC_RING_WORDS - (p0 & REC_RING_MASK));
  EXPECT_EQ(*rec_ring_word(at) >> 32, 524288u);
  rec_end();
  EXPECT_EQ(fake.take().size(), 1u);
}

// The producer fills the ring without publishing while the recorder sleeps with no time-out: four
// largest packets fill it exactly, the fifth must publish, wake the recorder and wait for room.
TEST_F(RecTest, FullRingWakesASleepingRecorderAndWaits) {
  rec_test_sleep_ns(UINT64_MAX);
  rec_begin(kCb);
  rc_vkCmdEndRendering(kCb);
  rec_drain();
  move_to_index(0);
  rec_drain();
  for (int i = 0; i < 10000 && !rec_test_sleeping(); i++) plat_sleep_ms(1);
  ASSERT_TRUE(rec_test_sleeping());
  fake.clear();
  u64 waits0 = rec_stat(RS_FULL_WAITS);
  for (int i = 0; i < 4; i++) rec_put(R_EndRendering, 4194296);
  EXPECT_EQ(rec_stat(RS_FULL_WAITS), waits0) << "an exactly full ring needs no wait";
  EXPECT_EQ(rec_put_pos() - rec_test_tail(), REC_RING_WORDS);
  rec_put(R_EndRendering, 4194296);
  EXPECT_EQ(rec_stat(RS_FULL_WAITS), waits0 + 1);
  rec_pub();
  rec_end();
  EXPECT_EQ(fake.take().size(), 5u);
}

// A packet published while the recorder sleeps without a time-out is made: the wake-up is never
// lost. Repeated, since a lost wake-up needs an unlucky interleaving.
TEST_F(RecTest, SleepingRecorderIsWokenByEveryPublish) {
  rec_test_sleep_ns(UINT64_MAX);
  rec_begin(kCb);
  for (int round = 0; round < 100; round++) {
    if (round % 2 == 0)  // half the rounds publish while it is surely asleep, half at any moment
      for (int i = 0; i < 10000 && !rec_test_sleeping(); i++) plat_sleep_ms(1);
    rc_vkCmdDispatch(kCb, round, 0, 0);
    bool seen = false;
    for (int i = 0; i < 10000 && !seen; i++) {
      seen = fake.size() == (size_t)round + 1;
      if (!seen) plat_sleep_ms(1);
    }
    ASSERT_TRUE(seen) << "round " << round << ": the recorder slept through a published packet";
  }
  rec_end();
}

TEST_F(RecTest, TwoPartsInARowKeepTheirCommandBuffers) {
  for (VkCommandBuffer cb : {kCb, kCb2}) {
    rec_begin(cb);
    for (u32 i = 0; i < 100; i++) rc_vkCmdDraw(cb, i, 1, 0, 0);
    rec_end();
    EXPECT_EQ(rec_test_tail(), rec_put_pos()) << "the ring is empty between parts";
  }
  std::vector<FakeCall> calls = fake.take();
  ASSERT_EQ(calls.size(), 200u);
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i].cb, i < 100 ? kCb : kCb2) << i;
    EXPECT_FALSE(calls[i].on_test_thread);
  }
  EXPECT_EQ(rec_stat(RS_PARTS), 2u);
  EXPECT_EQ(rec_stat(RS_PARTS_ON), 2u);
}

TEST_F(RecTest, OnlyTheOwnedBufferIsRecorded) {
  rec_begin(kCb);
  EXPECT_TRUE(rec_owned(kCb));
  EXPECT_FALSE(rec_owned(kCb2));
  rc_vkCmdDraw(kCb2, 7, 1, 0, 0);  // another thread's buffer: made at once
  std::vector<FakeCall> calls = fake.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].on_test_thread);
  EXPECT_EQ(calls[0].cb, kCb2);
  rec_end();
}

// Texel copies record on their own buffers from guest threads while submissions begin and end
// parts: asking whether a buffer is the recorder's must not race with a part starting, and no
// buffer stays owned after its part ends.
TEST_F(RecTest, ForeignBuffersAreMadeAtOnceWhilePartsComeAndGo) {
  constexpr int kDraws = 2000;
  std::thread other([] {
    for (int i = 0; i < kDraws; i++) rc_vkCmdDraw(kCb2, 1, 1, 0, 0);
  });
  for (int i = 0; i < 300; i++) {
    rec_begin(kCb);
    rc_vkCmdDraw(kCb, 2, 1, 0, 0);
    rec_end();
    EXPECT_FALSE(rec_owned(kCb)) << "part " << i;
  }
  other.join();
  int on_other = 0, on_kcb = 0;
  for (const FakeCall &c : fake.take()) {
    if (c.cb == kCb2) on_other++;
    if (c.cb == kCb) {
      on_kcb++;
      EXPECT_FALSE(c.on_test_thread) << "the recorder makes the part's commands";
    }
  }
  EXPECT_EQ(on_other, kDraws);
  EXPECT_EQ(on_kcb, 300);
}

TEST_F(RecTest, DrainCountsOnlyWhenSomethingIsOutstanding) {
  rec_begin(kCb);
  rec_drain();
  EXPECT_EQ(rec_stat(RS_DRAINS), 0u);
  rc_vkCmdDraw(kCb, 1, 1, 0, 0);
  rec_drain();
  // The recorder may have made the packet before the drain looked.
  u64 drains = rec_stat(RS_DRAINS);
  EXPECT_LE(drains, 1u);
  rec_drain();
  EXPECT_EQ(rec_stat(RS_DRAINS), drains);
  EXPECT_EQ(rec_test_tail(), rec_put_pos());
  rec_end();
  EXPECT_EQ(rec_stat(RS_DRAINS), drains);
}

void oversized_payload() { rec_put(R_EndRendering, 4194297); }
void unknown_packet() {
  rec_test_fresh();
  rec_vk_set(&fake_table);
  rec_begin(kCb);
  rec_put(61, 8);
  rec_pub();
  rec_drain();
}

const FatalCase kFatal[] = {
    {"PayloadOfOneByteTooMany", oversized_payload, "vk_rec: a packet of 4194297 bytes"},
    {"OpAboveTheLast", unknown_packet, "vk_rec: unknown packet 61"},
};

class RecFatal : public FatalCases {};
TEST_P(RecFatal, EndsTheProcess) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Recorder, RecFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
