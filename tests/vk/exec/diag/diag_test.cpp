// The draw diagnostics without a device: the ring of recent programs and the report a device
// loss prints (the driver's fault query replaced by a script), the timing summary and the census
// of repeated draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/diag/diag_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
int count_of(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

// Prepared shaders whose keys are 32 copies of one byte.
struct Shaders {
  GfxShader s[256]{};
  Shaders() {
    // Shader i has 32 key bytes of value i, so key_hex(i) is the text expected for it: sh[10]
    // reads as "0a" 32 times.
    for (int i = 0; i < 256; i++) memset(s[i].key, i, 32);
  }
  GfxShader *operator[](int i) { return &s[i]; }
};

std::string key_hex(int b) {
  char two[3];
  snprintf(two, sizeof two, "%02x", b);
  std::string out;
  for (int i = 0; i < 32; i++) out += two;
  return out;
}

// The program lines of a report ("  <key> <key>"), in order.
std::vector<std::string> program_lines(const std::string &log) {
  std::vector<std::string> out;
  // Three spaces after the tag mark a program line; a line with fewer is passed over. The cut at 7
  // removes the tag and one space, which is why the expected lines begin with two.
  const std::string lead = "[host]   ";
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline is still read: end becomes the log's size, and at then steps
    // past it and ends the loop.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.rfind(lead, 0) == 0) out.push_back(line.substr(7));
    at = end + 1;
  }
  return out;
}

// The hook is a plain function with no state of its own, so its count lives here and SetUp zeroes
// it.
int crumbs_reports;
void count_crumbs() { crumbs_reports++; }

