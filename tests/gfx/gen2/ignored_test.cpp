// Setters of absent features: the logged ones write one line per process each, the others none;
// skipped mesh-task draws log their first eight and are all counted; debug domain identifiers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gfx/qgx/host/gfx.h"
#include "tests/gfx/objstate/obj_call.h"
#include "tests/support/child.h"

namespace {

// Runs entries by name through `call`, with a patterned object as first argument, and judges them
// by the text the run leaves behind. The calls happen inside `run_in_child`, so log-once flags,
// log limits and id counters used up in one test don't carry over to the next. The child prints
// what only it can see, such as whether its object changed, and the parent searches the captured
// output. The name tables drive both sides: the child calls each entry in them and the parent
// looks for the matching lines.
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

const char *const kLogged[] = {
    "qgxCommandBufferSetComputeOverlapMode",          "qgxCommandBufferSetComputeEnable",
    "qgxCommandBufferSetComputeEnableConditional",    "qgxCommandBufferSetCopyEnable",
    "qgxCommandBufferSetCopyEnableConditional",       "qgxCommandBufferSetConservativeRasterMode",
    "qgxCommandBufferSetGeometryProcessingMode",      "qgxCommandBufferSetRepresentativeFragmentTest",
    "qgxCommandBufferSetExclusiveScissor",            "qgxCommandBufferSetExclusiveScissors",
    "qgxCommandBufferEnableExclusiveScissor",         "qgxCommandBufferPushDebugGroupGraphics",
    "qgxCommandBufferPushDebugGroupCompute",          "qgxCommandBufferPopDebugGroupGraphics",
    "qgxCommandBufferPopDebugGroupCompute",           "qgxCommandBufferInsertDebugMarkerGraphics",
    "qgxCommandBufferInsertDebugMarkerCompute",       "qgxCommandBufferSetGraphicsWorkloadPriority",
    "qgxCommandBufferSetComputeWorkloadPriority",     "qgxCommandBufferSetResourceOccupancy",
    "qgxMultisampleStateSetCoverageTruncationEnable", "qgxCommandBufferBindShadingRateImage",
    "qgxCommandBufferSetShadingRatePaletteMode",      "qgxCommandBufferShadingRateImagePalette",
    "qgxCommandBufferBeginTransformFeedback",         "qgxCommandBufferSetStencilCullCriteria",
    "qgxCommandBufferSetViewportSwizzles",            "qgxCommandBufferSetInnerTessellationLevels",
    "qgxTextureBuilderSetGLTextureName",              "qgxDeviceMessageBufferSetDefaults",
    "qgxProgramSetSampleShading",                     "qgxCommandBufferBindAccelerationStructure",
    "qgxCommandBufferBindAccelerationStructures",     "qgxCommandBufferBindAccelerationStructuresDeferred",
    "qgxCommandBufferBuildAccelerationStructures",    "qgxCommandBufferCompactAccelerationStructure",
    "qgxCommandBufferCopyAccelerationStructure",      "qgxCommandBufferRelocateAccelerationStructure",
    "qgxCommandBufferDispatchRays",                   "qgxCommandBufferDispatchRaysIndirect",
};
// The total of 41 lines expected below is these 40 entries plus one for the recording mode, so a
// change in the table's length must change that total too.
static_assert(sizeof kLogged / sizeof kLogged[0] == 40);

const char *const kSilent[] = {
    "qgxQueueBuilderSetPrimaryQueue",        "qgxQueueBuilderSetRayTracingMemorySize",
    "qgxWindowBuilderSetColorSpace",         "qgxWindowBuilderSetHdrDisplayMetadata",
    "qgxWindowBuilderSetHdrContentMetadata", "qgxWindowSetHdrDisplayMetadata",
    "qgxWindowSetHdrContentMetadata",
};

// The object the entries get, which none of them may touch.
struct Obj {
  alignas(16) u8 bytes[192];
  // A nonzero fill lets a stray write of zeros show up as well.
  Obj() { memset(bytes, 0x6B, sizeof bytes); }
  bool untouched() const {
    for (u8 b : bytes)
      if (b != 0x6B) return false;
    return true;
  }
};

TEST(Gen2Ignored, EachLoggedSetterLogsOnceWithItsFirstValue) {
  ChildResult r = run_in_child([] {
    Obj o;
    for (const char *n : kLogged)
      for (u64 v : {0x1234ull, 0x5678ull, 0x9ABCull}) call(n, &o, {v});
    // The expected text is -2, which is the low half 0xFFFFFFFE read as a signed 32-bit number;
    // the junk bits must not reach the log.
    for (int i = 0; i < 3; ++i) call("qgxCommandBufferSetRecordingMode", &o, {kJunk | 0xFFFFFFFEu});
    for (const char *n : kSilent) call(n, &o, {0x4321});
    printf("untouched %d\n", o.untouched());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The space and value after the name keep qgxCommandBufferBindAccelerationStructure from also
  // matching the line of the longer qgxCommandBufferBindAccelerationStructures.
  for (const char *n : kLogged)
    EXPECT_EQ(count(r.output, std::string("qgx2: ") + n + " (0x1234) ignored\n"), 1u) << n;
  EXPECT_EQ(count(r.output, "qgx2: CommandBufferSetRecordingMode -2 (ignored)\n"), 1u) << r.output;
  // The total catches extra lines that the searches by exact text would miss, such as a second
  // line with 0x5678.
  EXPECT_EQ(count(r.output, "qgx2: "), 41u) << r.output;
  for (const char *n : kSilent) EXPECT_EQ(count(r.output, n), 0u) << n;
  EXPECT_EQ(count(r.output, "untouched 1\n"), 1u) << r.output;
}

// Each pair holds the entry to call and the shorter name its log line uses.
const char *const kMesh[][2] = {
    {"qgxCommandBufferDrawMeshTasks3D", "DrawMeshTasks3D"},
    {"qgxCommandBufferDrawMeshTasksIndirect", "DrawMeshTasksIndirect"},
    {"qgxCommandBufferDrawMeshTasks3DIndirect", "DrawMeshTasks3DIndirect"},
    {"qgxCommandBufferMultiDrawMeshTasksIndirect", "MultiDrawMeshTasksIndirect"},
    {"qgxCommandBufferMultiDrawMeshTasks3DIndirect", "MultiDrawMeshTasks3DIndirect"},
    {"qgxCommandBufferMultiDrawMeshTasksIndirectCount", "MultiDrawMeshTasksIndirectCount"},
    {"qgxCommandBufferMultiDrawMeshTasks3DIndirectCount", "MultiDrawMeshTasks3DIndirectCount"},
};

// Eleven skipped draws over the seven entries (the first three twice): eight log lines in call
// order, every draw in the statistics, nothing written to the command buffer.
TEST(Gen2Ignored, SkippedMeshDrawsLogTheFirstEightAndAreAllCounted) {
  ChildResult r = run_in_child([] {
    Obj o;
    // Only the growth of the counter is compared, so the test doesn't depend on its starting
    // value.
    u64 before = gfx_stats().draws_skipped;
    // Calls 7 to 10 wrap round to entries 0 to 3. The limit of eight is shared by the entries: a
    // limit for each one would let all eleven lines through.
    for (int i = 0; i < 11; ++i) call(kMesh[i % 7][0], &o, {1, 2, 3, 4});
    printf("skipped +%llu untouched %d\n", (unsigned long long)(gfx_stats().draws_skipped - before),
           o.untouched());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "skipped +11 untouched 1\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "(mesh shaders not supported yet)"), 8u) << r.output;
  size_t at = 0;
  for (int i = 0; i < 8; ++i) {
    std::string line = std::string("qgx2: ") + kMesh[i % 7][1] + " skipped (mesh shaders not supported yet)\n";
    at = r.output.find(line, at);
    ASSERT_NE(at, std::string::npos) << i << ": " << line << r.output;
    // The next search starts behind this match, which proves the order and keeps call 7, the same
    // text as call 0, from matching the first line again.
    at += line.size();
  }
}

TEST(Gen2Ignored, DebugDomainIdsCountFromOne) {
  ChildResult r = run_in_child([] {
    Obj o;
    for (int i = 0; i < 3; ++i)
      printf("id %llu\n", (unsigned long long)call("qgxDeviceGenerateDebugDomainId", &o).x[0]);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // One search for the three lines together also proves that the ids come in sequence.
  EXPECT_NE(r.output.find("id 1\nid 2\nid 3\n"), std::string::npos) << r.output;
}

}  // namespace
