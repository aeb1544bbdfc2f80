// VK_RECORDER off and in A/B blocks, each in a child process that starts the recorder afresh
// (the knob is read once per process, and a thread once started runs to the end).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/support/child.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0005;

// In the child: report a failed expectation and end with code 1.
void need(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "child: %s\n", what);
  fflush(stderr);
  _exit(1);
}

void fresh_child(const char *knob) {
  rec_test_fresh();
  setenv("KZV_VK_RECORDER", knob, 1);
  rec_vk_set(&fake_table);
  fake.calls.clear();
  fake.test_thread = std::this_thread::get_id();
  rt_trace |= RT_TRACE_PERF;
}

// A part of three draws; whether the recorder owned it.
bool part(void) {
  rec_begin(kCb);
  bool owned = rec_owned(kCb);
  for (u32 i = 0; i < 3; i++) rc_vkCmdDraw(kCb, i, 1, 0, 0);
  rec_end();
  return owned;
}

TEST(RecKnob, OffStartsNoThreadAndCallsDirectly) {
  ChildResult r = run_in_child([] {
    fresh_child("0");
    for (int i = 0; i < 3; i++) need(!part(), "a part was owned");
    need(!rec_test_has_thread(), "a recorder thread was started");
    std::vector<FakeCall> calls = fake.take();
    need(calls.size() == 9, "nine draws");
    for (const FakeCall &c : calls) need(c.on_test_thread, "a draw was not made directly");
    rec_stats_log();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("recorder thread"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vk_rec: 0 of 3 parts recorded by the recorder: 0 packets (0.0 MiB), 0 drains"),
            std::string::npos)
      << r.output;
}

std::atomic<i64> world_us{-1};
i64 world_clock(void) { return world_us.load(); }

TEST(RecKnob, AbOwnsOnlyThePartsOfBBlocks) {
  ChildResult r = run_in_child([] {
    fresh_child("ab");
    setenv("KZV_AB", "1", 1);
    cfg_set_world_clock(world_clock);
    // One-second blocks A B B A: each part decides afresh.
    const i64 at[5] = {500000, 1500000, 2500000, 3500000, 4500000};
    const bool want[5] = {false, true, true, false, false};
    int n_owned = 0;
    for (int i = 0; i < 5; i++) {
      world_us.store(at[i]);
      bool owned = part();
      need(owned == want[i], "a part's ownership does not follow its block");
      std::vector<FakeCall> calls = fake.take();
      need(calls.size() == 3, "three draws");
      for (const FakeCall &c : calls) need(c.on_test_thread != owned, "a draw took the wrong path");
      n_owned += owned;
    }
    need(n_owned == 2, "two parts in B blocks");
    need(rec_test_has_thread(), "the thread is started for A/B");
    rec_stats_log();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vk_rec: the replay's Vulkan commands are made by a recorder thread in the B blocks (KZV_AB)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("vk_rec: 2 of 5 parts recorded by the recorder: 6 packets"), std::string::npos)
      << r.output;
}

TEST(RecKnob, StatisticsNeedThePerfTraceAndReset) {
  ChildResult r = run_in_child([] {
    fresh_child("1");
    rt_trace &= ~RT_TRACE_PERF;
    part();
    rec_stats_log();  // silent without the perf trace
    rt_trace |= RT_TRACE_PERF;
    rec_stats_log();
    rec_stats_log();  // counters were reset: nothing to report
    need(rec_stat(RS_PARTS) == 0, "the counters were reset");
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string line = "vk_rec: 1 of 1 parts recorded by the recorder: 3 packets";
  size_t at = r.output.find(line);
  EXPECT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "logged once: " << r.output;
  EXPECT_NE(r.output.find("vk_rec: the replay's Vulkan commands are made by a recorder thread\n"), std::string::npos)
      << r.output;
}

}  // namespace
