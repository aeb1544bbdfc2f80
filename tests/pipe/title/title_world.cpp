/*
 * Gives the title tests their programs from the generated table and turns a table entry into a
 * shader of the store. The fixture points the store at the prepared folder and empties it before
 * and after each test, so title_load must run inside such a set-up. Shaders come from control and
 * code files, except the fixed vertex shader, which has neither.
 */
#include "tests/pipe/title/title_world.h"

#include <cstdlib>

#include "tests/pipe/store/store_world.h"
#include "title_programs.h"

std::vector<const TitleProgram *> title_programs(u32 covers) {
  std::vector<const TitleProgram *> out;
  // All bits of covers must be set, so 0 selects every program.
  for (const TitleProgram &p : title_shaders::programs)
    if ((p.covers & covers) == covers) out.push_back(&p);
  return out;
}

const TitleProgram *title_program(const std::string &name) {
  for (const TitleProgram &p : title_shaders::programs)
    if (name == p.name) return &p;
  ADD_FAILURE() << "the title has no program " << name;
  return nullptr;
}

GfxShader *title_load(const TitleProgram &p, const GfxShaderAnswers *answers) {
  if (!*p.control) return gfx_shader_mesh_cs_vs();
  std::string control = file_text(p.control), code = file_text(p.code);
  EXPECT_EQ(control.size(), (size_t)QGX2_CONTROL_BYTES) << p.control;
  // The check above only records the failure, so a section of the wrong size must be stopped here
  // before its bytes are read.
  if (control.size() != QGX2_CONTROL_BYTES) return nullptr;
  return gfx_shader_get(reinterpret_cast<const u8 *>(control.data()), reinterpret_cast<const u8 *>(code.data()),
                        answers);
}

Words title_words(const GfxShader *s) {
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(s, &n);
  return Words(w, w + n);
}

u32 title_mask(const TitleIo *io, int n) {
  u32 m = 0;
  for (int i = 0; i < n; ++i) m |= 1u << io[i].loc;
  return m;
}

std::string title_name(const ::testing::TestParamInfo<const TitleProgram *> &info) { return info.param->name; }

void TitleTest::SetUp() {
  setenv("KZV_SPIRV", KZV_TITLE_SPIRV_DIR, 1);
  unsetenv("KZV_SPIRV_DUMP");
  unsetenv("KZV_SPIRV_INT_DUMP");
  gfx_shader_test_reset();
}

void TitleTest::TearDown() {
  gfx_shader_test_reset();
  unsetenv("KZV_SPIRV");
}
