// The test title's prepared folder and shader programs, loaded as the replay loads them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "tests/pipe/spirv/spirv_test_util.h"
#include "tests/pipe/title/title_program.h"

// Every program of the title, and those that cover a case (TITLE_*).
std::vector<const TitleProgram *> title_programs(u32 covers = 0);
// The program of a name (a test failure when there is none).
const TitleProgram *title_program(const std::string &name);
// The program's shader through gfx_shader_get (answers may be null); the fixed vertex shader
// through gfx_shader_mesh_cs_vs.
GfxShader *title_load(const TitleProgram &p, const GfxShaderAnswers *answers = nullptr);
// A shader's module.
Words title_words(const GfxShader *s);
// Mask of the locations of a table's inputs or outputs.
u32 title_mask(const TitleIo *io, int n);
// Test names: the program's name.
std::string title_name(const ::testing::TestParamInfo<const TitleProgram *> &info);

// The title's prepared folder (KZV_SPIRV) and an empty store for each test.
class TitleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
