// Every program of the test title loads from the title's prepared folder as the replay loads it,
// with the reflection its table gives, and every module it holds passes the validator.
#include <cstring>
#include <set>

#include "gfx/vk/pipe/store/qgx2_program.h"
#include "gfx/vk/pipe/store/spirv_words.h"
#include "tests/pipe/store/store_world.h"
#include "tests/pipe/title/title_world.h"

namespace {

enum : u32 { OP_TYPE_IMAGE = 25, OP_TYPE_SAMPLED_IMAGE = 27, DEC_BINDING = 33 };

class TitleProgramTest : public TitleTest, public ::testing::WithParamInterface<const TitleProgram *> {};

// The mask comes first, so a location too many or too few shows up even when the rest agree. io is
// indexed by location, not by position in the table: entries for locations 0 and 2 give the mask
// 5, and the second one is checked against io[2].
void expect_io(const char *what, const TitleIo *want, int n, u32 mask, const GfxShaderIo *io) {
  EXPECT_EQ(mask, title_mask(want, n)) << what;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(io[want[i].loc].type, want[i].type) << what << " at location " << want[i].loc;
    EXPECT_EQ(io[want[i].loc].comps, want[i].comps) << what << " at location " << want[i].loc;
  }
}

TEST_P(TitleProgramTest, LoadsWithTheReflectionOfItsTable) {
  const TitleProgram &p = *GetParam();
  GfxShader *s = title_load(p);
  ASSERT_NE(s, nullptr) << "no shader for " << p.key;
  // Loaded without answers, a shader has its key and its input id alike, both equal to the
  // prepared files' name. With answers only the input id stays so, which TitleAnswersTest checks.
  EXPECT_EQ(key_hex(gfx_shader_key(s)), p.key);
  EXPECT_EQ(key_hex(gfx_shader_input_id(s)), p.key);
  EXPECT_EQ(gfx_shader_stage(s), p.stage);
  EXPECT_EQ(gfx_shader_mesh_kind(s), p.mesh_kind);
  EXPECT_EQ(gfx_shader_is_mesh_cs_vs(s), (p.covers & TITLE_MESH_CS_VS) ? 1 : 0);

  // One array serves both calls: the mask argument is evaluated, and io filled, before expect_io
  // starts to read it.
  GfxShaderIo io[32];
  expect_io("inputs", p.in, p.nin, gfx_shader_inputs(s, io), io);
  expect_io("outputs", p.out, p.nout, gfx_shader_outputs(s, io), io);

  for (int kind = 0; kind < GFX_RES_KINDS; ++kind) {
    // The table mixes all kinds while the store answers one kind at a time. Filtering keeps the
    // table's order, so within a kind the table must list resources in the store's order.
    std::vector<const TitleRes *> want;
    for (int i = 0; i < p.nres; ++i)
      if (p.res[i].kind == kind) want.push_back(&p.res[i]);
    const GfxShaderRes *got = nullptr;
    // A wrong count must stop the test here, because the loop below indexes got up to want.size().
    ASSERT_EQ(gfx_shader_resources(s, kind, &got), (int)want.size()) << "kind " << kind;
    for (size_t i = 0; i < want.size(); ++i) {
      const TitleRes &w = *want[i];
      const GfxShaderRes &r = got[i];
      SCOPED_TRACE(testing::Message() << "kind " << kind << " resource " << i);
      EXPECT_EQ(r.binding, w.binding);
      EXPECT_EQ(r.slot, w.slot);
      EXPECT_EQ(r.cbuf_slot, w.cbuf_slot);
      EXPECT_EQ(r.handle, w.handle);
      EXPECT_EQ(r.count, w.count);
      EXPECT_EQ(r.type, w.type);
      EXPECT_EQ(r.flags, w.flags);
      EXPECT_EQ(r.separate, w.separate);
      EXPECT_EQ(r.format, shader_format_index(w.format, strlen(w.format)));
      // A named format must also have an index other than 0, or a name that gives 0 on both sides
      // would pass the comparison above.
      if (*w.format) EXPECT_NE(r.format, 0) << w.format;
    }
  }

  const u32 *spec = nullptr;
  ASSERT_EQ(gfx_shader_spec(s, &spec), p.nspec);
  for (int i = 0; i < p.nspec; ++i) EXPECT_EQ(spec[i], p.spec[i]) << "word " << i;
  EXPECT_EQ(gfx_shader_first_store(s), p.first_store);
  const u8 *table = gfx_shader_cs_table(s);
  if (p.cs_table) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(0, memcmp(table, p.cs_table, 5));
  } else {
    EXPECT_EQ(table, nullptr);
  }
}

