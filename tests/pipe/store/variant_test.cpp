// Integer input and output variants, specialised variants, the compute form of task and mesh
// shaders and the fixed vertex shader that draws their output.
#include <atomic>
#include <cstring>
#include <thread>

#include "core/base/sha256.h"
#include "gfx/vk/pipe/store/spirv_words.h"
#include "tests/pipe/spirv/spirv_test_util.h"
#include "tests/pipe/store/store_world.h"

namespace {

using Variants = StoreTest;

enum : u32 { OP_BITCAST = 124, OP_SPEC_TRUE = 48, OP_SPEC_FALSE = 49, OP_SPEC_CONSTANT = 50 };

// Each search resumes one character after the last match, so overlapping matches count too.
int count_of(const std::string &log, const std::string &what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// The declared type of the variable of class sc at location loc: 0 float, 1 signed, 2 unsigned
// (-1 when none is found), and its component count.
struct Declared {
  // Stays -1 when the variable exists but is neither float nor integer after one vector level is
  // removed, as for an array.
  int type = -1;
  u32 comps = 0;
};
// Goes from variable to type by ids: a Location decoration ties loc to the variable, whose word 1
// names a pointer type, whose word 3 names the type pointed to. The first variable that matches
// both class and location decides the answer.
Declared declared_at(const Words &w, u32 sc, u32 loc) {
  std::vector<Words> ins = spv_insts(w);
  // Type declarations carry their result id in word 1, which is what this compares. Names and
  // decorations hold their target's id in the same place and come earlier in a module, so they
  // must be skipped.
  auto def = [&](u32 id) -> const Words * {
    for (const Words &i : ins)
      if ((i[0] & 0xFFFF) != SPV_OP_DECORATE && (i[0] & 0xFFFF) != 5 && i.size() > 1 && i[1] == id) return &i;
    return nullptr;
  };
  for (const Words &v : ins) {
    if ((v[0] & 0xFFFF) != SPV_OP_VARIABLE || v.size() < 4 || v[3] != sc) continue;
    bool at = false;
    for (const Words &d : ins)
      if ((d[0] & 0xFFFF) == SPV_OP_DECORATE && d.size() >= 4 && d[1] == v[2] && d[2] == SPV_DEC_LOCATION && d[3] == loc)
        at = true;
    if (!at) continue;
    const Words *ptr = def(v[1]);
    if (!ptr || ((*ptr)[0] & 0xFFFF) != SPV_OP_TYPE_POINTER) return {};
    const Words *t = def((*ptr)[3]);
    Declared r;
    r.comps = 1;
    if (t && ((*t)[0] & 0xFFFF) == SPV_OP_TYPE_VECTOR) {
      // The component count has to be read before t moves on to the component type; a scalar keeps
      // the 1 set above.
      r.comps = (*t)[3];
      t = def((*t)[2]);
    }
    if (!t) return {};
    if (((*t)[0] & 0xFFFF) == SPV_OP_TYPE_FLOAT) r.type = 0;
    // Word 3 of an integer type is its signedness, 1 for signed.
    if (((*t)[0] & 0xFFFF) == SPV_OP_TYPE_INT) r.type = (*t)[3] ? 1 : 2;
    return r;
  }
  return {};
}

Words module_words(const std::string &name) { return words_of(module_bytes(name)); }

// One rewrite to try: bit l of um asks for an unsigned type at location l, and bit l of sm for a
// signed one.
struct IoCase {
  const char *module;
  u32 sc;
  u32 um, sm;
  // per location 0..3: wanted declared type and component count after the rewrite
  int type[4];
  u32 comps[4];
};

// Each retyped variable keeps its width, the rest stay as they were, and the module validates.
TEST(IntIoRewrite, RetypesAtTheSameWidth) {
  // With um 0x6 and sm 0x9, locations 1 and 2 become unsigned and 0 and 3 signed, hence {1, 2, 2,
  // 1}. Location 3 of ints.frag is declared unsigned, so it reads 2 in both fragment cases
  // although no mask names it.
  const IoCase cases[] = {
      {"ints.vert", SPV_SC_INPUT, 0x1, 0x0, {2, 0, 0, 0}, {4, 3, 2, 1}},
      {"ints.vert", SPV_SC_INPUT, 0x6, 0x9, {1, 2, 2, 1}, {4, 3, 2, 1}},
      {"ints.vert", SPV_SC_INPUT, 0x0, 0x8, {0, 0, 0, 1}, {4, 3, 2, 1}},
      {"ints.frag", SPV_SC_OUTPUT, 0x1, 0x6, {2, 1, 1, 2}, {4, 2, 1, 4}},
      {"ints.frag", SPV_SC_OUTPUT, 0x0, 0x1, {1, 0, 0, 2}, {4, 2, 1, 4}},
  };
  for (const IoCase &c : cases) {
    SCOPED_TRACE(std::string(c.module) + " um " + std::to_string(c.um) + " sm " + std::to_string(c.sm));
    Words in = module_words(c.module);
    ASSERT_FALSE(in.empty());
    size_t n = 0;
    Words out = spv_take(spirv_int_io(in.data(), in.size(), c.um, c.sm, c.sc, &n), n);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.size(), n);
    EXPECT_EQ(spv_check(out), "");
    for (u32 l = 0; l < 4; ++l) {
      Declared d = declared_at(out, c.sc, l);
      EXPECT_EQ(d.type, c.type[l]) << "location " << l;
      EXPECT_EQ(d.comps, c.comps[l]) << "location " << l;
    }
    // Every use of a retyped variable is reinterpreted.
    EXPECT_FALSE(spv_find(out, OP_BITCAST).empty());
    // Word 3 of the header is the id bound. The added bitcasts need new ids, so the bound has to
    // grow.
    EXPECT_GT(out[3], in[3]);
  }
}

TEST(IntIoRewrite, NothingToRetypeOrDamagedGivesNull) {
  Words vert = module_words("ints.vert");
  ASSERT_GT(vert.size(), 20u);
  // Each copy is damaged in one way only, so a null result can be put down to that damage. 54 is
  // OpFunction and 56 is OpFunctionEnd.
  Words zero_count = vert, overrun = vert, huge_bound = vert, no_function = vert;
  zero_count[find_op(vert, 54)] = 0;    // the function's first word
  overrun.back() = (2u << 16) | 56;      // the closing FunctionEnd claims a word past the end
  huge_bound[3] = 0x40000000;
  // Cuts the module just before its first function, which leaves the declarations but no code.
  no_function.resize(find_op(vert, 54));
  struct Case {
    const char *what;
    Words w;
    u32 um, sm, sc;
  } cases[] = {
      {"array input", vert, 0x20, 0, SPV_SC_INPUT},
      {"no such location", vert, 0x100, 0, SPV_SC_INPUT},
      {"wrong class", vert, 0x2, 0, SPV_SC_OUTPUT},
      {"zero word count", zero_count, 0x1, 0, SPV_SC_INPUT},
      {"overrun", overrun, 0x1, 0, SPV_SC_INPUT},
      {"huge bound", huge_bound, 0x1, 0, SPV_SC_INPUT},
      {"no function", no_function, 0x1, 0, SPV_SC_INPUT},
      {"header only", Words(vert.begin(), vert.begin() + 5), 0x1, 0, SPV_SC_INPUT},
      {"already integer", module_words("ints.frag"), 0x8, 0, SPV_SC_OUTPUT},
  };
  for (const Case &c : cases) {
    // Starts at a nonzero value so that the check for 0 proves the call wrote it on failure.
    size_t n = 7;
    u32 *out = spirv_int_io(c.w.data(), c.w.size(), c.um, c.sm, c.sc, &n);
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(n, 0u) << c.what;
    // Does nothing for the expected null; it matters only when a case wrongly returns a module.
    free(out);
  }
}

// gfx_shader_get applies the answers: a stored variant under the derived key, with the base's
// input id and the integer types in its io table.
TEST_F(Variants, AnswersSelectStoredIntegerVariants) {
  // um and sm restate the answers as masks. Attribute types {2, 1, 0, 1} put a 2 at location 0, so
  // um is 0x1, and a 1 at locations 1 and 3, so sm is 0xA.
  struct Case {
    const char *module;
    int stage;
    u8 attr[16];
    u8 out[8];
    u32 um, sm;
    int is_out;
  } cases[] = {
      {"ints.vert", 0, {2, 1, 0, 1}, {}, 0x1, 0xA, 0},
      {"ints.frag", 4, {}, {1, 2, 2}, 0x6, 0x1, 1},
  };
  int seed = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    // A new seed per case gives a new key, so the second case cannot meet the first one's shaders
    // and the count rises by 2 each time.
    Program p = Program::make(seed++, c.stage);
    place(dir, p.hex(), reflection_text(c.module), module_bytes(c.module));
    GfxShaderAnswers a{};
    memcpy(a.attr_type, c.attr, 16);
    memcpy(a.out_type, c.out, 8);
    int before = gfx_shader_count();
    testing::internal::CaptureStderr();
    GfxShader *v = gfx_shader_get(p.control.data(), p.code.data(), &a);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(gfx_shader_count(), before + 2);  // the base and its variant
    u8 want[32];
    memcpy(want, p.key().data(), 32);
    // The variant's key is the program's key with the masks mixed in, low byte first: um in bytes
    // 22 to 25, sm in 26 to 29. For the vertex case, byte 22 is xored with 0x01 and byte 26 with
    // 0x0A.
    for (int i = 0; i < 4; ++i) {
      want[22 + i] ^= static_cast<u8>(c.um >> (8 * i));
      want[26 + i] ^= static_cast<u8>(c.sm >> (8 * i));
    }
    // The last two bytes mark inputs or outputs, so equal masks for the two kinds still change a
    // key differently.
    want[30] ^= c.is_out ? 0x69 : 0x5A;
    want[31] ^= c.is_out ? 0x96 : 0xA5;
    EXPECT_EQ(memcmp(gfx_shader_key(v), want, 32), 0);
    EXPECT_EQ(memcmp(gfx_shader_input_id(v), p.key().data(), 32), 0);
    GfxShaderIo io[32];
    if (c.is_out) gfx_shader_outputs(v, io); else gfx_shader_inputs(v, io);
    for (int l = 0; l < 4; ++l) {
      // Shift binds tighter than &, so this tests bit l of each mask. At location 1 of the vertex
      // case um gives 0 and sm 0xA gives 1, so the type is 1. The last branch covers the fragment
      // output at location 3, which is unsigned without being asked.
      int t = c.um >> l & 1 ? 2 : c.sm >> l & 1 ? 1 : (c.is_out && l == 3 ? 2 : 0);
      EXPECT_EQ(io[l].type, t) << "location " << l;
    }
    size_t n = 0;
    const u32 *w = gfx_shader_spirv(v, &n);
    EXPECT_EQ(spv_check(Words(w, w + n)), "");
    char line[160];
    // %#x prints lower-case digits with a 0x prefix, so the vertex case expects "uint 0x1 sint
    // 0xa".
    snprintf(line, sizeof line, "gfx_shader: %s uint %#x sint %#x",
             c.is_out ? "fragment shader variant with integer outputs" : "vertex shader variant with integer inputs",
             c.um, c.sm);
    EXPECT_EQ(count_of(log, line), 1) << log;
    // Asked again: the stored variant, nothing new.
    EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), &a), v);
    EXPECT_EQ(gfx_shader_count(), before + 2);
    // Without answers, or with float answers, the prepared shader itself.
    GfxShader *base = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
    EXPECT_NE(base, v);
    GfxShaderAnswers floats{};
    EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), &floats), base);
  }
}

