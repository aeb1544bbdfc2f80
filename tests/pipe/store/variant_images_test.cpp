// Integer image variants of compute shaders.
#include <cstring>

#include "gfx/vk/pipe/store/spirv_words.h"
#include "tests/pipe/spirv/spirv_test_util.h"
#include "tests/pipe/store/store_world.h"

namespace {

using ImageVariants = StoreTest;

enum : u32 { OP_TYPE_IMAGE = 25, OP_TYPE_SAMPLED_IMAGE = 27, OP_FUNCTION = 54 };

// The instruction of ins that defines id (names and decorations are passed over); null when none.
const Words *def_of(const std::vector<Words> &ins, u32 id) {
  for (const Words &i : ins) {
    u32 op = i[0] & 0xFFFF;
    if (op != SPV_OP_DECORATE && op != 5 && op != 15 && i.size() > 1 && i[1] == id) return &i;
  }
  return nullptr;
}

// The image type behind the UniformConstant variable at binding b (through a sampled-image
// type), in the instructions ins; null when not found.
const Words *image_at(const std::vector<Words> &ins, u32 b) {
  auto def = [&](u32 id) { return def_of(ins, id); };
  for (const Words &d : ins) {
    if ((d[0] & 0xFFFF) != SPV_OP_DECORATE || d.size() < 4 || d[2] != 33 || d[3] != b) continue;
    const Words *var = nullptr;
    for (const Words &v : ins)
      if ((v[0] & 0xFFFF) == SPV_OP_VARIABLE && v.size() >= 4 && v[2] == d[1]) var = &v;
    if (!var) return nullptr;
    const Words *ptr = def((*var)[1]);
    if (!ptr || ((*ptr)[0] & 0xFFFF) != SPV_OP_TYPE_POINTER) return nullptr;
    const Words *t = def((*ptr)[3]);
    if (t && ((*t)[0] & 0xFFFF) == OP_TYPE_SAMPLED_IMAGE) t = def((*t)[2]);
    return t && ((*t)[0] & 0xFFFF) == OP_TYPE_IMAGE ? t : nullptr;
  }
  return nullptr;
}

// The sampled type of the image behind binding b: 0 float, 1 signed, 2 unsigned, -1 when not
// found.
int image_type_at(const Words &w, u32 b) {
  std::vector<Words> ins = spv_insts(w);
  const Words *t = image_at(ins, b);
  if (!t) return -1;
  const Words *st = def_of(ins, (*t)[2]);
  if (!st) return -1;
  if (((*st)[0] & 0xFFFF) == SPV_OP_TYPE_FLOAT) return 0;
  return (*st)[3] ? 1 : 2;
}

Words images_module() { return words_of(module_bytes("images.comp")); }

TEST(IntImagesRewrite, RetypesTheAskedBindings) {
  struct Case {
    u64 um, sm;
    int type[4];  // bindings 1, 2, 4 and 5
  } cases[] = {
      {0x12, 0x04, {2, 1, 2, 2}},  // tex and dst unsigned, the separate texture signed
      {0x00, 0x16, {1, 1, 1, 2}},
      {0x02, 0x00, {2, 0, 0, 2}},
      {0x04, 0x00, {0, 2, 0, 2}},
  };
  const u32 bindings[4] = {1, 2, 4, 5};
  Words in = images_module();
  ASSERT_FALSE(in.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE("um " + std::to_string(c.um) + " sm " + std::to_string(c.sm));
    size_t n = 0;
    const char *why = nullptr;
    Words out = spv_take(spirv_int_images(in.data(), in.size(), c.um, c.sm, &n, &why), n);
    ASSERT_FALSE(out.empty()) << why;
    EXPECT_EQ(spv_check(out), "");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image_type_at(out, bindings[i]), c.type[i]) << "binding " << bindings[i];
  }
}

TEST(IntImagesRewrite, UnchangedCopyOrCause) {
  Words in = images_module();
  ASSERT_FALSE(in.empty());
  size_t n = 0;
  const char *why = nullptr;
  Words same = spv_take(spirv_int_images(in.data(), in.size(), 0x20, 0, &n, &why), n);
  EXPECT_EQ(same, in);  // binding 5 is unsigned already

  Words bad_magic = in, zero_count = in, no_function = in;
  bad_magic[0] = 0x12345678;
  zero_count[find_op(in, OP_FUNCTION)] = 0;
  no_function.resize(find_op(in, OP_FUNCTION));
  struct Case {
    Words w;
    u64 um, sm;
    const char *why;
  } cases[] = {
      {Words(in.begin(), in.begin() + 4), 0x2, 0, "invalid SPIR-V header"},
      {bad_magic, 0x2, 0, "invalid SPIR-V header"},
      {zero_count, 0x2, 0, "malformed SPIR-V instruction"},
      {no_function, 0x2, 0, "no float32 vec4 type"},
      {in, 0x8, 0, "no matching float image binding"},  // a sampler
      {in, 1ull << 40, 0, "no matching float image binding"},
  };
  for (const Case &c : cases) {
    n = 9;
    why = nullptr;
    u32 *out = spirv_int_images(c.w.data(), c.w.size(), c.um, c.sm, &n, &why);
    EXPECT_EQ(out, nullptr) << c.why;
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(n, 0u);
    free(out);
  }
}

// The Image Format operand of the image type behind binding b (-1 when not found).
long image_format_at(const Words &w, u32 b) {
  std::vector<Words> ins = spv_insts(w);
  const Words *t = image_at(ins, b);
  return t && t->size() >= 9 ? (long)(*t)[8] : -1;
}