// The bindings of the module's resources, and of the reflection.
std::set<u32> module_bindings(const Words &w) {
  std::set<u32> b;
  // An OpDecorate holds its target in word 1, the decoration in word 2 and the binding number in
  // word 3. The set counts variables that share a binding once, as table_bindings does for the
  // resources.
  for (const Words &d : spv_find(w, SPV_OP_DECORATE))
    if (d.size() >= 4 && d[2] == DEC_BINDING) b.insert(d[3]);
  return b;
}

std::set<u32> table_bindings(const TitleProgram &p) {
  std::set<u32> b;
  for (int i = 0; i < p.nres; ++i) b.insert(p.res[i].binding);
  return b;
}

// The replay finds a program's stages by the stage field of their control sections (0 vertex,
// 1 fragment, 5 compute, 6 task, 7 mesh): a fragment stage under another number is drawn without.
TEST_P(TitleProgramTest, ControlSectionNamesTheStageTheReplayLooksFor) {
  const TitleProgram &p = *GetParam();
  if (!*p.control) GTEST_SKIP() << "the fixed vertex shader has no control section";
  const std::string control = file_text(p.control), code = file_text(p.code);
  ASSERT_EQ(control.size(), (size_t)QGX2_CONTROL_BYTES) << p.control;
  // mesh_kind is tested first because task and mesh programs also have store stage 0 and would
  // otherwise be expected as vertex. Fragment changes from 4 to 1, while vertex 0 and compute 5
  // are the same in both numberings.
  const int want = p.mesh_kind == 1 ? 6 : p.mesh_kind == 2 ? 7 : p.stage == 4 ? 1 : p.stage;
  EXPECT_EQ(qgx2_program_stage(reinterpret_cast<const u8 *>(control.data()),
                               reinterpret_cast<const u8 *>(code.data())),
            want);
}

