// Calls that record nothing: binds outside the replay's tables, too many handles or vertex
// buffers, draws of nothing. Each refusal that is logged names its values; none leaves a record
// behind, not even part of a multi-record bind.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_api_state_bind_int.h"
#include "tests/gfx/drawrec/drawrec_helpers.h"
#include "tests/support/child.h"

namespace drawrec {
namespace {

const u64 handles[40] = {};
const QGXbufferRange ranges[20] = {};

struct Refusal {
  const char *name;
  std::vector<u64> args;
  const char *line;  // the log line (a regular expression), or null for a silent refusal
};

const u64 H = A(handles), R = A(ranges), NEG = 0xFFFFFFFF;

const Refusal refusals[] = {
    // Stages and slots past the tables a replay keeps per stage.
    {"BindUniformBuffer", {8, 0, 0xB000, 16}, "qgx: BindUniformBuffer stage 8 first 0 n 1 out of range"},
    {"BindUniformBuffer", {0, 18, 0xB000, 16}, "qgx: BindUniformBuffer stage 0 first 18 n 1 out of range"},
    {"BindUniformBuffer", {NEG, 0, 0xB000, 16}, "qgx: BindUniformBuffer stage -1 first 0 n 1 out of range"},
    {"BindStorageBuffer", {0, 16, 0xB000, 16}, "qgx: BindStorageBuffer stage 0 first 16 n 1 out of range"},
    {"BindStorageBuffer", {0, NEG, 0xB000, 16}, "qgx: BindStorageBuffer stage 0 first -1 n 1 out of range"},
    {"BindUniformBuffers", {0, 16, 3, R}, "qgx: BindUniformBuffers stage 0 first 16 n 3 out of range"},
    {"BindStorageBuffers", {31, 0, 1, R}, "qgx: BindStorageBuffers stage 31 first 0 n 1 out of range"},
    {"BindStorageBuffersDeferred", {0, 15, 2, R}, "qgx: BindStorageBuffersDeferred stage 0 first 15 n 2 out of range"},
    {"BindUniformBuffers", {0, 0x7FFFFFFF, 2, R}, "qgx: BindUniformBuffers stage 0 first 2147483647 n 2 out of range"},
    {"BindTexture", {0, 128, 0x11}, "qgx: BindTexture stage 0 first 128 n 1 out of range"},
    {"BindSeparateTexture", {8, 0, 0x11}, "qgx: BindSeparateTexture stage 8 first 0 n 1 out of range"},
    {"BindImage", {0, 32, 0x11}, "qgx: BindImage stage 0 first 32 n 1 out of range"},
    {"BindSeparateSampler", {0, NEG, 0x11}, "qgx: BindSeparateSampler stage 0 first -1 n 1 out of range"},
    {"BindTextures", {0, 120, 9, H}, "qgx: BindTextures stage 0 first 120 n 9 out of range"},
    {"BindImages", {0, 31, 2, H}, "qgx: BindImages stage 0 first 31 n 2 out of range"},
    {"BindSeparateSamplersDeferred", {NEG, 0, 1, H}, "qgx: BindSeparateSamplersDeferred stage -1 first 0 n 1 out of range"},
    {"BindImagesDeferred", {2, 0x7FFFFFF0, 32, H}, "qgx: BindImagesDeferred stage 2 first 2147483632 n 32 out of range"},
    // Handle counts above 32, as unsigned.
    {"BindTextures", {0, 0, 33, H}, "qgx: bind of 33 handles"},
    {"BindSeparateSamplers", {0, 0, NEG, H}, "qgx: bind of -1 handles"},
    // Vertex buffers.
    {"BindVertexBuffers", {10, 7, R}, "qgx: BindVertexBuffers first 10 n 7"},
    {"BindVertexBuffers", {NEG, 1, R}, "qgx: BindVertexBuffers first -1 n 1"},
    {"BindVertexBuffers", {0, NEG, R}, "qgx: BindVertexBuffers first 0 n -1"},
    {"BindVertexBuffer", {16, 0xA000, 16}, "qgx: BindVertexBuffers first 16 n 1"},
    {"BindVertexBuffer", {NEG, 0xA000, 16}, "qgx: BindVertexBuffers first -1 n 1"},
    // An array of elements without the array.
    {"BindTextures", {0, 0, 2, 0}, "qgx: BindTextures of 2 elements without an array"},
    {"BindUniformBuffers", {0, 0, 1, 0}, "qgx: BindUniformBuffers of 1 elements without an array"},
    // Nothing to do.
    {"BindUniformBuffers", {0, 0, 0, R}, nullptr},
    {"BindStorageBuffers", {0, 0, NEG, R}, nullptr},
    {"BindTextures", {0, 0, 0, H}, nullptr},
    {"DrawArraysInstanced", {4, 0, 3, 0, 0}, nullptr},
    {"DrawArraysInstanced", {4, 0, 3, 0, NEG}, nullptr},
    {"DrawElementsInstanced", {4, 1, 3, 0xD000, 0, 0, 0}, nullptr},
    {"DrawMeshTasks", {0, 0}, nullptr},
    {"DrawMeshTasks", {0, 0xFFFFFFFB}, nullptr},
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, RecordNothing) {
  const Refusal &r = GetParam();
  ChildResult res = run_in_child([&] {
    CmdObj cmd;
    call(r.name, cmd, r.args);
    printf("records %zu hw %llu\n", cmd.records().size(), (unsigned long long)cmd.rec.hw_used);
  });
  ASSERT_EQ(res.exit_code, 0) << res.output;
  EXPECT_NE(res.output.find("records 0 hw 0\n"), std::string::npos) << res.output;
  if (r.line)
    EXPECT_TRUE(std::regex_search(res.output, std::regex(r.line))) << r.line << "\n" << res.output;
  else
    EXPECT_EQ(res.output.find("qgx: Bind"), std::string::npos) << res.output;
}

std::string refusal_name(const testing::TestParamInfo<Refusal> &info) {
  return std::to_string(info.index) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::ValuesIn(refusals), refusal_name);

// A refused call between two good ones leaves the stream as if it had not been made.
TEST(DrawRecRefusals, LeaveTheRecordsAroundThemAlone) {
  const QGXbufferRange three[3] = {{0x100, 1}, {0x200, 2}, {0x300, 3}};
  CmdObj a, b;
  call("BindUniformBuffers", a, {1, 0, 3, A(three)});
  call("BindUniformBuffers", a, {1, 16, 3, A(three)});
  call("BindTextures", a, {1, 126, 3, A(three)});
  call("BindUniformBuffers", a, {1, 15, 3, A(three)});
  call("BindUniformBuffers", b, {1, 0, 3, A(three)});
  call("BindUniformBuffers", b, {1, 15, 3, A(three)});
  EXPECT_EQ(a.stream(), b.stream());
  EXPECT_EQ(a.rec.hw_used, b.rec.hw_used);
  EXPECT_EQ(a.records().size(), 6u);
}

// Every bind record the entries can produce passes the test a replay applies before it indexes.
TEST(DrawRecRefusals, EveryRecordedBindIsInRange) {
  const u64 h[32] = {};
  CmdObj cmd;
  for (u64 stage : {0ull, 5ull, 7ull, 8ull, 0xFFFFFFFFull, 31ull})
    for (u64 first : {0ull, 15ull, 17ull, 18ull, 31ull, 96ull, 127ull, 128ull, 0xFFFFFFFFull})
      for (u64 n : {1ull, 2ull, 32ull}) {
        for (const char *e : {"BindUniformBuffers", "BindStorageBuffers"}) call(e, cmd, {stage, first, n, A(h)});
        for (const char *e : {"BindTextures", "BindImages", "BindSeparateSamplersDeferred"})
          call(e, cmd, {stage, first, n, A(h)});
        for (const char *e : {"BindUniformBuffer", "BindStorageBuffer", "BindTexture", "BindImage", "BindSeparateSampler"})
          call(e, cmd, {stage, first, 0x10});
      }
  int binds = 0;
  for (const op_hdr *h : cmd.records()) {
    const void *p = qgx_op_payload(h);
    if (h->op == OP_BIND_UBO || h->op == OP_BIND_SSBO) {
      const auto *b = (const p_bind_buf *)p;
      EXPECT_TRUE(qgx_bind_in_range(h->op, b->stage, b->index, 1)) << h->op << " " << b->stage << " " << b->index;
    } else {
      const auto *b = (const p_bind_handles *)p;
      EXPECT_TRUE(qgx_bind_in_range(h->op, b->stage, b->first, b->n) && b->n >= 1 && b->n <= QGX_BIND_HANDLES_MAX)
          << h->op << " " << b->stage << " " << b->first << " " << b->n;
    }
    ++binds;
  }
  // Stages 0, 5 and 7 at the slots that fit: the loop above is not vacuous.
  EXPECT_GT(binds, 100);
}

}  // namespace
}  // namespace drawrec
