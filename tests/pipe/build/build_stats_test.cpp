// Executable statistics and internal-representation dumps, through stand-in entry points (the
// software driver has none), and the flags that ask the driver to capture them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/pipe/build/build_world.h"
#include "tests/support/child.h"

namespace {

VkResult VKAPI_CALL fake_props(VkDevice, const VkPipelineInfoKHR *, uint32_t *n, VkPipelineExecutablePropertiesKHR *p) {
  if (!p) {
    *n = 2;
    return VK_SUCCESS;
  }
  const char *names[2] = {"vs0", "fs0"};
  for (u32 i = 0; i < *n && i < 2; ++i) snprintf(p[i].name, sizeof p[i].name, "%s", names[i]);
  return VK_SUCCESS;
}

// Gives one statistic in each of three value formats, so the log code has to print an integer, a
// boolean and a float.
VkResult VKAPI_CALL fake_stats(VkDevice, const VkPipelineExecutableInfoKHR *ei, uint32_t *n,
                               VkPipelineExecutableStatisticKHR *s) {
  if (!s) {
    *n = 3;
    return VK_SUCCESS;
  }
  // A short array gets nothing at all, so a caller that passes too small a count cannot pass the
  // tests.
  if (*n < 3) return VK_INCOMPLETE;
  *n = 3;
  snprintf(s[0].name, sizeof s[0].name, "Instructions");
  s[0].format = VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR;
  // The index makes the two executables differ: 40 for vs0, 41 for fs0.
  s[0].value.u64 = 40 + ei->executableIndex;
  snprintf(s[1].name, sizeof s[1].name, "Spills");
  s[1].format = VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR;
  s[1].value.b32 = VK_TRUE;
  snprintf(s[2].name, sizeof s[2].name, "Occupancy");
  s[2].format = VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR;
  // The expected log line shows 2, so the fraction is cut off, not rounded to 3.
  s[2].value.f64 = 2.75;
  return VK_SUCCESS;
}

// Serves three calls: without an array it gives the count, with a null pData the size needed, and
// with a buffer the text.
VkResult VKAPI_CALL fake_irs(VkDevice, const VkPipelineExecutableInfoKHR *ei, uint32_t *n,
                             VkPipelineExecutableInternalRepresentationKHR *r) {
  if (!r) {
    *n = 1;
    return VK_SUCCESS;
  }
  *n = 1;
  snprintf(r[0].name, sizeof r[0].name, "NIR");
  char text[16];
  // The size includes the terminator: "nop 0" is 5 characters, so 6 bytes.
  const int len = snprintf(text, sizeof text, "nop %u", ei->executableIndex) + 1;
  r[0].isText = VK_TRUE;
  // Copies no more than the caller's buffer holds. It has to read dataSize before the next line
  // overwrites it with the full size.
  if (r[0].pData) memcpy(r[0].pData, text, r[0].dataSize < (size_t)len ? r[0].dataSize : (size_t)len);
  r[0].dataSize = (size_t)len;
  return VK_SUCCESS;
}

class StatsBuild : public PipeBuildTest {
 protected:
  void SetUp() override {
    // The base must run first: it sets c_ and resets the hooks, which would undo the settings
    // below.
    PipeBuildTest::SetUp();
    saved_stats_ = c_->has_exec_stats;
    c_->has_exec_stats = 1;
    vk_pipe_build_hooks.exec_props = fake_props;
    vk_pipe_build_hooks.exec_stats = fake_stats;
    vk_pipe_build_hooks.exec_irs = fake_irs;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("build_") + t->test_suite_name() + "_" + t->name();
    // Names of parameterised tests contain slashes, which would turn the name into nested
    // directories.
    for (char &ch : name)
      if (ch == '/') ch = '_';
    dir_ = test_dir(name);
    // Dumps go to the relative path build/isa, so each test works in a directory of its own and
    // cannot find another test's files.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    // Done before the base teardown, which shuts the device down. c_ is null when SetUp failed
    // early.
    if (c_) c_->has_exec_stats = saved_stats_;
    PipeBuildTest::TearDown();
  }
  // A state whose fragment shader (key 0x33...) is a specialised variant of the shader with key
  // 0x22...
  VkPipeState state() {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.vs = keep(bw_shader("screen_vert-vulkan1.0", R"({"stage":"vs"})", 0x11));
    s.fs = keep(bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", 0x33));
    // The base's key is what the log line shows as "(of 2222222222222222)".
    s.fs->variant_of = keep(bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", 0x22));
    return s;
  }
  static std::string hex32(const GfxShader *s) {
    // A key is 32 bytes, so 64 digits and the terminator.
    char b[65];
    shader_key_hex(gfx_shader_key(s), b);
    return b;
  }
  int saved_stats_ = 0;
  char cwd_[4096];
  std::string dir_;
};

const VkPipeline kSomePipeline = reinterpret_cast<VkPipeline>(uintptr_t{0x1000});

TEST_F(StatsBuild, OneLinePerExecutableWithTheShadersAndTheirBase) {
  VkPipeState s = state();
  log_stats(kSomePipeline, &s);
  const std::string label = " vs=1111111111111111 fs=3333333333333333(of 2222222222222222)";
  const std::string out = log();
  EXPECT_NE(out.find("vk_pipeline: stats" + label + " vs0: Instructions=40 Spills=1 Occupancy=2\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("vk_pipeline: stats" + label + " fs0: Instructions=41 Spills=1 Occupancy=2\n"), std::string::npos)
      << out;
  // SetUp unset KZV_SPEC_ISA, so statistics alone must not cause a dump.
  EXPECT_EQ(out.find("vk_pipeline: isa"), std::string::npos);
}

struct IsaCase {
  const char *name;
  const char *value;  // KZV_SPEC_ISA
  bool dumped;
};

class IsaDump : public StatsBuild, public ::testing::WithParamInterface<IsaCase> {};

TEST_P(IsaDump, EntryBehindAnEqualsSignDumpsEveryExecutable) {
  const IsaCase &ic = GetParam();
  setenv("KZV_SPEC_ISA", ic.value, 1);
  VkPipeState s = state();
  // Without a fragment shader its part of the label and of the file name is empty, which is why
  // two underscores meet in the path. It also keeps the entry 33 from matching in the no_match
  // case.
  s.fs = nullptr;
  log_stats(kSomePipeline, &s);
  const std::string out = log();
  // Both executables are expected although fs is null, because fake_props reports two whatever the
  // state holds.
  for (const char *exec : {"vs0", "fs0"}) {
    const std::string path = std::string("build/isa/") + hex32(s.vs).substr(0, 16) + "__" + exec + ".txt";
    const std::string line = "vk_pipeline: isa vs=1111111111111111 fs= " + std::string(exec) + " -> " + path;
    FILE *f = fopen(path.c_str(), "rb");
    if (!ic.dumped) {
      EXPECT_EQ(f, nullptr) << path;
      EXPECT_EQ(out.find("vk_pipeline: isa"), std::string::npos) << out;
      if (f) fclose(f);
      continue;
    }
    EXPECT_NE(out.find(line), std::string::npos) << out;
    ASSERT_NE(f, nullptr) << path;
    char text[64] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // The file holds a heading with the representation's name, then its text and a newline. The
    // length is compared too, so the terminator counted by fake_irs must not reach the file.
    const std::string want = std::string("==== NIR\nnop ") + (exec[0] == 'v' ? "0" : "1") + "\n";
    EXPECT_EQ(std::string(text, n), want);
  }
}

// One matching entry anywhere in the list is enough. Seventeen ones would be a prefix of the full
// 64-digit key, yet must not match, so entries are held against the first 16 digits only.
INSTANTIATE_TEST_SUITE_P(Settings, IsaDump,
                         ::testing::Values(IsaCase{"vertex_prefix", "1111", true},
                                           IsaCase{"second_entry", "33,111111", true},
                                           IsaCase{"no_match", "2222,33", false},
                                           IsaCase{"entry_of_17", "11111111111111111", false},
                                           IsaCase{"empty", "", false}),
                         [](const auto &i) { return std::string(i.param.name); });

struct Flags {
  VkPipelineCreateFlags graphics, compute;
};
Flags g_flags;

VkResult VKAPI_CALL see_graphics_flags(VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *ci,
                                       const VkAllocationCallbacks *, VkPipeline *out) {
  g_flags.graphics = ci->flags;
  *out = VK_NULL_HANDLE;
  return VK_ERROR_UNKNOWN;
}
VkResult VKAPI_CALL see_compute_flags(VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *ci,
                                      const VkAllocationCallbacks *, VkPipeline *out) {
  g_flags.compute = ci->flags;
  *out = VK_NULL_HANDLE;
  return VK_ERROR_UNKNOWN;
}

// Statistics are captured with them on; internal representations too when KZV_SPEC_ISA is set,
// even to nothing.
TEST_F(StatsBuild, CaptureFlags) {
  // Both hooks note the flags and then fail, so every build below returns null and leaves nothing
  // to destroy.
  vk_pipe_build_hooks.create_graphics = see_graphics_flags;
  vk_pipe_build_hooks.create_compute = see_compute_flags;
  VkPipeState s = state();
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  const VkPipelineCreateFlags st = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
  const VkPipelineCreateFlags ir = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
  GfxShader *cs = keep(bw_shader("first_comp-vulkan1.0", R"({"stage":"cs"})", 0x55));
  const struct {
    const char *isa;  // null: unset
    VkPipelineCreateFlags want;
  } cases[] = {{nullptr, st}, {"", st | ir}, {"1111", st | ir}};
  u8 salt = 0;
  for (const auto &c : cases) {
    if (c.isa)
      setenv("KZV_SPEC_ISA", c.isa, 1);
    else
      unsetenv("KZV_SPEC_ISA");
    // Cleared for each case, so a build that does not reach its hook leaves 0 and fails the check.
    g_flags = Flags{};
    EXPECT_EQ(create_graphics(&s, &k, layout_of(s), 0), VK_NULL_HANDLE);
    EXPECT_EQ(g_flags.graphics, c.want);
    // The same shader is used three times; a new salt makes each a separate request, so the hook
    // has to run again.
    EXPECT_EQ(vk_pipeline_compute_first(cs, salt++, nullptr), VK_NULL_HANDLE);
    EXPECT_EQ(g_flags.compute, c.want);
  }
}

}  // namespace