TEST_P(TitleProgramTest, ModulesPassTheValidatorAndMatchTheReflection) {
  const TitleProgram &p = *GetParam();
  GfxShader *s = title_load(p);
  ASSERT_NE(s, nullptr);
  Words w = title_words(s);
  EXPECT_EQ(spv_check(w), "");
  EXPECT_EQ(module_bindings(w), table_bindings(p));

  GfxShader *cs = gfx_shader_cs_variant(s);
  // A program without a compute form must have no variant at all, and nothing is left to check for
  // it.
  if (!*p.cs_form) {
    EXPECT_EQ(cs, nullptr);
    return;
  }
  ASSERT_NE(cs, nullptr) << p.cs_form;
  EXPECT_EQ(gfx_shader_stage(cs), 5);
  EXPECT_EQ(gfx_shader_cs_of_mesh(cs), 1);
  EXPECT_EQ(gfx_shader_mesh_kind(cs), p.mesh_kind);
  // The compute form is tied to its source by 32 raw bytes: its input id is the key of the task or
  // mesh shader.
  EXPECT_EQ(0, memcmp(gfx_shader_input_id(cs), gfx_shader_key(s), 32));
  Words cw = title_words(cs);
  std::string form = file_text(p.cs_form);
  // The module must be the prepared file byte for byte, not merely an equivalent one.
  EXPECT_EQ(bytes_of(cw), std::vector<u8>(form.begin(), form.end()));
  EXPECT_EQ(spv_check(cw), "");
  EXPECT_EQ(module_bindings(cw), table_bindings(p));
  EXPECT_EQ(gfx_shader_resources(cs, GFX_RES_UBO, nullptr), gfx_shader_resources(s, GFX_RES_UBO, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Title, TitleProgramTest, ::testing::ValuesIn(title_programs()), title_name);

// The sampled type of the image at a binding: 0 float, 1 signed, 2 unsigned, -1 when not found.
int image_type_at(const Words &w, u32 binding) {
  std::vector<Words> ins = spv_insts(w);
  // Finds the type instruction that defines an id. The opcode list matters: word 1 is the result
  // id only in instructions without a result type, and in an OpVariable or OpConstant it names the
  // type, so an unfiltered search could return one of those. Types outside the list, arrays
  // included, give null.
  auto def = [&](u32 id) -> const Words * {
    for (const Words &i : ins) {
      u32 op = i[0] & 0xFFFF;
      if (i.size() > 1 && i[1] == id && (op == SPV_OP_TYPE_POINTER || op == OP_TYPE_IMAGE ||
                                         op == OP_TYPE_SAMPLED_IMAGE || op == SPV_OP_TYPE_INT || op == SPV_OP_TYPE_FLOAT))
        return &i;
    }
    return nullptr;
  };
  for (const Words &d : spv_find(w, SPV_OP_DECORATE)) {
    if (d.size() < 4 || d[2] != DEC_BINDING || d[3] != binding) continue;
    for (const Words &v : spv_find(w, SPV_OP_VARIABLE)) {
      // In an OpVariable word 1 is the pointer type and word 2 the variable's own id, which the
      // decoration targets.
      if (v.size() < 4 || v[2] != d[1]) continue;
      const Words *t = def(v[1]);
      // Walks from the variable to its image: a pointer has its pointee in word 3, a sampled image
      // its image type in word 2, and an image its sampled type in word 2. A storage image has no
      // sampled-image step, so each step is taken only when the opcode fits.
      if (t && ((*t)[0] & 0xFFFF) == SPV_OP_TYPE_POINTER) t = def((*t)[3]);
      if (t && ((*t)[0] & 0xFFFF) == OP_TYPE_SAMPLED_IMAGE) t = def((*t)[2]);
      if (!t || ((*t)[0] & 0xFFFF) != OP_TYPE_IMAGE) return -1;
      const Words *c = def((*t)[2]);
      if (!c) return -1;
      if (((*c)[0] & 0xFFFF) == SPV_OP_TYPE_FLOAT) return 0;
      // Word 3 of OpTypeInt is the signedness, 1 for signed.
      return (*c)[3] ? 1 : 2;
    }
  }
  return -1;
}

// The programs whose data the replay knows to be integer get their integer variant, which keeps
// the prepared files' input id and passes the validator.
class TitleAnswersTest : public TitleProgramTest {};

TEST_P(TitleAnswersTest, GiveTheIntegerVariant) {
  const TitleProgram &p = *GetParam();
  const GfxShaderAnswers &a = *p.answers;
  GfxShader *base = title_load(p);
  GfxShader *v = title_load(p, &a);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(v, nullptr);
  // The variant is a separate shader with its own key, but it keeps the input id of the files it
  // came from. Asking again with the same answers must return the same pointer.
  ASSERT_NE(v, base);
  EXPECT_NE(0, memcmp(gfx_shader_key(v), gfx_shader_key(base), 32));
  EXPECT_EQ(key_hex(gfx_shader_input_id(v)), p.key);
  EXPECT_EQ(title_load(p, &a), v) << "the variant is stored";
  Words w = title_words(v);
  EXPECT_EQ(spv_check(w), "");

  GfxShaderIo io[32];
  // Set once the answers name integer data that the program really has. Without it, answers for
  // unused locations would let the test pass with nothing checked.
  bool asked = false;
  if (p.stage == 0) {
    u32 mask = gfx_shader_inputs(v, io);
    for (int l = 0; l < 16; ++l)
      if (mask & (1u << l)) {
        // Locations the answers leave at 0 are compared too, so they must stay float.
        EXPECT_EQ(io[l].type, a.attr_type[l]) << "input " << l;
        asked |= a.attr_type[l] != 0;
      }
  } else if (p.stage == 4) {
    u32 mask = gfx_shader_outputs(v, io);
    for (int l = 0; l < 8; ++l)
      if (mask & (1u << l)) {
        EXPECT_EQ(io[l].type, a.out_type[l]) << "output " << l;
        asked |= a.out_type[l] != 0;
      }
  } else {
    for (u32 b = 0; b < 64; ++b) {
      if ((a.img_uint | a.img_sint) >> b & 1) {
        // The base module must be float here, so that an integer type in the variant can only come
        // from the answers. A binding set in both masks is expected unsigned.
        EXPECT_EQ(image_type_at(title_words(base), b), 0) << "binding " << b;
        EXPECT_EQ(image_type_at(w, b), (a.img_uint >> b & 1) ? 2 : 1) << "binding " << b;
        asked = true;
      }
    }
  }
  EXPECT_TRUE(asked) << "the answers ask for no integer data the program has";
}

// The test body dereferences p.answers, so programs without answers must be left out here.
std::vector<const TitleProgram *> with_answers() {
  std::vector<const TitleProgram *> out;
  for (const TitleProgram *p : title_programs())
    if (p->answers) out.push_back(p);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Title, TitleAnswersTest, ::testing::ValuesIn(with_answers()), title_name);

}  // namespace