// Two requests that end with the base shader: one is met already and stays silent, the other
// cannot be met and is logged.
TEST_F(Variants, AlreadyIntegerOrUnpatchableKeepsTheBase) {
  Program f = Program::make(50, 4), v = Program::make(51, 0);
  place(dir, f.hex(), reflection_text("ints.frag"), module_bytes("ints.frag"));
  place(dir, v.hex(), reflection_text("ints.vert"), module_bytes("ints.vert"));
  GfxShader *fs = gfx_shader_get(f.control.data(), f.code.data(), nullptr);
  GfxShader *vs = gfx_shader_get(v.control.data(), v.code.data(), nullptr);
  ASSERT_NE(fs, nullptr);
  ASSERT_NE(vs, nullptr);
  GfxShaderAnswers uint3{};
  uint3.out_type[3] = 2;  // o3 is declared unsigned already
  GfxShaderAnswers arr{};
  arr.attr_type[5] = 2;  // an array input is not retyped
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_int_variant(fs, &uint3), fs);
  // Ten calls leave eight lines in the log, so the message is limited while the returned shader
  // stays the same. The 0x20 in it is bit 5, for attr_type[5].
  for (int i = 0; i < 10; ++i) EXPECT_EQ(gfx_shader_int_variant(vs, &arr), vs);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "gfx_shader: integer vertex inputs 0x20/0 not patched in"), 8) << log;
  EXPECT_EQ(count_of(log, "colour outputs"), 0) << log;
  // Only the two prepared shaders are stored; neither request added a variant.
  EXPECT_EQ(gfx_shader_count(), 2);
  EXPECT_EQ(gfx_shader_int_variant(nullptr, &arr), nullptr);
}

