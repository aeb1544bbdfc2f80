// Random streams over all 60 recorder forms reach Vulkan through the recorder exactly as the same
// calls made directly do: same functions, same command buffer, same arguments, arrays by content.
#include <gtest/gtest.h>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec/rec_fake.h"
#include "tests/vk/rec/rec_stream.h"

namespace {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0001;

std::vector<FakeCall> reference(u64 seed, int count, u32 big) {
  RecGen g(seed);
  g.big_max = big;
  rec_emit_stream(g, kCb, true, count);
  return fake.take();
}

void expect_same(const std::vector<FakeCall> &want, const std::vector<FakeCall> &got) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ(got[i].name, want[i].name) << "call " << i;
    ASSERT_EQ(got[i].cb, want[i].cb) << "call " << i << " " << want[i].name;
    ASSERT_TRUE(got[i].args == want[i].args) << "call " << i << " " << want[i].name;
  }
}

struct Stream {
  u64 seed;
  int count;
  u32 big;  // largest array count drawn now and then
};

class RecGolden : public RecTest, public ::testing::WithParamInterface<Stream> {};

TEST_P(RecGolden, ThroughTheRingAsMadeDirectly) {
  const Stream &s = GetParam();
  std::vector<FakeCall> want = reference(s.seed, s.count, s.big);
  ASSERT_EQ(want.size(), (size_t)s.count);

  rec_begin(kCb);
  ASSERT_TRUE(rec_owned(kCb));
  u64 pos0 = rec_put_pos();
  RecGen g(s.seed);
  g.big_max = s.big;
  rec_emit_stream(g, kCb, false, s.count);
  rec_end();
  EXPECT_FALSE(rec_owned(kCb));
  EXPECT_EQ(rec_test_tail(), rec_put_pos());
  std::vector<FakeCall> got = fake.take();
  expect_same(want, got);
  // Everything went through the recorder thread but the commands with a structure chain, which
  // were made here after a drain.
  u64 direct = 0;
  for (const FakeCall &c : got) direct += c.on_test_thread;
  EXPECT_EQ(direct, rec_stat(RS_FALLBACKS));
  EXPECT_EQ(rec_stat(RS_PACKETS) + direct, (u64)s.count);
  if (s.big) EXPECT_GT(rec_put_pos() - pos0, REC_RING_WORDS) << "the stream should wrap the ring";

  // Not owned: the forms call straight through, on this thread.
  g = RecGen(s.seed);
  g.big_max = s.big;
  rec_emit_stream(g, kCb, false, s.count);
  got = fake.take();
  expect_same(want, got);
  for (const FakeCall &c : got) EXPECT_TRUE(c.on_test_thread);
}

INSTANTIATE_TEST_SUITE_P(Streams, RecGolden,
                         ::testing::Values(Stream{1, 3000, 0}, Stream{2, 16000, 4000}, Stream{77, 24000, 2500}),
                         [](const ::testing::TestParamInfo<Stream> &i) { return "seed" + std::to_string(i.param.seed); });

}  // namespace
