// Command-buffer calls accepted without a record, and the five that say once per process that
// what the game asked for is not reproduced.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/gfx/staterec/staterec.h"
#include "tests/support/child.h"

namespace staterec {
namespace {

// Every one appends nothing and leaves the console count alone, whatever its arguments. (The
// entries with notices are called in children only, below: a notice given in this process would
// silence the children forked after it.)
TEST(StateRecAccept, AppendsNothing) {
  const char *names[] = {
      "CommandBufferSetColorReductionEnable",   "CommandBufferSetColorReductionThresholds",
      "CommandBufferSetShaderScratchMemory",    "CommandBufferSetPatchSize",
      "CommandBufferSetConservativeRasterDilate", "CommandBufferSetTiledCacheAction",
      "CommandBufferSetTiledCacheTileSize",     "CommandBufferSetSubpixelPrecisionBias",
      "CommandBufferDiscardColor",              "CommandBufferDiscardDepthStencil",
      "CommandBufferSaveZCullData",             "CommandBufferRestoreZCullData",
      "CommandBufferOverrideSubtileSize",       "CommandBufferSetZCullZF32CompressionEnable",
  };
  for (const char *name : names) {
    SCOPED_TRACE(name);
    CmdObj cmd;
    call(name, cmd, {1, 0x1000, 0x2000, 3}, {0.5f, 0.25f});
    EXPECT_EQ(cmd.rec.seg, nullptr) << "no record, not even a host buffer";
    EXPECT_EQ(cmd.rec.cmd_used, 0u);
    EXPECT_EQ(cmd.rec.hw_used, 0u);
  }
}

// A notice: calls that ask for what is drawn anyway say nothing; the first call that asks for
// something else logs its line, and no later call of the run logs again.
struct Notice {
  const char *name;
  std::vector<std::pair<std::vector<u64>, std::vector<float>>> quiet;  // ints, floats
  std::pair<std::vector<u64>, std::vector<float>> loud;
  std::pair<std::vector<u64>, std::vector<float>> loud_again;  // a different request, same notice
  const char *line;                                          // the notice of `loud`
  const char *stem;                                          // what every form of the notice holds
};

class StateRecNotice : public testing::TestWithParam<Notice> {};

TEST_P(StateRecNotice, OnlyTheFirstRequestIsLogged) {
  const Notice &k = GetParam();
  ChildResult r = run_in_child([&k] {
    CmdObj cmd;
    for (const auto &q : k.quiet) call(k.name, cmd, q.first, q.second);
    printf("quiet done\n");
    fflush(stdout);
    call(k.name, cmd, k.loud.first, k.loud.second);
    call(k.name, cmd, k.loud.first, k.loud.second);
    call(k.name, cmd, k.loud_again.first, k.loud_again.second);
    printf("records %zu\n", cmd.records().size());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, k.line), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, k.stem), 1u) << r.output;
  EXPECT_GT(r.output.find(k.stem), r.output.find("quiet done")) << r.output;
  EXPECT_EQ(count_of(r.output, "records 0\n"), 1u) << r.output;
}

const float kNaN = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Entries, StateRecNotice,
    testing::Values(
        Notice{"CommandBufferSetLineWidth",
               {{{}, {1.0f}}},
               {{}, {2.5f}},
               {{}, {kNaN}},
               "qgx: SetLineWidth 2.5: lines are drawn 1 pixel wide\n",
               "lines are drawn 1 pixel wide"},
        Notice{"CommandBufferSetLineWidth",
               {{{}, {1.0f}}},
               {{}, {kNaN}},
               {{}, {0.5f}},
               "qgx: SetLineWidth nan: lines are drawn 1 pixel wide\n",
               "lines are drawn 1 pixel wide"},
        Notice{"CommandBufferSetConservativeRasterEnable",
               {{{0}, {}}, {{0x100}, {}}},
               {{kJunk | 1}, {}},
               {{0xFF}, {}},
               "qgx: conservative rasterisation requested: drawn normally\n",
               "conservative rasterisation requested"},
        Notice{"CommandBufferSetSampleMask",
               {{{0xFFFF}, {}}, {{0xFFFFFFFF}, {}}, {{kJunk | 0x1FFFF}, {}}},
               {{0x1FFFE}, {}},
               {{0}, {}},
               "qgx: SetSampleMask 0x1fffe: fixed-function sample mask not applied\n",
               "fixed-function sample mask not applied"},
        Notice{"CommandBufferSetDepthBounds",
               {{{1}, {0.0f, 1.0f}}, {{0}, {0.25f, 0.5f}}, {{0x200}, {0.5f, 0.75f}}, {{1}, {-1.0f, 2.0f}}},
               {{kJunk | 1}, {0.25f, 1.0f}},
               {{1}, {0.0f, 0.5f}},
               "qgx: SetDepthBounds [0.25, 1]: depth-bounds test not applied (fragments outside the range are "
               "kept)\n",
               "depth-bounds test not applied"},
        Notice{"CommandBufferSetProvokingVertexMode",
               {{{0}, {}}, {{kJunk}, {}}},
               {{1}, {}},
               {{0xFFFFFFFF}, {}},
               "qgx: SetProvokingVertexMode 1: provoking-vertex conversion not implemented\n",
               "provoking-vertex conversion not implemented"}),
    [](const testing::TestParamInfo<Notice> &i) {
      return std::string(i.param.name + strlen("CommandBuffer")) + "_" + std::to_string(i.index);
    });

}  // namespace
}  // namespace staterec