TEST_F(Variants, DumpFolderReceivesEachNewVariant) {
  // The test does not create this folder, so the dump has to do so itself.
  std::string dump = dir + "/int-dump";
  setenv("KZV_SPIRV_INT_DUMP", dump.c_str(), 1);
  Program p = Program::make(52, 0);
  place(dir, p.hex(), reflection_text("ints.vert"), module_bytes("ints.vert"));
  GfxShaderAnswers a{};
  a.attr_type[1] = 1;
  testing::internal::CaptureStderr();
  GfxShader *v = gfx_shader_get(p.control.data(), p.code.data(), &a);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(v, nullptr);
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(v, &n);
  // The file is named by the variant's own key, not the program's, so variants of one program do
  // not overwrite each other.
  std::string file = file_text(dump + "/" + key_hex(gfx_shader_key(v)) + ".spv");
  ASSERT_EQ(file.size(), n * 4);
  EXPECT_EQ(memcmp(file.data(), w, n * 4), 0);
}

TEST_F(Variants, ThreadsAskingTogetherShareOneVariant) {
  Program p = Program::make(53, 4);
  place(dir, p.hex(), reflection_text("ints.frag"), module_bytes("ints.frag"));
  GfxShaderAnswers a{};
  a.out_type[0] = 2;
  testing::internal::CaptureStderr();
  // Each thread writes only its own slot and the slots are read after the joins, so the array
  // needs no lock.
  GfxShader *got[4] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] { got[t] = gfx_shader_get(p.control.data(), p.code.data(), &a); });
  for (std::thread &t : ts) t.join();
  testing::internal::GetCapturedStderr();
  ASSERT_NE(got[0], nullptr);
  for (GfxShader *s : got) EXPECT_EQ(s, got[0]);
  // One base and one variant: had two threads each stored a result, the count would be higher.
  EXPECT_EQ(gfx_shader_count(), 2);
}