// Runs each test with the process-wide diagnostic state reset on both sides and the crumbs_report
// hook swapped for a counter. Tests add programs with recent_note and read the result through
// report(), which captures what vk_exec_recent_log writes to stderr.
class Recent : public ::testing::Test {
 protected:
  Shaders sh;
  decltype(vk_hooks.crumbs_report) saved_crumbs = nullptr;
  void SetUp() override {
    diag_test_reset();
    diag_test_fault_fn(nullptr);
    // Saved before the next line replaces it; the other way round, TearDown would put count_crumbs
    // back.
    saved_crumbs = vk_hooks.crumbs_report;
    vk_hooks.crumbs_report = count_crumbs;
    crumbs_reports = 0;
  }
  void TearDown() override {
    vk_hooks.crumbs_report = saved_crumbs;
    diag_test_fault_fn(nullptr);
    diag_test_reset();
  }
  std::string report() {
    testing::internal::CaptureStderr();
    vk_exec_recent_log();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Recent, FewerThanTheRingStartsAtTheFirst) {
  recent_note(sh[1], sh[2]);
  // A null fragment shader still makes an entry. Its line is the vertex key and a space with
  // nothing after it, hence the trailing space expected below.
  recent_note(sh[3], nullptr);
  recent_note(sh[4], sh[5]);
  const std::string log = report();
  EXPECT_EQ(count_of(log, "vk_exec: the last 3 programs drawn or dispatched with (oldest first; prepared SPIR-V keys):"),
            1)
      << log;
  EXPECT_EQ(program_lines(log), (std::vector<std::string>{"  " + key_hex(1) + " " + key_hex(2), "  " + key_hex(3) + " ",
                                                          "  " + key_hex(4) + " " + key_hex(5)}));
}

TEST_F(Recent, NothingDrawnGivesAnEmptyList) {
  const std::string log = report();
  EXPECT_EQ(count_of(log, "vk_exec: the last 0 programs drawn or dispatched with"), 1) << log;
  EXPECT_TRUE(program_lines(log).empty()) << log;
}

TEST_F(Recent, TheRingKeepsTheLastSixtyFourOldestFirst) {
  for (int i = 0; i < 100; i++) recent_note(sh[i + 1], nullptr);
  const std::vector<std::string> lines = program_lines(report());
  ASSERT_EQ(lines.size(), 64u);
  for (int j = 0; j < 64; j++) EXPECT_EQ(lines[j], "  " + key_hex(37 + j) + " ") << j;
}

// A note with the same vertex shader as the newest entry is dropped, whatever its fragment shader,
// null included. Only the newest entry is compared, so shader 1 enters again once shader 4 has
// come between.
TEST_F(Recent, OneVertexShaderWithSeveralFragmentShadersEntersOnlyTheFirstPair) {
  recent_note(sh[1], sh[2]);
  recent_note(sh[1], sh[3]);
  recent_note(sh[1], nullptr);
  recent_note(sh[4], sh[3]);
  recent_note(sh[1], sh[5]);  // not the last entry's vertex shader: entered
  EXPECT_EQ(program_lines(report()),
            (std::vector<std::string>{"  " + key_hex(1) + " " + key_hex(2), "  " + key_hex(4) + " " + key_hex(3),
                                      "  " + key_hex(1) + " " + key_hex(5)}));
  // Five notes, three entered: a dropped note does not advance the position.
  EXPECT_EQ(recent_at.load(), 3u);
}

// A scripted driver answer.
struct Script {
  // first answers the counts call and second the records call.
  VkResult first = VK_SUCCESS, second = VK_SUCCESS;
  u32 addresses = 2, vendors = 1;
  int calls = 0;
  u32 asked_addresses = 0, asked_vendors = 0;
  // Starts at 1 so that the 0 expected later can only come from the records call.
  VkDeviceSize asked_binary = 1;
};
// The driver entry point takes no user pointer, so fake_fault finds its script here. A test sets
// it before the report and clears it before its local Script goes away.
Script *script;

VKAPI_ATTR VkResult VKAPI_CALL fake_fault(VkDevice, VkDeviceFaultCountsEXT *counts, VkDeviceFaultInfoEXT *info) {
  script->calls++;
  // The query is made twice: with no info it returns how many records there are, and with info it
  // fills the caller's arrays, bounded by the counts the caller passes in.
  if (!info) {
    counts->addressInfoCount = script->addresses;
    counts->vendorInfoCount = script->vendors;
    // A nonzero size is offered on purpose: the caller has to set it to 0 itself to decline the
    // vendor data block.
    counts->vendorBinarySize = 4096;
    return script->first;
  }
  script->asked_addresses = counts->addressInfoCount;
  script->asked_vendors = counts->vendorInfoCount;
  script->asked_binary = counts->vendorBinarySize;
  snprintf(info->description, sizeof info->description, "page fault in a test");
  static const VkDeviceFaultAddressTypeEXT types[] = {VK_DEVICE_FAULT_ADDRESS_TYPE_WRITE_INVALID_EXT,
                                                      VK_DEVICE_FAULT_ADDRESS_TYPE_INSTRUCTION_POINTER_FAULT_EXT};
  // Types alternate and addresses rise by one, so record 0 is an invalid write at 0x10000 and
  // record 1 an instruction pointer fault at 0x10001.
  for (u32 i = 0; i < counts->addressInfoCount; i++)
    info->pAddressInfos[i] = {types[i % 2], 0x10000ull + i, 0xfff};
  for (u32 i = 0; i < counts->vendorInfoCount; i++) {
    snprintf(info->pVendorInfos[i].description, VK_MAX_DESCRIPTION_SIZE, "unit %u", i);
    info->pVendorInfos[i].vendorFaultCode = 0x40 + i;
    info->pVendorInfos[i].vendorFaultData = 0xabc;
  }
  return script->second;
}

// Reports twice after a single fault. The driver is asked only for the first report, two calls in
// all, while the breadcrumbs hook and the program list run for both.
TEST_F(Recent, FaultRecordsOnceBreadcrumbsAndProgramsEveryTime) {
  Script s;
  script = &s;
  diag_test_fault_fn(fake_fault);
  recent_note(sh[7], sh[8]);
  const std::string first = report();
  const std::string second = report();
  EXPECT_EQ(count_of(first, "vk: device fault: page fault in a test; 2 addresses, 1 vendor records"), 1) << first;
  EXPECT_EQ(count_of(first, "vk: device fault: write invalid at 0x10000 (precision 0xfff)"), 1) << first;
  EXPECT_EQ(count_of(first, "vk: device fault: instruction pointer fault at 0x10001 (precision 0xfff)"), 1) << first;
  EXPECT_EQ(count_of(first, "vk: device fault: vendor unit 0, code 0x40, data 0xabc"), 1) << first;
  EXPECT_EQ(count_of(second, "device fault"), 0) << second;
  EXPECT_EQ(s.calls, 2) << "counts, then records, once";
  EXPECT_EQ(s.asked_binary, 0u) << "the vendor data block is not asked for";
  EXPECT_EQ(crumbs_reports, 2);
  for (const std::string &log : {first, second}) {
    EXPECT_EQ(count_of(log, "vk_exec: the last 1 programs drawn or dispatched with"), 1) << log;
    EXPECT_EQ(program_lines(log), (std::vector<std::string>{"  " + key_hex(7) + " " + key_hex(8)}));
  }
  script = nullptr;
}

// One scripted answer and what the report makes of it. want_asked_addresses is the address count
// passed to the records call, and stays 0 when a failed counts call means no records are asked
// for. A failed records call prints its result, -4 for VK_ERROR_DEVICE_LOST, but VK_INCOMPLETE
// still counts as an answer. Counts are cut to 16: with 40 addresses the last one shown is number
// 15, at 0x1000f.
struct FaultCase {
  const char *name;
  VkResult first, second;
  u32 addresses, vendors;
  std::vector<std::string> want;  // lines that appear once
  u32 want_asked_addresses;
};

class FaultAnswers : public Recent, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultAnswers, WhatTheReportSays) {
  const FaultCase &c = GetParam();
  Script s;
  s.first = c.first, s.second = c.second, s.addresses = c.addresses, s.vendors = c.vendors;
  script = &s;
  diag_test_fault_fn(fake_fault);
  const std::string log = report();
  for (const std::string &line : c.want) EXPECT_EQ(count_of(log, line), 1) << line << "\n" << log;
  EXPECT_EQ(s.asked_addresses, c.want_asked_addresses);
  script = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultAnswers,
    ::testing::Values(
        FaultCase{"CountsFail", VK_ERROR_OUT_OF_HOST_MEMORY, VK_SUCCESS, 1, 0,
                  {"vk: device fault: no information from the driver\n"}, 0},
        FaultCase{"RecordsFail", VK_SUCCESS, VK_ERROR_DEVICE_LOST, 1, 0,
                  {"vk: device fault: no information from the driver (-4)"}, 1},
        FaultCase{"IncompleteIsAnAnswer", VK_SUCCESS, VK_INCOMPLETE, 1, 0,
                  {"vk: device fault: page fault in a test; 1 addresses, 0 vendor records"}, 1},
        FaultCase{"AtMostSixteenOfEach", VK_SUCCESS, VK_SUCCESS, 40, 17,
                  {"vk: device fault: page fault in a test; 16 addresses, 16 vendor records",
                   "at 0x1000f (precision", "vendor unit 15,"},
                  16},
        FaultCase{"NoRecords", VK_SUCCESS, VK_SUCCESS, 0, 0,
                  {"vk: device fault: page fault in a test; 0 addresses, 0 vendor records"}, 0}),
    [](const testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST(DrawTiming, SummaryPerDrawThenCleared) {
  char buf[1024];
  // The counters are globals, so the test sets its own starting value.
  pd_n = 0;
  EXPECT_EQ(vk_exec_draw_timing(buf, sizeof buf, 1.0), 0) << "no draw counted";
  pd_n = 4;
  // The last argument turns ticks into microseconds, and the sum is divided by the draws. With 0.5
  // and 4 draws, entry 0 gives 4 * 0.5 / 4 = 0.50 and entry 6 gives 28 * 0.5 / 4 = 3.50; each
  // br_tsc entry gives 40 * 0.5 / 4 = 5.00.
  for (int i = 0; i < PD_N_; i++) pd_tsc[i] = 4 * (i + 1);
  for (int i = 0; i < BR_N_; i++) br_tsc[i] = 40;
  // Counts are per draw, 8 hits / 4 = 2.00, but the miss time is per miss: 10 ticks * 0.5 / 2
  // misses = 2.50.
  td_stat[TD_HIT] = 8, td_stat[TD_HIT_FIRST] = 2, td_stat[TD_MISS] = 2, td_stat[TD_NOMEMO] = 1;
  td_stat[TD_MISS_TSC] = 10, td_stat[TD_HIT_TSC] = 4, td_stat[TD_LOCK_TSC] = 2;
  const int n = vk_exec_draw_timing(buf, sizeof buf, 0.5);
  const std::string s(buf);
  EXPECT_EQ(n, (int)s.size());
  EXPECT_EQ(s,
            " pass and scissor 0.50, shaders 1.00, feedback 1.50, pipeline 2.00, pipeline bind and state 2.50, "
            "resources 3.00, vertex buffers 3.50; resources: signature 5.00, c0 and support 5.00, uniform blocks "
            "5.00, storage buffers 5.00, textures 5.00, null check 5.00, sets and pushes 5.00; textures per draw: "
            "memo hits 2.00 (first in the submission 0.50), misses 0.50 (2.50 us each), not memoised 0.25; hit "
            "0.250 us, lock 0.250 us per draw");
  EXPECT_EQ(pd_n, 0u);
  EXPECT_EQ(td_stat[TD_HIT], 0u);
  EXPECT_EQ(br_tsc[BR_SETS], 0u);
  // Printing the summary also zeroes the counters, so a second call finds no draws and returns 0.
  EXPECT_EQ(vk_exec_draw_timing(buf, sizeof buf, 0.5), 0) << "cleared";
  // A short buffer holds what fits and stays terminated.
  pd_n = 1;
  pd_tsc[0] = 1;
  char small[40];
  // The result is the length really stored, below 40, not the length the full text would have had.
  const int m = vk_exec_draw_timing(small, sizeof small, 1.0);
  EXPECT_EQ(m, (int)strlen(small));
  EXPECT_LT(m, 40);
  EXPECT_EQ(std::string(small).rfind(" pass and scissor 1.00", 0), 0u) << small;
}

TEST(RepeatStats, SameProgramAndSameEverything) {
  setenv("KZV_BIND_STATS", "1", 1);
  // The setting is read again here, since changing the environment alone need not reach a value
  // already read.
  bind_test_reread();
  diag_test_reset();
  VkExec ex{};
  prog_t prog{};
  ex.prog = &prog;
  // Stands only for the identity of a pipeline. No object lies at this address, so it must not be
  // dereferenced.
  const VkPipeInfo *info = reinterpret_cast<const VkPipeInfo *>(0x1000);
  // Changes pile up in the same ex, and each draw is compared with the one before it. A new
  // uniform buffer address or vp value breaks only same_all; a new texture in stage 0 or a new
  // primitive breaks same_prog as well.
  struct Step {
    void (*change)(VkExec *);
    u64 want_prog, want_all;  // added by this draw
  } steps[] = {
      {[](VkExec *) {}, 0, 0},  // the first draw has none before it
      {[](VkExec *) {}, 1, 1},
      {[](VkExec *e) { e->ubo[1][3].addr = 0x5000; }, 1, 0},
      {[](VkExec *) {}, 1, 1},
      {[](VkExec *e) { e->tex[0][5] = 0x77; }, 0, 0},
      {[](VkExec *e) { e->vp[0][2] = 3.0f; }, 1, 0},
      {[](VkExec *e) { e->tex[4][5] = 0x77; }, 1, 1},  // a stage the census does not look at
      {[](VkExec *e) { e->pipe.prim = 9; }, 0, 0},
  };
  int i = 0;
  for (const Step &s : steps) {
    s.change(&ex);
    // The census adds to shared counters, so each step checks the difference its own draw makes.
    const u64 p0 = BS.same_prog, a0 = BS.same_all;
    repeat_stats(&ex, info);
    EXPECT_EQ(BS.same_prog - p0, s.want_prog) << "step " << i;
    EXPECT_EQ(BS.same_all - a0, s.want_all) << "step " << i;
    i++;
  }
  unsetenv("KZV_BIND_STATS");
  bind_test_reread();
  // ex has not changed since the last step, so both draws would count as repeats if the census
  // were still on.
  const u64 p0 = BS.same_prog;
  repeat_stats(&ex, info);
  repeat_stats(&ex, info);
  EXPECT_EQ(BS.same_prog, p0) << "off without the setting";
}

}  // namespace
