// Why draws miss (KZV_REUSE_WHY): which key parts differ for a program and payload drawn before
// under another key, at most 6 target reports per run, and the recurrence of keys from one large
// submission to the one two large submissions later.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/vk_exec.h"

namespace {

int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

class ReuseWhy : public testing::Test {
 protected:
  void SetUp() override {
    ex_.reset(static_cast<VkExec *>(calloc(1, sizeof(VkExec))));
    ex = ex_.get();
    why("1");
  }
  void TearDown() override {
    unsetenv("KZV_REUSE_WHY");
    ru_why_test_reset();
  }
  static void why(const char *v) {
    setenv("KZV_REUSE_WHY", v, 1);
    ru_why_test_reset();
  }
  // A DRAW of `first` under key, missing with no slot of its key seen.
  void draw(i32 first, u64 key, int seen = 0) {
    const p_draw p{4, first, 3, 0, 1};
    ru_why_note(ex, 25, &p, key, seen);
  }
  struct Free {
    void operator()(VkExec *e) const { free(e); }
  };
  std::unique_ptr<VkExec, Free> ex_;
  VkExec *ex = nullptr;
};

struct PartCase {
  const char *name;
  std::function<void(VkExec *)> change;
  int part;  // -1: no part differs
};

void PrintTo(const PartCase &c, std::ostream *os) { *os << c.name; }

const std::vector<PartCase> kParts = {
    {"targets", [](VkExec *e) { e->rt.n = 1; }, 0},
    {"viewport", [](VkExec *e) { e->vp[0][2] = 64; }, 1},
    {"scissor", [](VkExec *e) { e->has_scissor = 1; }, 2},
    {"alpha reference", [](VkExec *e) { e->alpha_ref = 0.5f; }, 2},
    {"copy stride", [](VkExec *e) { e->copy_stride = 256; }, 3},
    {"texture pool", [](VkExec *e) { e->tex_pool = reinterpret_cast<const dpool_t *>(e); }, 4},
    {"colour format", [](VkExec *e) { e->pipe.color_fmt[0] = 7; }, 5},
    {"primitive", [](VkExec *e) { e->pipe.prim = 3; }, 5},
    {"blend state", [](VkExec *e) { e->pipe.blend[2].w = 1; }, 6},
    {"blend bits past 37", [](VkExec *e) { e->pipe.blend[2].w = 1ull << 40; }, -1},
    {"colour state", [](VkExec *e) { e->pipe.color.w = 1; }, 6},
    {"colour state past 16 bits", [](VkExec *e) { e->pipe.color.w = 1u << 20; }, -1},
    {"depth-stencil state", [](VkExec *e) { e->pipe.ds.w = 2; }, 7},
    {"depth-stencil bits past 39", [](VkExec *e) { e->pipe.ds.w = 1ull << 45; }, -1},
    {"polygon state", [](VkExec *e) { e->pipe.poly.w = 1; }, 7},
    {"vertex attribute", [](VkExec *e) { e->pipe.vattr[3] = 9; }, 8},
    {"vertex stream", [](VkExec *e) { e->pipe.vstream[1].stride = 16; }, 8},
    {"in a pass", [](VkExec *e) { e->in_pass = 1; }, 9},
    {"feedback images", [](VkExec *e) { e->nfbl = 1; }, 9},
    {"program stages", [](VkExec *e) { e->prog_stages = 3; }, 11},
};

class ReuseWhyParts : public ReuseWhy, public testing::WithParamInterface<PartCase> {};

TEST_P(ReuseWhyParts, ANewKeyOfAKnownProgramAndPayloadCountsThePartThatDiffers) {
  const PartCase &c = GetParam();
  draw(0, 0x10);
  GetParam().change(ex);
  draw(0, 0x20, 1);  // a slot of its key was seen: not a new key
  EXPECT_EQ(ru_why_new, 0u);
  draw(0, 0x20);     // the record now holds the changed state: nothing differs
  EXPECT_EQ(ru_why_new, 1u);
  for (int i = 0; i < RU_NPARTS; i++) EXPECT_EQ(ru_why_cnt[i], 0u) << ru_part_names[i];

  ru_why_test_reset();
  ex_.reset(static_cast<VkExec *>(calloc(1, sizeof(VkExec))));
  ex = ex_.get();
  draw(0, 0x10);
  c.change(ex);
  draw(0, 0x20);
  EXPECT_EQ(ru_why_new, 1u);
  for (int i = 0; i < RU_NPARTS; i++) EXPECT_EQ(ru_why_cnt[i], i == c.part ? 1u : 0u) << ru_part_names[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, ReuseWhyParts, testing::ValuesIn(kParts));

TEST_F(ReuseWhy, AnotherPayloadIsNotAKnownProgramAndPayload) {
  draw(0, 0x10);
  draw(1, 0x20);
  EXPECT_EQ(ru_why_new, 0u);
}

TEST_F(ReuseWhy, AtMostSixTargetReportsPerRun) {
  static tex_t a, b;
  a.mem = 0x10000;  // two textures: their identity is their storage and description
  b.mem = 0x20000;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; i++) {
    ex->rt.n = 1;
    ex->rt.color[0] = i % 2 ? &a : &b;
    draw(0, 0x100 + (u64)i);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ru_why_new, 9u);
  EXPECT_EQ(ru_why_cnt[0], 9u);
  EXPECT_EQ(count_of(log, "vk_reuse why: targets n 1/1 color0 "), 6) << log;
  EXPECT_EQ(count_of(log, "vk_reuse why:  color 0 differs ("), 6) << log;
  EXPECT_EQ(count_of(log, "vk_reuse why:  color 1 differs"), 0) << log;
  char first[256], color[128];
  snprintf(first, sizeof first, "vk_reuse why: targets n 1/1 color0 %p/%p depth %p/%p cview0 0/0 dview 0/0\n",
           (void *)&b, (void *)&a, (void *)nullptr, (void *)nullptr);
  snprintf(color, sizeof color, "vk_reuse why:  color 0 differs (%p/%p)\n", (void *)&b, (void *)&a);
  EXPECT_NE(log.find(std::string(first) + "[host] " + color), std::string::npos) << log;
}

TEST_F(ReuseWhy, NotesAreOffWithoutTheSetting) {
  why("0");
  draw(0, 0x10);
  ex->rt.n = 2;
  draw(0, 0x20);
  EXPECT_EQ(ru_why_new, 0u);
}

// One submission of draws: keys and payloads from..to-1; then the start of the next.
std::string submission(ReuseWhy *t, u64 from, u64 to, const std::function<void(i32, u64)> &draw) {
  for (u64 k = from; k < to; k++) draw((i32)k, k);
  testing::internal::CaptureStderr();
  ru_why_submission();
  return testing::internal::GetCapturedStderr();
}

TEST_F(ReuseWhy, KeysOfALargeSubmissionFoundTwoLargeSubmissionsLater) {
  auto d = [this](i32 first, u64 key) { draw(first, key); };
  auto d2 = [this](i32 first, u64 key) { draw(first, key); draw(first + 100000, key + 100000); };
  const char *kLine = "perf: reuse: of ";
  EXPECT_EQ(count_of(submission(this, 1, 1001, d), kLine), 1);
  EXPECT_EQ(count_of(submission(this, 5001, 6001, d), kLine), 1);
  // Below 1000 draws: no line, and the sets do not move.
  EXPECT_EQ(count_of(submission(this, 1, 1000, d), kLine), 0);
  // Half of these keys were drawn two large submissions before.
  const std::string log = submission(this, 1, 501, d2);
  std::string want = "perf: reuse: of 1000 draws, keys also two large submissions before, by part: key 50.0% "
                     "prog+payload 50.0%";
  for (int i = 0; i < RU_NPARTS; i++) want += " " + std::string(ru_part_names[i]) + " 50.0%";
  EXPECT_NE(log.find(want), std::string::npos) << log;
}

TEST_F(ReuseWhy, WithoutKeySetsNoRecurrenceLine) {
  why("-1");  // miss notes only
  for (int k = 0; k < 1200; k++) draw(k, (u64)k);
  draw(0, 0x5000);
  EXPECT_EQ(ru_why_new, 1u) << "the notes are kept from draw to draw (the setting is read once)";
  testing::internal::CaptureStderr();
  ru_why_submission();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