// Fixed words change the module's constants; the key hashes the base key and the fixed values.
TEST_F(Variants, SpecialisedVariantFixesConstants) {
  GfxShader *s = raw_shader(reflection_text("consts.comp"), module_words("consts.comp"));
  ASSERT_EQ(gfx_shader_spec(s, nullptr), 2);
  // raw_shader leaves the key zero. It is set here, before the variant is made, because the
  // variant's key is derived from it.
  memset(s->key, 0xAB, 32);
  const u32 val[2] = {0x1234, 0x99};
  const u8 none[2] = {0, 0};
  // With no word marked as fixed there is nothing to specialise, and the result is null rather
  // than the base.
  EXPECT_EQ(gfx_shader_variant(s, val, none), nullptr);
  const u8 first[2] = {3, 0};
  GfxShader *v = gfx_shader_variant(s, val, first);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(gfx_shader_variant_of(v), s);
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(v, &n);
  Words out(w, w + n);
  EXPECT_EQ(spv_check(out), "");
  // One boolean turns true and one stays false, and the two constants hold 0x1234 and 0. The 0x99
  // offered for word 1 is dropped because its mask is 0.
  EXPECT_EQ(spv_find(out, OP_SPEC_TRUE).size(), 1u);
  EXPECT_EQ(spv_find(out, OP_SPEC_FALSE).size(), 1u);
  std::vector<Words> consts = spv_find(out, OP_SPEC_CONSTANT);
  ASSERT_EQ(consts.size(), 2u);
  EXPECT_EQ(consts[0][3], 0x1234u);
  EXPECT_EQ(consts[1][3], 0u);
  // The hashed bytes are the 32-byte base key and then five per word, the mask and the value low
  // byte first: 32 + 2 * 5 = 42. Word 0 gives 03 34 12 00 00; word 1 is not fixed and gives five
  // zeros, so its 0x99 does not reach the key.
  u8 in[42] = {};
  memset(in, 0xAB, 32);
  in[32] = 3;
  in[33] = 0x34;
  in[34] = 0x12;
  u8 want[32];
  rt_sha256(in, sizeof in, want);
  EXPECT_EQ(memcmp(gfx_shader_key(v), want, 32), 0);
  EXPECT_EQ(memcmp(gfx_shader_input_id(v), want, 32), 0);
  // The base module is untouched.
  size_t bn = 0;
  const u32 *bw = gfx_shader_spirv(s, &bn);
  EXPECT_EQ(spv_find(Words(bw, bw + bn), OP_SPEC_TRUE).size(), 0u);
  // The variant refers to its base, so it is freed first.
  gfx_shader_variant_free(v);
  shader_free(s);
}

