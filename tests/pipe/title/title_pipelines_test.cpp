// The title's programs that the pipeline rewrites before the driver sees them, built as pipelines
// on the software driver with the validation layer watching: the shared-memory program cut to a
// smaller limit (and run), the integer-image program as the variant its answers ask for, and the
// clip/cull program with a fragment program of the title.
#include <cstdlib>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "tests/pipe/build/build_world.h"
#include "tests/pipe/title/title_world.h"

namespace {

class TitlePipelines : public PipeBuildTest {
 protected:
  void SetUp() override {
    setenv("KZV_SPIRV", KZV_TITLE_SPIRV_DIR, 1);
    unsetenv("KZV_SPIRV_DUMP");
    unsetenv("KZV_SPIRV_INT_DUMP");
    gfx_shader_test_reset();
    PipeBuildTest::SetUp();
    smem_ = g_pipe.smem_limit;
  }
  void TearDown() override {
    g_pipe.smem_limit = smem_;
    PipeBuildTest::TearDown();
    unsetenv("KZV_SPIRV");
  }
  // The programs of a case, at least one.
  std::vector<const TitleProgram *> cases(u32 covers) {
    std::vector<const TitleProgram *> out = title_programs(covers);
    EXPECT_FALSE(out.empty()) << "no program covers " << std::hex << covers;
    return out;
  }
  u32 smem_ = 0;
};

TEST_F(TitlePipelines, SharedMemoryProgramIsCutToTheLimitAndRuns) {
  for (const TitleProgram *p : cases(TITLE_WRAP_SHARED)) {
    SCOPED_TRACE(p->name);
    GfxShader *cs = title_load(*p);
    ASSERT_NE(cs, nullptr);
    g_pipe.smem_limit = 32768;
    VkPipeline pipe = vk_pipeline_compute(cs, nullptr);
    ASSERT_NE(pipe, VK_NULL_HANDLE) << log();
    EXPECT_EQ(log().find("not built"), std::string::npos) << log();
    // Invocation 0 adds what invocation 1 left in the shortened array (0) to the float array's
    // last element (63).
    EXPECT_EQ(dispatch(pipe, cs), 63u);
  }
}

TEST_F(TitlePipelines, IntegerImageProgramBuildsAsItsVariant) {
  for (const TitleProgram *p : cases(TITLE_INT_IMAGE)) {
    SCOPED_TRACE(p->name);
    ASSERT_NE(p->answers, nullptr);
    GfxShader *base = title_load(*p);
    GfxShader *cs = title_load(*p, p->answers);
    ASSERT_NE(cs, nullptr);
    ASSERT_NE(cs, base) << "the answers ask for integer images: " << log();
    EXPECT_NE(vk_pipeline_compute(cs, nullptr), VK_NULL_HANDLE) << log();
    EXPECT_EQ(log().find("not built"), std::string::npos) << log();
  }
}

TEST_F(TitlePipelines, ClipCullProgramBuildsWithAFragmentProgram) {
  const TitleProgram *fp = title_program("scene_ps");
  ASSERT_NE(fp, nullptr);
  for (const TitleProgram *p : cases(TITLE_CLIP_CULL)) {
    SCOPED_TRACE(p->name);
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.vs = title_load(*p);
    s.fs = title_load(*fp);
    ASSERT_TRUE(s.vs && s.fs);
    s.color_fmt[0] = 37;  // RGBA8
    GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
    Layout *l = layout_of(s);
    ASSERT_NE(l, nullptr);
    const int fs_off = binding_span(s.vs) - 1;
    char why[128] = "";
    EXPECT_EQ(layout_covers(&s, l, fs_off, why, sizeof why), 1) << why;
    VkPipeline pipe = create_graphics(&s, &k, l, fs_off);
    ASSERT_NE(pipe, VK_NULL_HANDLE) << log();
    vkDestroyPipeline(c_->device, pipe, nullptr);
  }
}

}  // namespace
