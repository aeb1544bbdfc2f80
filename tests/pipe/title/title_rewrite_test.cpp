// The title's programs through the rewrites the pipeline makes for them: each case the title is
// there for gives a module the validator accepts.
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>

#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "gfx/vk/pipe/store/spirv_words.h"
#include "tests/pipe/store/store_world.h"
#include "tests/pipe/title/title_world.h"

namespace {

enum : u32 {
  OP_CONSTANT = 43,
  OP_SPEC_TRUE = 48,
  OP_SPEC_CONSTANT = 50,
  OP_MEMBER_DECORATE = 72,
  DEC_SPEC_ID = 1,
  DEC_BUILTIN = 11,
  DEC_INDEX = 32,
  BUILTIN_CULL = 4,
  WRAP_MARKER = 0x7FFE5A3B,
};

using TitleRewrite = TitleTest;

// The programs of a case, at least one.
std::vector<const TitleProgram *> cases(u32 covers) {
  std::vector<const TitleProgram *> out = title_programs(covers);
  // Without this check an empty list would let a test's loop run zero times and pass.
  EXPECT_FALSE(out.empty()) << "no program covers " << std::hex << covers;
  return out;
}

// Reports a null shader but still returns it, since a fatal assertion cannot be used in a function
// that returns a value. Callers assert before they use the result.
GfxShader *load(const TitleProgram &p) {
  GfxShader *s = title_load(p);
  EXPECT_NE(s, nullptr) << p.name;
  return s;
}

TEST_F(TitleRewrite, VertexOutputsAddedForWhatTheFragmentReads) {
  for (const TitleProgram *fp : cases(TITLE_VARYING_MISSING)) {
    SCOPED_TRACE(fp->name);
    const TitleProgram *vp = title_program(fp->pairs_with);
    ASSERT_NE(vp, nullptr);
    GfxShader *fs = load(*fp), *vs = load(*vp);
    ASSERT_TRUE(fs && vs);
    GfxShaderIo io[32];
    // Locations read but never written: inputs 0 and 3 (mask 9) against output 0 (mask 1) leave 8,
    // location 3. io holds the fragment program's inputs, so it describes the outputs to be added.
    u32 missing = gfx_shader_inputs(fs, io) & ~gfx_shader_outputs(vs, nullptr);
    ASSERT_NE(missing, 0u);
    Words vw = title_words(vs);
    size_t n = 0;
    Words out = spv_take(spirv_add_outputs(vw.data(), vw.size(), missing, io, &n), n);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(spv_check(out), "");
    for (u32 l = 0; l < 32; ++l)
      if (missing >> l & 1) EXPECT_NE(spv_output_at(out, l), 0u) << "location " << l;
  }
}

TEST_F(TitleRewrite, SecondColourBecomesTheSecondBlendSource) {
  for (const TitleProgram *p : cases(TITLE_DUAL_SOURCE)) {
    SCOPED_TRACE(p->name);
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    Words w = title_words(s);
    // The id is taken before the rewrite, so the checks below can follow the same variable from
    // location 1 to location 0 with index 1.
    u32 second = spv_output_at(w, 1);
    ASSERT_NE(second, 0u);
    size_t n = 0;
    Words out = spv_take(spirv_dual_source(w.data(), w.size(), &n), n);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(spv_check(out), "");
    EXPECT_EQ(spv_output_at(out, 1), 0u);
    bool location0 = false, index1 = false;
    for (const Words &d : spv_find(out, SPV_OP_DECORATE)) {
      location0 |= d.size() == 4 && d[1] == second && d[2] == SPV_DEC_LOCATION && d[3] == 0;
      index1 |= d.size() == 4 && d[1] == second && d[2] == DEC_INDEX && d[3] == 1;
    }
    EXPECT_TRUE(location0);
    EXPECT_TRUE(index1);
  }
}

TEST_F(TitleRewrite, AlphaTestOnEveryFunction) {
  for (const TitleProgram *p : cases(TITLE_ALPHA)) {
    SCOPED_TRACE(p->name);
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    Words w = title_words(s);
    for (u32 func = 0; func < 7; ++func) {
      size_t n = 0;
      // Each function starts again from the untouched words of the loaded module, not from the
      // previous result.
      Words out = spv_take(spirv_alpha_test(w.data(), w.size(), func, 0.5f, &n), n);
      ASSERT_FALSE(out.empty()) << "function " << func;
      EXPECT_EQ(spv_check(out), "") << "function " << func;
    }
  }
}

TEST_F(TitleRewrite, UnusedCullDistanceBeyondTheLimitIsRemoved) {
  for (const TitleProgram *p : cases(TITLE_CLIP_CULL)) {
    SCOPED_TRACE(p->name);
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    Words w = title_words(s);
    // Counts the struct members decorated as CullDistance. OpMemberDecorate has the struct in word
    // 1, the member in word 2, the decoration in word 3 and the built-in in word 4, hence at least
    // five words.
    auto culls = [](const Words &m) {
      int k = 0;
      for (const Words &d : spv_find(m, OP_MEMBER_DECORATE))
        k += d.size() >= 5 && d[3] == DEC_BUILTIN && d[4] == BUILTIN_CULL;
      return k;
    };
    // The module must have the member to begin with, or finding none after the rewrite would prove
    // nothing.
    ASSERT_EQ(culls(w), 1);
    size_t n = 0;
    Words out = spv_take(spirv_fixup(w.data(), w.size(), &n), n);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(spv_check(out), "");
    EXPECT_EQ(culls(out), 0);
  }
}

TEST_F(TitleRewrite, SharedArrayCutToTheLimitAndItsWrapMarkerSet) {
  for (const TitleProgram *p : cases(TITLE_WRAP_SHARED)) {
    SCOPED_TRACE(p->name);
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    Words w = title_words(s);
    size_t n = 0;
    u32 from = 0, to = 0;
    Words out = spv_take(spirv_clamp_shared(w.data(), w.size(), 32768, &n, &from, &to), n);
    ASSERT_FALSE(out.empty());
    // The rewrite reports the size before and after: the program must start above the limit and
    // end exactly on it.
    EXPECT_GT(from, 32768u);
    EXPECT_EQ(to, 32768u);
    EXPECT_EQ(spv_check(out), "");
    // Four words means a constant with a single value word, which is word 3. None may still hold
    // the marker once the array is cut.
    for (const Words &c : spv_find(out, OP_CONSTANT)) EXPECT_FALSE(c.size() == 4 && c[3] == WRAP_MARKER);
  }
}

TEST_F(TitleRewrite, SpecialisedWordsFixTheirPairs) {
  for (const TitleProgram *p : cases(TITLE_SPEC_PAIRS)) {
    SCOPED_TRACE(p->name);
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(p->nspec, 1);
    std::vector<u32> val(p->nspec);
    std::vector<u8> fix(p->nspec, 0);
    // With every fix flag 0 there is no variant to make, and null is the expected answer, not a
    // failure.
    EXPECT_EQ(gfx_shader_variant(s, val.data(), fix.data()), nullptr) << "nothing fixed, nothing changes";
    // Each word gets its own value, so a value written to the wrong word is noticed.
    for (int k = 0; k < p->nspec; ++k) val[k] = 0x3F000000u + (u32)k;
    fix.assign(p->nspec, 1);
    GfxShader *v = gfx_shader_variant(s, val.data(), fix.data());
    ASSERT_NE(v, nullptr);
    Words out = title_words(v);
    EXPECT_EQ(spv_check(out), "");
    // Constants carry only their result id, in word 2, and the SpecId sits in a separate
    // decoration. This map joins the two.
    std::map<u32, u32> spec_id;  // id -> SpecId
    for (const Words &d : spv_find(out, SPV_OP_DECORATE))
      if (d.size() >= 4 && d[2] == DEC_SPEC_ID) spec_id[d[1]] = d[3];
    std::set<u32> fixed, valued;
    for (const Words &c : spv_find(out, OP_SPEC_TRUE)) fixed.insert(spec_id[c[2]]);
    for (const Words &c : spv_find(out, OP_SPEC_CONSTANT)) {
      u32 id = spec_id[c[2]];
      // Odd SpecIds carry values: SpecId 5 belongs to word 5 / 2 = 2 and must hold val[2]. The
      // even one of the pair, 4, is the flag and must have become a true constant.
      if (id % 2 == 1 && id / 2 < (u32)p->nspec) {
        EXPECT_EQ(c[3], val[id / 2]) << "SpecId " << id;
        valued.insert(id);
      }
    }
    // Every word needs both halves of its pair, so a constant missing from the module fails here
    // although the loops above never met it.
    for (int k = 0; k < p->nspec; ++k) {
      EXPECT_TRUE(fixed.count(2 * k)) << "SpecId " << 2 * k;
      EXPECT_TRUE(valued.count(2 * k + 1)) << "SpecId " << 2 * k + 1;
    }
    // The test frees this variant itself, unlike the shaders it gets from title_load.
    gfx_shader_variant_free(v);
  }
}

TEST_F(TitleRewrite, SubgroupOperationsAreSeenWhereTheyAre) {
  // Runs over all programs, not just those of the case, so that a false hit in a program without
  // subgroup operations fails too.
  for (const TitleProgram *p : title_programs()) {
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    Words w = title_words(s);
    EXPECT_EQ(uses_subgroup_ops(w.data(), w.size()), (p->covers & TITLE_SUBGROUP) ? 1 : 0) << p->name;
  }
}

// Task and mesh work run as compute is drawn with the fixed vertex shader, which must pass on
// every output a mesh program writes.
TEST_F(TitleRewrite, FixedVertexShaderCarriesEveryMeshOutput) {
  GfxShader *vs = gfx_shader_mesh_cs_vs();
  ASSERT_NE(vs, nullptr);
  for (const TitleProgram *p : cases(TITLE_MESH)) {
    GfxShader *s = load(*p);
    ASSERT_NE(s, nullptr);
    u32 outs = gfx_shader_outputs(s, nullptr);
    // A program with no outputs would pass the next check without showing anything.
    EXPECT_NE(outs, 0u) << p->name;
    EXPECT_EQ(outs & ~gfx_shader_outputs(vs, nullptr), 0u) << p->name;
  }
}

// The title covers every case, its folder holds exactly the files of its programs, and the
// manifest names the same programs as the tests' table.
TEST(TitleShaders, FolderAndManifestHoldEveryCase) {
  u32 covers = 0;
  std::set<std::string> keys, want;
  for (const TitleProgram *p : title_programs()) {
    covers |= p->covers;
    EXPECT_TRUE(keys.insert(p->key).second) << "two programs of key " << p->key;
    want.insert(std::string(p->key) + ".spv");
    want.insert(std::string(p->key) + ".res.json");
    if (*p->cs_form) want.insert(std::string(p->key) + ".cs.spv");
  }
  // The union of all programs' cases must fill all 16 bits, so a new case bit needs a program that
  // covers it.
  EXPECT_EQ(covers, (u32)TITLE_COVER_ALL);
  std::set<std::string> have;
  DIR *d = opendir(KZV_TITLE_SPIRV_DIR);
  ASSERT_NE(d, nullptr) << KZV_TITLE_SPIRV_DIR;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') have.insert(e->d_name);
  closedir(d);
  // Comparing whole sets catches stale files left in the folder as well as missing ones.
  EXPECT_EQ(have, want);

  std::ifstream tsv(std::string(KZV_TITLE_SPIRV_GEN) + "/programs.tsv");
  ASSERT_TRUE(tsv.good());
  std::set<std::string> rows, table;
  for (std::string line; std::getline(tsv, line);)
    if (!line.empty() && line[0] != '#') rows.insert(line);
  for (const TitleProgram *p : title_programs()) {
    // Indexed by the store's stage, where only 0, 4 and 5 are in use. Task and mesh programs have
    // stage 0, so mesh_kind is looked at first. An empty file name is written as "-" in the
    // manifest.
    static const char *const stage_names[] = {"vs", "", "", "", "ps", "cs"};
    std::string stage = p->mesh_kind == 1 ? "task" : p->mesh_kind == 2 ? "mesh" : stage_names[p->stage];
    table.insert(std::string(p->name) + "\t" + stage + "\t" + (*p->control ? p->control : "-") + "\t" +
                 (*p->code ? p->code : "-") + "\t" + p->key);
  }
  EXPECT_EQ(rows, table);
}

}  // namespace
