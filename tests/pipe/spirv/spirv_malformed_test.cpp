// Damaged modules: every rewrite answers null (or, for the two that only copy, a copy) and never
// reads past the words it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

struct Damage {
  const char *what;
  const char *module;
  std::function<void(Words &)> change;
};

// The index of the first instruction with opcode `op`, or 0.
size_t first_of(const Words &w, u32 op) {
  for (size_t at = 5; at < w.size() && (w[at] >> 16);) {
    if ((w[at] & 0xFFFF) == op) return at;
    at += w[at] >> 16;
  }
  return 0;
}

// Each rewrite over words held in their own allocation, so that a read past the end is caught by
// the address sanitizer; returns how many gave a module.
int run_all(const Words &in) {
  size_t n = in.size();
  u32 *w = (u32 *)malloc((n ? n : 1) * 4);
  if (n) memcpy(w, in.data(), n * 4);
  GfxShaderIo io[32] = {};
  int made = 0;
  u32 from = 0, to = 0;
  // Each result keeps the length its rewrite promises.
  struct Out {
    u32 *p;
    size_t n;
    bool (*fits)(size_t in, size_t out);
  };
  Out r[5] = {};
  r[0].p = spirv_dual_source(w, n, &r[0].n);
  r[0].fits = [](size_t i, size_t o) { return o == i + 4; };
  r[1].p = spirv_add_outputs(w, n, 0x21, io, &r[1].n);
  r[1].fits = [](size_t i, size_t o) { return o > i; };
  r[2].p = spirv_fixup_with(w, n, 8, &r[2].n);
  r[2].fits = [](size_t i, size_t o) { return o < i; };
  r[3].p = spirv_alpha_test(w, n, 2, 0.5f, &r[3].n);
  r[3].fits = [](size_t i, size_t o) { return o > i; };
  r[4].p = spirv_clamp_shared(w, n, 32768, &r[4].n, &from, &to);
  r[4].fits = [](size_t i, size_t o) { return o == i || o == i + 4; };
  for (const Out &o : r) {
    if (!o.p) continue;
    ++made;
    EXPECT_TRUE(o.fits(n, o.n)) << &o - r << ": " << n << " words gave " << o.n;
    free(o.p);
  }
  free(spirv_rebind(w, n, 4));
  free(spirv_set(w, n, 1));
  (void)uses_subgroup_ops(w, n);
  free(w);
  return made;
}

TEST(SpirvMalformed, DamagedModulesGiveNoModule) {
  const Damage table[] = {
      {"empty", "two_colours_frag-vulkan1.0", [](Words &w) { w.clear(); }},
      {"header only", "two_colours_frag-vulkan1.0", [](Words &w) { w.resize(5); }},
      {"four words", "shared_wrap_comp-vulkan1.0", [](Words &w) { w.resize(4); }},
      {"cut in the middle of the first instruction", "two_colours_frag-vulkan1.0", [](Words &w) { w.resize(6); }},
      {"first count zero", "early_return_frag-vulkan1.0", [](Words &w) { w[5] &= 0xFFFF; }},
      {"first count past the end", "shared_wrap_comp-vulkan1.0", [](Words &w) { w[5] |= 0xFFFF0000; }},
      {"entry point one word", "plain_vert-vulkan1.0", [](Words &w) { w[first_of(w, 15)] = (1u << 16) | 15; }},
      {"decoration one word", "two_colours_frag-vulkan1.0", [](Words &w) { w[first_of(w, 71)] = (1u << 16) | 71; }},
      {"variable one word", "two_colours_frag-vulkan1.0", [](Words &w) { w[first_of(w, 59)] = (1u << 16) | 59; }},
      {"function past the end", "early_return_frag-vulkan1.0", [](Words &w) { w[first_of(w, 54)] |= 0xFFFF0000; }},
      {"id bound at the cap", "shared_wrap_comp-vulkan1.0", [](Words &w) { w[3] = 0x400000; }},
      {"id bound huge", "early_return_frag-vulkan1.0", [](Words &w) { w[3] = 0xFFFFFFFF; }},
      {"last instruction cut", "early_return_frag-vulkan1.0", [](Words &w) { w.pop_back(); w.back() |= 0x00400000; }},
  };
  for (const Damage &d : table) {
    Words w = spv_load(d.module);
    ASSERT_FALSE(w.empty()) << d.module;
    d.change(w);
    EXPECT_EQ(run_all(w), 0) << d.what;
  }
}

// Ids past the bound in every operand of the declarations, and bounds below the ids in use: the
// walks ignore what their tables cannot hold, and what they make keeps its promised length.
TEST(SpirvMalformed, IdsBeyondTheBoundAreIgnored) {
  const char *modules[] = {"two_colours_frag-vulkan1.0", "early_return_frag-vulkan1.3", "cull_unused_vert-vulkan1.0",
                           "shared_wrap_comp-vulkan1.0", "plain_vert-vulkan1.0"};
  for (const char *name : modules) {
    Words m = spv_load(name);
    ASSERT_FALSE(m.empty());
    // Every operand word of every instruction up to the first function, in turn, set past the bound.
    size_t end = first_of(m, 54);
    ASSERT_NE(end, 0u);
    for (size_t at = 5; at < end; at += m[at] >> 16) {
      for (u32 k = 1; k < (m[at] >> 16); ++k) {
        Words w = m;
        w[at + k] = m[3] + 0x1000 * k;
        run_all(w);
        w[at + k] = 0xFFFFFFFF;
        run_all(w);
      }
    }
    // Tables sized by a bound smaller than the ids the module uses.
    for (u32 bound : {0u, 1u, 3u}) {
      Words small = m;
      small[3] = bound;
      run_all(small);
    }
  }
}

}  // namespace
