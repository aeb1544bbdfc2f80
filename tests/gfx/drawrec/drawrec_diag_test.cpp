// Record-time diagnostics of the bind and draw entries: the mask of stages that had a bind, the
// notices of the deferred buffer binds and the mesh-task statistics. Each runs in a child, which
// starts with fresh process-wide state and whose log can be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_state_bind_int.h"
#include "gfx/qgx/api/qgx_api_state_draw_int.h"
#include "tests/gfx/drawrec/drawrec_helpers.h"
#include "tests/support/child.h"

namespace drawrec {
namespace {

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(DrawRecDiag, StageMaskLogsTheFirstBindOfEachStage) {
  ChildResult r = run_in_child([] {
    qgx_bind_diag_reset();
    const u64 h[1] = {0x10};
    CmdObj cmd;
    call("BindUniformBuffer", cmd, {3, 0, 0xB000, 16});
    call("BindTexture", cmd, {3, 0, 0x10});        // stage 3 again, from a handle bind: no line
    call("BindImages", cmd, {30, 0, 1, A(h)});     // bit 30 (refused: past the tables)
    call("BindStorageBuffer", cmd, {40, 0, 0, 0});  // bit 31
    call("BindSeparateSampler", cmd, {0xFFFFFFFE, 0, 0x10});  // -2: bit 31 again, no line
    call("BindTextures", cmd, {9, 0, 33, A(h)});   // over 32 handles: refused before the check
    call("BindUniformBuffers", cmd, {6, 0, 0, 0});  // no buffers, still a bind of stage 6
    call("BindVertexBuffer", cmd, {0, 0xA000, 16});  // vertex buffers have no stage
    printf("mask %#x records %zu\n", qgx_bind_stage_mask(), cmd.records().size());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "mask 0xc0000048 records 3\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first buffer bind to shader stage 3\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first handle bind to shader stage 30\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first buffer bind to shader stage 40\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first buffer bind to shader stage 6\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "bind to shader stage"), 4u) << r.output;
}

// Command buffers record on several threads at once: each stage is still announced once.
TEST(DrawRecDiag, StageMaskAnnouncesEachStageOnceAcrossThreads) {
  ChildResult r = run_in_child([] {
    qgx_bind_diag_reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([] {
        CmdObj cmd;
        for (u64 stage = 0; stage < 32; ++stage) call("BindTexture", cmd, {stage, 0, 0x10});
      });
    for (auto &t : threads) t.join();
    printf("mask %#x\n", qgx_bind_stage_mask());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "mask 0xffffffff\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "bind to shader stage"), 32u) << r.output;
  EXPECT_EQ(count(r.output, "shader stage 17\n"), 1u) << r.output;
}

// Only the very first call of each deferred form may log, and only with the trace item on then;
// the form binds exactly what its plural form binds.
TEST(DrawRecDiag, DeferredBufferNoticesComeOnceFromTheFirstCall) {
  ChildResult r = run_in_child([] {
    qgx_bind_diag_reset();
    const QGXbufferRange rg[2] = {{0x100, 16}, {0x200, 32}};
    CmdObj a, b;
    rt_trace = 0;
    call("BindUniformBuffersDeferred", a, {1, 2, 2, A(rg)});  // first call, silent
    rt_trace = RT_TRACE_GFX;
    call("BindUniformBuffersDeferred", a, {1, 2, 2, A(rg)});
    call("BindStorageBuffersDeferred", a, {1, 2, 2, A(rg)});  // first call, traced
    call("BindStorageBuffersDeferred", a, {1, 2, 2, A(rg)});
    call("BindUniformBuffers", b, {1, 2, 2, A(rg)});
    call("BindUniformBuffers", b, {1, 2, 2, A(rg)});
    call("BindStorageBuffers", b, {1, 2, 2, A(rg)});
    call("BindStorageBuffers", b, {1, 2, 2, A(rg)});
    printf("calls %u %u same %d\n", qgx_bind_deferred_calls(0), qgx_bind_deferred_calls(1),
           a.stream() == b.stream() && a.rec.hw_used == b.rec.hw_used);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "calls 2 2 same 1\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: BindUniformBuffersDeferred: buffer ranges bind at record time"), 0u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: BindStorageBuffersDeferred: buffer ranges bind at record time"), 1u) << r.output;
}

TEST(DrawRecDiag, MeshStatisticsLogEvery2000DrawsWithThePerfTrace) {
  ChildResult r = run_in_child([] {
    qgx_mesh_stats_reset();
    CmdObj cmd;
    rt_trace = 0;
    call("DrawMeshTasks", cmd, {0, 7});  // not counted without the trace item
    rt_trace = RT_TRACE_PERF;
    call("DrawMeshTasks", cmd, {0, 0});  // records nothing, counts nothing
    for (int i = 0; i < 1999; ++i) call("DrawMeshTasks", cmd, {0, 5});
    QgxMeshStats s = qgx_mesh_stats();
    printf("before n %llu sum %llu max %llu\n", (unsigned long long)s.n, (unsigned long long)s.sum,
           (unsigned long long)s.max);
    call("DrawMeshTasks", cmd, {0, 2005});
    s = qgx_mesh_stats();
    printf("after n %llu sum %llu max %llu records %zu\n", (unsigned long long)s.n, (unsigned long long)s.sum,
           (unsigned long long)s.max, cmd.records().size());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "before n 1999 sum 9995 max 5\n"), 1u) << r.output;
  // (1999 × 5 + 2005) / 2000 = 6.0
  EXPECT_EQ(count(r.output, "qgx: DrawMeshTasks: 2000 draws, task groups avg 6.0 max 2005\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "after n 0 sum 0 max 0 records 2001\n"), 1u) << r.output;
}

}  // namespace
}  // namespace drawrec