// The programs using this text have stage 0 in their control section, so it is the text that makes
// them mesh shaders.
std::string mesh_json() { return "{\"stage\":\"mesh\"}"; }

TEST_F(Variants, ComputeFormIsLoadedOnceAndAMissIsRemembered) {
  // Both programs get a reflection text and a module, but only the first also gets the .cs.spv
  // file that holds a compute form.
  Program with = Program::make(60, 0), without = Program::make(61, 0);
  for (Program *p : {&with, &without}) place(dir, p->hex(), mesh_json(), module_bytes("store.comp"));
  std::vector<u8> cs = module_bytes("store.comp");
  write_file(dir + "/" + with.hex() + ".cs.spv", cs.data(), cs.size());
  GfxShader *m = gfx_shader_get(with.control.data(), with.code.data(), nullptr);
  GfxShader *miss = gfx_shader_get(without.control.data(), without.code.data(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(miss, nullptr);
  ASSERT_EQ(gfx_shader_mesh_kind(m), 2);

  GfxShader *c = gfx_shader_cs_variant(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gfx_shader_cs_variant(m), c);
  EXPECT_EQ(gfx_shader_stage(c), 5);
  EXPECT_EQ(gfx_shader_cs_of_mesh(c), 1);
  // The compute form shares the mesh shader's key, so the key alone cannot tell the two apart;
  // gfx_shader_cs_of_mesh can.
  EXPECT_EQ(memcmp(gfx_shader_key(c), gfx_shader_key(m), 32), 0);
  EXPECT_EQ(gfx_shader_cs_variant(c), nullptr);
  EXPECT_EQ(gfx_shader_count(), 2);  // the compute form is not stored

  testing::internal::CaptureStderr();
  // The first call looks for the file and logs the miss. The later ones, even after the file
  // appears, return null with no further line.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gfx_shader_cs_variant(miss), nullptr);
  write_file(dir + "/" + without.hex() + ".cs.spv", cs.data(), cs.size());
  EXPECT_EQ(gfx_shader_cs_variant(miss), nullptr);  // not read again
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "gfx_shader: no compute form of mesh program " + without.hex() + " (" + dir + "/" +
                              without.hex() + ".cs.spv)"),
            1)
      << log;

  // A shader that is neither task nor mesh has no compute form, and a null shader is accepted and
  // gives null.
  Program vs = Program::make(62, 0);
  place(dir, vs.hex(), reflection_text("io.vert"), module_bytes("io.vert"));
  EXPECT_EQ(gfx_shader_cs_variant(gfx_shader_get(vs.control.data(), vs.code.data(), nullptr)), nullptr);
  EXPECT_EQ(gfx_shader_cs_variant(nullptr), nullptr);
}

TEST_F(Variants, FixedVertexShaderIsLookedUpOnce) {
  // The key is plain text, 16 characters written twice to fill 32 bytes. Its hex form starts with
  // 6b7a762d, the codes of "kzv-", which is the shortened name in the log line.
  const char id[] = "kzv-mesh-cs-vs-1kzv-mesh-cs-vs-1";
  std::string hex = key_hex(reinterpret_cast<const u8 *>(id));
  testing::internal::CaptureStderr();
  // This call comes before the files exist so that a miss is recorded; the next one shows that the
  // folder is not searched again.
  EXPECT_EQ(gfx_shader_mesh_cs_vs(), nullptr);
  place(dir, hex, reflection_text("io.vert"), module_bytes("io.vert"));
  EXPECT_EQ(gfx_shader_mesh_cs_vs(), nullptr);  // remembered
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "gfx_shader: no vertex shader for task/mesh as compute (spirv/6b7a762d....spv)"), 1) << log;

  // The reset forgets the miss, so the files placed earlier are now found.
  gfx_shader_test_reset();
  GfxShader *s = gfx_shader_mesh_cs_vs();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(gfx_shader_is_mesh_cs_vs(s), 1);
  EXPECT_EQ(gfx_shader_mesh_cs_vs(), s);
  // Uses the same module under another key, which shows that having the same code does not make a
  // shader the fixed one.
  Program other = Program::make(63, 0);
  place(dir, other.hex(), reflection_text("io.vert"), module_bytes("io.vert"));
  EXPECT_EQ(gfx_shader_is_mesh_cs_vs(gfx_shader_get(other.control.data(), other.code.data(), nullptr)), 0);
  EXPECT_EQ(gfx_shader_is_mesh_cs_vs(nullptr), 0);
}

}  // namespace
