// KZV_IND_TRACE on the indirect draw op (logging recorder, arguments in guest memory): the line
// names the arguments the processor can read, or says they live in device memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/vk/exec/diag/diag_int.h"
#include "tests/vk/exec/draw/draw_fixture.h"

namespace draw_test {
namespace {

int count_of(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

std::string hex(const void *p) {
  char b[32];
  snprintf(b, sizeof b, "%#llx", (unsigned long long)(uintptr_t)p);
  return b;
}

struct TraceCase {
  const char *name;
  i32 itype;
  int with_count;
  i32 max, stride;
  int device;  // the arguments resolve to device memory
  const char *want_tail;             // before the records
  std::vector<std::string> records;  // written while the line is shorter than 136 characters
};

class IndTrace : public DrawTest, public ::testing::WithParamInterface<TraceCase> {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    setenv("KZV_IND_TRACE", "2", 1);
    diag_test_reset();
  }
  void TearDown() override {
    unsetenv("KZV_IND_TRACE");
    diag_test_reset();
    DrawTest::TearDown();
  }
};

int device_memory;

TEST_P(IndTrace, TheLineOfOneDraw) {
  const TraceCase &c = GetParam();
  // Five argument records of 20 bytes (indexed layout) or 16, as the stride says.
  alignas(16) static u32 args[40];
  for (u32 i = 0; i < 40; i++) args[i] = 100 + i;
  alignas(4) static u32 count = 3;
  device_memory = c.device;
  draw_seams.resolve = [](u64, u64 size, VkMemSpan *out) {
    *out = {};
    out->buffer = kGuest;
    out->avail = size;
    out->cls = VK_MCLS_HOST_CACHED;
    if (device_memory) out->alloc = reinterpret_cast<VmaAllocation>(0x1);
    return 1;
  };
  p_draw_idx_ind p{};
  p.prim = 4, p.itype = c.itype, p.ibuf = (u64)(uintptr_t)args, p.ind = (u64)(uintptr_t)args;
  p.count = c.with_count ? (u64)(uintptr_t)&count : 0;
  p.max = c.max, p.stride = c.stride;
  testing::internal::CaptureStderr();
  vk_exec_op_draw(ex, OP_DRAW_IDX_IND, &p);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(calls().empty()) << "the draw was recorded";
  const std::string head = std::string(" vs 00000000 itype ") + std::to_string(c.itype) + " ind " + hex(args) +
                           " count " + (c.with_count ? hex(&count) : std::string("0")) + " max " +
                           std::to_string(c.with_count ? c.max : 1) + " stride " +
                           std::to_string(c.with_count ? c.stride : 0);
  ASSERT_EQ(count_of(log, "[host] ind: f"), 1) << log;
  const size_t at = log.find("[host] ind: f") + 7;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  const size_t vs = line.find(" vs ");
  ASSERT_NE(vs, std::string::npos) << line;
  std::string want = line.substr(0, vs) + head + c.want_tail;
  for (const std::string &r : c.records)
    if (want.size() < 136) want += r;
  if (want.size() > 160) want.resize(160);
  EXPECT_EQ(line, want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndTrace,
    ::testing::Values(
        // Non-indexed: count, instances, first instance (the fourth word) of each record.
        TraceCase{"CountDraw", -1, 1, 3, 16, 0, " count=3", {" [100 x101 @103]", " [104 x105 @107]", " [108 x109 @111]"}},
        // Indexed: the fifth word is the first instance; records 24 bytes apart.
        TraceCase{"IndexedCountDraw", 1, 1, 2, 24, 0, " count=3", {" [100 x101 @104]", " [106 x107 @110]"}},
        TraceCase{"SingleDraw", -1, 0, 0, 0, 0, " count=1", {" [100 x101 @103]"}},
        TraceCase{"SingleIndexed", 2, 0, 0, 0, 0, " count=1", {" [100 x101 @104]"}},
        // At most four records, and only while the line is short.
        TraceCase{"FourRecordsAtMost", -1, 1, 7, 16, 0, " count=3",
                  {" [100 x101 @103]", " [104 x105 @107]", " [108 x109 @111]", " [112 x113 @115]"}},
        TraceCase{"DeviceMemory", -1, 1, 3, 16, 1, " (device memory)", {}}),
    [](const testing::TestParamInfo<TraceCase> &i) { return std::string(i.param.name); });

TEST_F(IndTrace, StopsAfterTheLinesAskedFor) {
  alignas(16) static u32 args[8] = {1, 1, 0, 0};
  p_draw_idx_ind p{};
  p.prim = 4, p.itype = -1, p.ind = (u64)(uintptr_t)args;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) vk_exec_op_draw(ex, OP_DRAW_IDX_IND, &p);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "[host] ind: f"), 2) << log;
  EXPECT_EQ(names(calls()).size(), 5u) << "the draws are recorded all the same";
}

}  // namespace
}  // namespace draw_test
