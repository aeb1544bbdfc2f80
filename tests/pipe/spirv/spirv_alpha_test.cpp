// The alpha test.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

// Opcode 253 is OpReturn. The whole module is searched, so a plain return in a helper function
// would count as well.
size_t returns_of_entry(const Words &w) { return spv_find(w, 253).size(); }

TEST(SpirvAlpha, EveryFunctionAtEveryReturn) {
  // The ordered float comparison opcode for each func: less, equal, less or equal, greater, not
  // equal, greater or equal for 1 to 6. Func 0 never passes and needs no comparison.
  const u32 cmp[7] = {0, 184, 180, 188, 186, 182, 190};
  for (const char *name : {"early_return_frag-vulkan1.0", "early_return_frag-vulkan1.3", "two_colours_frag-vulkan1.0"}) {
    Words m = spv_load(name);
    ASSERT_FALSE(m.empty()) << name;
    size_t rets = returns_of_entry(m);
    ASSERT_GE(rets, 1u);
    // Word 1 of the header is the SPIR-V version, 0x10600 being 1.6. From there on the test
    // expects OpTerminateInvocation (4416) in place of OpKill (252).
    bool v16 = m[1] >= 0x10600;
    for (u32 func = 0; func < 7; ++func) {
      size_t n = 0;
      Words r = spv_take(spirv_alpha_test(m.data(), m.size(), func, 0.25f, &n), n);
      ASSERT_FALSE(r.empty()) << name << " func " << func;
      EXPECT_EQ(spv_check(r), "") << name << " func " << func;
      // Four words are the float constant for the reference, three the false constant of func 0,
      // and two the bool type if the module has none.
      size_t decls = 4 + (func == 0 ? 3 : 0) + (spv_find(m, 20).empty() ? 2 : 0);
      // A comparison is five words long, hence 26 against 21 per return. With a bool type present
      // and one return, func 1 adds 4 + 26 = 30 words and func 0 adds 4 + 3 + 21 = 28.
      EXPECT_EQ(r.size(), m.size() + decls + rets * (func == 0 ? 21 : 26)) << name << " func " << func;
      EXPECT_EQ(spv_find(r, v16 ? 4416 : 252).size(), rets);
      EXPECT_TRUE(spv_find(r, v16 ? 252 : 4416).empty());
      EXPECT_EQ(spv_find(r, 250).size(), spv_find(m, 250).size() + rets);
      if (func > 0) {
        ASSERT_EQ(spv_find(r, cmp[func]).size(), spv_find(m, cmp[func]).size() + rets) << func;
      } else {
        // One false constant serves all the returns.
        ASSERT_EQ(spv_find(r, 42).size(), spv_find(m, 42).size() + 1);
      }
      float ref = 0;
      bool found = false;
      // Word 2 is the result id. New ids start at the old bound m[3], so this picks out constants
      // the rewrite added.
      for (const Words &c : spv_find(r, 43))
        if (c[2] >= m[3]) {
          memcpy(&ref, &c[3], 4);
          found = true;
        }
      EXPECT_TRUE(found);
      EXPECT_EQ(ref, 0.25f);
    }
  }
}

TEST(SpirvAlpha, NoTestOrNoFloatColourMakesNoModule) {
  struct Case {
    const char *module;
    u32 func;
  } cases[] = {
      {"early_return_frag-vulkan1.0", 7},   // always passes
      {"early_return_frag-vulkan1.0", 99},  // also no test
      {"int_output_frag-vulkan1.0", 1},     // integer colour output
      {"input1_frag-vulkan1.0", 0},         // location 1 input, float output: has colour 0
      {"plain_vert-vulkan1.0", 1},          // not a fragment shader
      {"shared_wrap_comp-vulkan1.0", 1},
  };
  for (const Case &c : cases) {
    Words m = spv_load(c.module);
    ASSERT_FALSE(m.empty());
    size_t n = 0;
    u32 *r = spirv_alpha_test(m.data(), m.size(), c.func, 0.5f, &n);
    bool want = std::string(c.module) == "input1_frag-vulkan1.0";
    EXPECT_EQ(r != nullptr, want) << c.module << " func " << c.func;
    if (r) EXPECT_EQ(spv_check(spv_take(r, n)), "");
  }
}

// The module with `id` dropped from its entry point's interface.
Words without_interface_entry(const Words &m, u32 id) {
  Words w(m.begin(), m.begin() + 5);
  for (Words i : spv_insts(m)) {
    if ((i[0] & 0xFFFF) == 15) {
      // Goes from the back, so that an erase does not shift words still to be looked at. Words 0
      // to 3 hold the opcode, execution model, function id and the start of the name.
      for (size_t j = i.size() - 1; j > 3; --j)
        if (i[j] == id) i.erase(i.begin() + (long)j);
      // The upper half of the first word is the instruction's length and must shrink with it, or
      // the walk over the module would go astray.
      i[0] = ((u32)i.size() << 16) | 15;
    }
    w.insert(w.end(), i.begin(), i.end());
  }
  return w;
}

TEST(SpirvAlpha, ColourOutputMustBeInTheInterface) {
  Words m = spv_load("early_return_frag-vulkan1.3");
  ASSERT_FALSE(m.empty());
  u32 colour = spv_output_at(m, 0);
  ASSERT_NE(colour, 0u);
  Words w = without_interface_entry(m, colour);
  // Exactly one word less shows that the id was listed and is now gone; the variable itself is
  // still declared and decorated.
  ASSERT_EQ(w.size(), m.size() - 1);
  size_t n = 0;
  EXPECT_EQ(spirv_alpha_test(w.data(), w.size(), 1, 0.5f, &n), nullptr);
}

}  // namespace