// An integer image keeps no float format: each gets the integer format of the same channels
// (SPIR-V numbers: Rgba32f 1 -> Rgba32ui 30 / Rgba32i 21, Rgba16f 2 -> 31 / 22, R32f 3 -> 33 / 24,
// Rgba8 4 -> 32 / 23, Rg16 12 -> 36 / 26), and the module passes the validator.
TEST(IntImagesRewrite, FormatsBecomeTheirIntegerForms) {
  Words in = words_of(module_bytes("formats.comp"));
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(spv_check(in), "");
  const long before[5] = {1, 2, 3, 4, 12};
  for (u32 b = 1; b <= 5; ++b) ASSERT_EQ(image_format_at(in, b), before[b - 1]) << "binding " << b;
  struct Case {
    u64 um, sm;
    long format[5];  // bindings 1 to 5
  } cases[] = {
      {0x3E, 0, {30, 31, 33, 32, 36}},
      {0, 0x3E, {21, 22, 24, 23, 26}},
      {0x0A, 0x14, {30, 22, 33, 23, 12}},  // binding 5 stays float
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("um " + std::to_string(c.um) + " sm " + std::to_string(c.sm));
    size_t n = 0;
    const char *why = nullptr;
    Words out = spv_take(spirv_int_images(in.data(), in.size(), c.um, c.sm, &n, &why), n);
    ASSERT_FALSE(out.empty()) << why;
    EXPECT_EQ(spv_check(out), "");
    for (u32 b = 1; b <= 5; ++b) EXPECT_EQ(image_format_at(out, b), c.format[b - 1]) << "binding " << b;
  }
}

// An image handed to a function would reach the callee with its float type: no module, a cause.
TEST(IntImagesRewrite, ImagePassedToAFunctionIsRefused) {
  Words in = words_of(module_bytes("call.comp"));
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(spv_check(in), "");
  for (int sign = 0; sign < 2; ++sign) {
    size_t n = 9;
    const char *why = nullptr;
    u32 *out = spirv_int_images(in.data(), in.size(), sign ? 0 : 0x2, sign ? 0x2 : 0, &n, &why);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(why, "image passed to a function");
    EXPECT_EQ(n, 0u);
    free(out);
  }
}

TEST_F(ImageVariants, ComputeAnswersSelectAStoredVariant) {
  Program p = Program::make(70, 5);
  const u8 layout[5] = {4, 1, 1, 0, 2};
  const int at[5] = {177, 178, 179, 182, 169};
  for (int i = 0; i < 5; ++i) p.control[at[i]] = layout[i];
  place(dir, p.hex(), reflection_text("images.comp"), module_bytes("images.comp"));
  GfxShaderAnswers a{};
  a.img_uint = 0x10;
  a.img_sint = 0x0102;
  testing::internal::CaptureStderr();
  GfxShader *v = gfx_shader_get(p.control.data(), p.code.data(), &a);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(v, nullptr);
  u8 want[32];
  memcpy(want, p.key().data(), 32);
  want[6] ^= 0x02;
  want[7] ^= 0x01;
  want[14] ^= 0x10;
  want[30] ^= 0x3C;
  want[31] ^= 0xC3;
  EXPECT_EQ(memcmp(gfx_shader_key(v), want, 32), 0);
  EXPECT_EQ(memcmp(gfx_shader_input_id(v), p.key().data(), 32), 0);
  ASSERT_NE(gfx_shader_cs_table(v), nullptr);
  EXPECT_EQ(memcmp(gfx_shader_cs_table(v), layout, 5), 0);
  EXPECT_NE(log.find("gfx_shader: compute shader variant with integer images uint 0x10 sint 0x102"), std::string::npos)
      << log;
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(v, &n);
  EXPECT_EQ(spv_check(Words(w, w + n)), "");
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), &a), v);
  EXPECT_EQ(gfx_shader_count(), 2);
}

// A use the rewrite does not follow (a depth comparison, which an integer image cannot make)
// gives a module the validator refuses: the base is used, and the refusal is kept, so later
// draws with the same answers get the base without another rewrite or line.
TEST_F(ImageVariants, AVariantTheValidatorRefusesIsNotTriedAgain) {
  Program p = Program::make(72, 5);
  place(dir, p.hex(), reflection_text("shadow.comp"), module_bytes("shadow.comp"));
  GfxShaderAnswers a{};
  a.img_uint = 0x2;
  testing::internal::CaptureStderr();
  GfxShader *first = gfx_shader_get(p.control.data(), p.code.data(), &a);
  GfxShader *second = gfx_shader_get(p.control.data(), p.code.data(), &a);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(memcmp(gfx_shader_key(first), p.key().data(), 32), 0) << "the base";
  const std::string line = "gfx_shader: integer images 0x2/0 not patched in program " + p.hex() +
                           ": the rewritten module does not validate; using original shader";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
  EXPECT_EQ(gfx_shader_count(), 1);
}

TEST_F(ImageVariants, FailureKeepsTheBaseLogsAndDumps) {
  std::string dump = dir + "/int-dump";
  setenv("KZV_SPIRV_INT_DUMP", dump.c_str(), 1);
  Program p = Program::make(71, 5);
  place(dir, p.hex(), reflection_text("images.comp"), module_bytes("images.comp"));
  GfxShader *base = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  ASSERT_NE(base, nullptr);
  GfxShaderAnswers a{};
  a.img_uint = 0x8;  // the sampler: nothing to retype
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), &a), base);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gfx_shader: integer images 0x8/0 not patched in program " + p.hex() +
                     ": no matching float image binding; using original shader"),
            std::string::npos)
      << log;
  std::string file = file_text(dump + "/" + p.hex() + "-u8-s0.failed.spv");
  EXPECT_EQ(file.size(), module_bytes("images.comp").size());
  EXPECT_EQ(gfx_shader_count(), 1);
}

}  // namespace
