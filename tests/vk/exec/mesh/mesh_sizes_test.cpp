// Scratch sizes of task/mesh draws as compute, and the rule that decides whether those draws run
// as compute at all.
#include <gtest/gtest.h>

#include <string>

#include "gfx/vk/exec/mesh/mesh_int.h"

namespace {

// Checks two pure functions with tables, without a device. The first turns a group count into the
// byte sizes of the scratch areas of one draw, or refuses; the second turns the setting, the
// device's features and the driver number into an on/off answer and the words logged for it.
// Refused sizes are compared too and must all be zero.
struct SizeCase {
  const char *name;
  i64 groups;
  int task;
  int fits;
  MeshSizes want;
};

// With a task stage each group counts as 32 mesh groups, so 2 groups give 64, with 2 * 4100 = 8200
// bytes of task records and 64 * 4 = 256 bytes of map. At 6987 groups the five areas total 2 147
// 328 716 bytes and still fit; one more group adds 307 332 and is refused.
const SizeCase kSizes[] = {
    {"MeshOnlyTenGroups", 10, 0, 1, {10, 256, 87040, 7680, 40, 0}},
    {"TaskAndMeshTwoGroups", 2, 1, 1, {64, 8200, 557056, 49152, 256, 32}},
    // 32 x 15421 mesh groups need 4 295 180 288 bytes of vertices: past 2^32, which 32-bit sizes
    // wrapped to 213 k while the passes wrote all of it.
    {"VerticesPast32Bits", 15421, 1, 0, {}},
    {"LargestGroupCount", 0x7FFFFFFF, 0, 0, {}},
    {"LastThatFits", 6987, 1, 1, {223584, 28646700, 1946075136, 171712512, 894336, 32}},
    {"FirstPastTheCap", 6988, 1, 0, {}},
    {"NoGroups", 0, 1, 0, {}},
    {"NegativeCount", -5, 0, 0, {}},
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class MeshSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MeshSizeTable, SizesOrRefusal) {
  const SizeCase &c = GetParam();
  MeshSizes s;
  EXPECT_EQ(mesh_scratch_sizes(c.groups, c.task, &s), c.fits);
  EXPECT_EQ(s.mesh_groups, c.want.mesh_groups);
  EXPECT_EQ(s.task, c.want.task);
  EXPECT_EQ(s.vertices, c.want.vertices);
  EXPECT_EQ(s.triangles, c.want.triangles);
  EXPECT_EQ(s.map, c.want.map);
  EXPECT_EQ(s.args, c.want.args);
  // The cap applies to the sum of all areas, not to each one.
  if (c.fits) EXPECT_LE(s.task + s.vertices + s.triangles + s.map + s.args, (u64)MESH_DRAW_MAX);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshSizeTable, ::testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.name); });

struct DecideCase {
  const char *name;
  // Null stands for an unset variable, and "" must behave the same.
  const char *setting;
  int has_mesh, has_bda;
  u32 driver;
  int on;
  const char *line;
};

// The device test's patterns contain these same phrases, so a change of wording has to be made
// there as well.
constexpr const char *kCompute = "as compute passes and an indexed draw (KZV_MESH_COMPUTE)";
constexpr const char *kNative = "as mesh shaders";
constexpr const char *kNone = "not drawn (no mesh shaders, no buffer addresses)";

// Buffer addresses are required for compute even when the setting asks for it. Setting "0" rules
// compute out, so without mesh shaders nothing is drawn. Any other number means on, and "0x0"
// counts as zero. With no setting, compute is chosen for drivers 1 and 3 or when mesh shaders are
// missing.
const DecideCase kDecide[] = {
    {"OtherDriverUsesMeshShaders", nullptr, 1, 1, 13, 0, kNative},
    {"DriverOnePrefersCompute", nullptr, 1, 1, 1, 1, kCompute},
    {"DriverThreePrefersCompute", nullptr, 1, 1, 3, 1, kCompute},
    {"DriverTwoDoesNot", nullptr, 1, 1, 2, 0, kNative},
    {"EmptySettingIsUnset", "", 1, 1, 3, 1, kCompute},
    {"NoMeshShadersUsesCompute", nullptr, 0, 1, 13, 1, kCompute},
    {"NoMeshShadersNoAddresses", nullptr, 0, 0, 13, 0, kNone},
    {"PreferredDriverWithoutAddresses", nullptr, 1, 0, 3, 0, kNative},
    {"SettingOneOnAnyDriver", "1", 1, 1, 13, 1, kCompute},
    {"SettingOneNeedsAddresses", "1", 0, 0, 13, 0, kNone},
    {"SettingZeroOnPreferredDriver", "0", 1, 1, 3, 0, kNative},
    {"SettingZeroWithoutMeshShaders", "0", 0, 1, 13, 0, kNone},
    {"SettingOtherNumber", "7", 1, 1, 13, 1, kCompute},
    {"SettingHexZero", "0x0", 1, 1, 1, 0, kNative},
};

void PrintTo(const DecideCase &c, std::ostream *os) { *os << c.name; }

class MeshDecideTable : public ::testing::TestWithParam<DecideCase> {};

TEST_P(MeshDecideTable, OnAndLogLine) {
  const DecideCase &c = GetParam();
  const char *line = nullptr;
  EXPECT_EQ(mesh_cs_decide(c.setting, c.has_mesh, c.has_bda, c.driver, &line), c.on);
  // Fatal, so the string comparison never sees a null; every outcome must supply a line, including
  // those that answer 0.
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshDecideTable, ::testing::ValuesIn(kDecide),
                         [](const testing::TestParamInfo<DecideCase> &i) { return std::string(i.param.name); });

}  // namespace
