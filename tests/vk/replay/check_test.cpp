// The replay check: with KZV_REPLAY_CHECK other than "0" every asynchronous texel read is read
// again after a full drain and compared; the game keeps the first read.
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "tests/vk/replay/replay_world.h"

namespace {

std::atomic<int> g_reads;

// Each read gives other bytes, as if the replay changed the texture in between.
void read_counting(tex_t *, const view_t *, const QGXcopyRegion *, void *dst, i64, i64) {
  memset(dst, 0x10 + g_reads++, 16);
}

struct CheckCase {
  const char *name;
  const char *value;  // null: unset
  int reads;
  u64 checks;
};

class ReplayCheck : public ReplayWorld, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ReplayCheck, ReadsAgainUnlessOff) {
  const CheckCase &cc = GetParam();
  if (cc.value) set_env("KZV_REPLAY_CHECK", cc.value);
  vk_replay_test_reset();
  g_reads = 0;
  vk_hooks.read_texels = read_counting;
  vk_hooks.texture_texel_span = [](tex_t *, const view_t *, const QGXcopyRegion *, i64, i64) -> u64 { return 16; };
  tex_t tex{};
  tex.d.format = 0x25;
  QGXcopyRegion region{0, 0, 0, 4, 1, 1};
  u8 dst[16] = {};
  testing::internal::CaptureStderr();
  be->read_texels(&tex, nullptr, &region, dst, 16, 16);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_reads.load(), cc.reads);
  EXPECT_EQ(dst[0], 0x10) << "the game receives the first read";
  const ReplayCounters c = vk_replay_counters();
  EXPECT_EQ(c.ck_reads, cc.checks);
  EXPECT_EQ(c.ck_diff, cc.checks);
  EXPECT_EQ(c.ck_diff_unexplained, cc.checks) << "no writer changed";
  EXPECT_EQ(c.ck_diff_idle, cc.checks) << "the queue was idle";
  EXPECT_EQ(c.dr_tcalls[DR_CHECK], cc.checks);
  EXPECT_EQ(count_lines(log, "vk: replay check: ReadTexels of (nil) (format 0x25, 4x1x1 at 0,0,0) differs at byte 0 "
                             "of 16; writer fence 0 at the read, 0 after the drain"),
            (int)cc.checks)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Values, ReplayCheck,
                         ::testing::Values(CheckCase{"unset", nullptr, 1, 0}, CheckCase{"zero", "0", 1, 0},
                                           CheckCase{"one", "1", 2, 1},
                                           CheckCase{"word", "yes", 2, 1}),
                         [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

}  // namespace
