// Sending finished chunks: strictly in chunk order whatever order they finish in, each batch
// behind the replay thread's part; a chunk whose uniform-snapshot hit lies at or after its
// region's drop position is recorded again on the replay thread before it is sent. Recording and
// the send are replaced by notes, the snapshot by a table of drop positions.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vk/exec/par/par_world.h"

namespace {

std::vector<std::vector<VkCommandBuffer>> batches;
std::vector<std::vector<int>> recorded;  // {k, t, again}
u64 drop_pos[4];

VkCommandBuffer note_batch(const VkCommandBuffer *cbs, int n) {
  batches.emplace_back(cbs, cbs + n);
  return (VkCommandBuffer)(uintptr_t)0xF00;
}
void note_record(int k, int t, int again) {
  recorded.push_back({k, t, again});
  P.ch[k].cb = (VkCommandBuffer)(uintptr_t)(0xA0 + k + 0x10 * again);
}
u32 four_regions(void) { return 4; }
u64 drop_at(u32 r) { return drop_pos[r]; }

VkCommandBuffer cb_of(int k) { return (VkCommandBuffer)(uintptr_t)(0xC0 + k); }

class ParSend : public ::testing::Test {
 protected:
  VkExec ex{};
  std::vector<u32> hit[PAR_MAX_CHUNKS];
  std::vector<u64> hpos[PAR_MAX_CHUNKS];

  void SetUp() override {
    batches.clear();
    recorded.clear();
    par_record_hook = note_record;
    par_split_with = note_batch;
    par_usnap_regions = four_regions;
    par_usnap_drop_at = drop_at;
    for (u64 &d : drop_pos) d = ~0ull;
    P.ex = &ex;
    P.n_again = P.drops_early = 0;
  }
  void TearDown() override {
    par_record_hook = nullptr;
    par_split_with = vk_sync_split_with;
    par_usnap_regions = vk_usnap_regions;
    par_usnap_drop_at = vk_usnap_drop_at;
    for (ParChunk &c : P.ch) c.ulog = VkUsnapLog{};
  }
  void job(int n) NO_THREAD_SAFETY_ANALYSIS {
    P.nch = n;
    P.sent = 0;
    for (int k = 0; k < n; k++) {
      ParChunk &c = P.ch[k];
      c.cb = cb_of(k);
      c.drops = (u64)(k + 1);
      c.done.n = 0;
      c.counters = VkExecFrame{};
      c.ulog = VkUsnapLog{};
      P.ready[k] = 0;
    }
  }
  void ready(int k) NO_THREAD_SAFETY_ANALYSIS { P.ready[k] = 1; }
  // Chunk k bound region r at op position pos.
  void hit_at(int k, u32 r, u64 pos) {
    hit[k].push_back(r);
    hpos[k].push_back(pos);
    VkUsnapLog &l = P.ch[k].ulog;
    l.hit = hit[k].data();
    l.hpos = hpos[k].data();
    l.nhit = l.nhpos = (u32)hit[k].size();
  }
};

TEST_F(ParSend, ChunksGoInOrderWhateverOrderTheyFinishIn) {
  job(4);
  ready(2);
  ready(1);
  par_send_ready(0);
  EXPECT_TRUE(batches.empty()) << "chunk 0 is not ready: nothing may be sent";
  ready(0);
  par_send_ready(0);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<VkCommandBuffer>{cb_of(0), cb_of(1), cb_of(2)}));
  EXPECT_EQ(P.sent, 3);
  ready(3);
  par_send_ready(1);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1], (std::vector<VkCommandBuffer>{cb_of(3)}));
  EXPECT_EQ(ex.cb, (VkCommandBuffer)(uintptr_t)0xF00);
  // Snapshot drops of every chunk but the last.
  EXPECT_EQ(P.drops_early, 1u + 2u + 3u);
  EXPECT_TRUE(recorded.empty());
}

struct StaleCase {
  const char *name;
  u64 drop;           // drop position of region 2
  u64 hit_pos;        // where chunk 1 bound region 2
  bool again;
};

const StaleCase kStale[] = {
    {"HitAfterTheDrop", 100, 150, true},
    {"HitAtTheDrop", 150, 150, true},
    {"HitBeforeTheDrop", 151, 150, false},
    {"RegionNeverDropped", ~0ull, 150, false},
};

class ParSendStale : public ParSend, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(ParSendStale, StaleChunkIsRecordedAgainBeforeItIsSent) {
  const StaleCase &c = GetParam();
  job(3);
  drop_pos[2] = c.drop;
  drop_pos[1] = 10;  // dropped early, but chunk 1 bound it before that
  hit_at(1, 1, 5);
  hit_at(1, 2, c.hit_pos);
  for (int k = 0; k < 3; k++) ready(k);
  par_send_ready(1);
  if (c.again) {
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], (std::vector<int>{1, 0, 1}));
  } else {
    EXPECT_TRUE(recorded.empty());
  }
  EXPECT_EQ(P.n_again, c.again ? 1u : 0u);
  ASSERT_EQ(batches.size(), 1u);
  const VkCommandBuffer second = c.again ? (VkCommandBuffer)(uintptr_t)(0xA0 + 1 + 0x10) : cb_of(1);
  EXPECT_EQ(batches[0], (std::vector<VkCommandBuffer>{cb_of(0), second, cb_of(2)}));
}

INSTANTIATE_TEST_SUITE_P(Par, ParSendStale, ::testing::ValuesIn(kStale),
                         [](const ::testing::TestParamInfo<StaleCase> &i) { return std::string(i.param.name); });

}  // namespace
