// Added vertex outputs.
#include <gtest/gtest.h>

#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

// The type a pointer id points to, and the definition of a type id.
Words def_of(const Words &w, u32 id) {
  for (const Words &i : spv_insts(w)) {
    u32 op = i[0] & 0xFFFF;
    bool typed = op == 43 || op == 44 || op == 46 || op == 59;  // result id in word 2
    bool type = op >= 19 && op <= 39;
    if (typed && i.size() > 2 && i[2] == id) return i;
    if (type && i.size() > 1 && i[1] == id) return i;
  }
  return {};
}

struct OutCase {
  u32 loc;
  u8 type, comps;
  u32 want_scalar_op;  // 21 int, 22 float
  u32 want_signed;
  u32 want_count;      // 1: the scalar itself
  u32 want_init_op;    // 44 composite, 46 null
};

TEST(SpirvOutputs, AddsTypedOutputs) {
  const OutCase cases[] = {
      {5, 1, 2, 21, 1, 2, 46},  // signed vec2: a new signed type, vector and pointer, a null value
      {3, 0, 4, 22, 0, 4, 44},  // float vec4: the composite (0, 0, 0, 1.0)
      {7, 2, 1, 21, 0, 1, 46},  // unsigned scalar
      {9, 2, 0, 21, 0, 4, 44},  // comps 0 reads as 4
      {1, 7, 3, 22, 0, 3, 46},  // type 7 reads as float
  };
  Words m = spv_load("plain_vert-vulkan1.0");
  ASSERT_FALSE(m.empty());
  for (const OutCase &c : cases) {
    GfxShaderIo io[32] = {};
    io[c.loc] = {c.type, c.comps, 0};
    size_t n = 0;
    Words r = spv_take(spirv_add_outputs(m.data(), m.size(), 1u << c.loc, io, &n), n);
    ASSERT_FALSE(r.empty()) << "location " << c.loc;
    EXPECT_EQ(spv_check(r), "") << "location " << c.loc;
    u32 var = spv_output_at(r, c.loc);
    ASSERT_NE(var, 0u);
    Words v = def_of(r, var);
    ASSERT_EQ(v.size(), 5u);
    Words ptr = def_of(r, v[1]);
    ASSERT_EQ(ptr[0] & 0xFFFF, 32u);
    EXPECT_EQ(ptr[2], 3u);
    Words value = def_of(r, ptr[3]);
    Words scalar = value;
    if (c.want_count > 1) {
      ASSERT_EQ(value[0] & 0xFFFF, 23u);
      EXPECT_EQ(value[3], c.want_count);
      scalar = def_of(r, value[2]);
    }
    ASSERT_EQ(scalar[0] & 0xFFFF, c.want_scalar_op);
    EXPECT_EQ(scalar[2], 32u);
    if (c.want_scalar_op == 21) EXPECT_EQ(scalar[3], c.want_signed);
    Words init = def_of(r, v[4]);
    ASSERT_EQ(init[0] & 0xFFFF, c.want_init_op);
    if (c.want_init_op == 44) {
      ASSERT_EQ(init.size(), 7u);
      EXPECT_EQ(def_of(r, init[3])[3], 0u);
      EXPECT_EQ(def_of(r, init[6])[3], 0x3F800000u);
    }
    Words entry = spv_find(r, 15).at(0);
    EXPECT_EQ(entry.back(), var);
    EXPECT_EQ(entry.size(), spv_find(m, 15).at(0).size() + 1);
    EXPECT_GT(r[3], m[3]);
  }
}

TEST(SpirvOutputs, ReusesTypesAndAddsSeveralLocations) {
  Words m = spv_load("plain_vert-vulkan1.0");
  ASSERT_FALSE(m.empty());
  GfxShaderIo io[32] = {};
  for (auto &e : io) e = {0, 4, 0};
  io[2] = {1, 4, 0};
  size_t n = 0;
  Words r = spv_take(spirv_add_outputs(m.data(), m.size(), 0x16, io, &n), n);  // 1, 2, 4
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(spv_check(r), "");
  for (u32 loc : {1u, 2u, 4u}) EXPECT_NE(spv_output_at(r, loc), 0u) << loc;
  // The float vec4 and its Output pointer were there already: only the int vector is new.
  EXPECT_EQ(spv_find(r, 22).size(), spv_find(m, 22).size());
  EXPECT_EQ(spv_find(r, 23).size(), spv_find(m, 23).size() + 1);
  EXPECT_EQ(spv_find(r, 15).at(0).size(), spv_find(m, 15).at(0).size() + 3);
}

TEST(SpirvOutputs, NothingMissingMakesNoModule) {
  Words m = spv_load("plain_vert-vulkan1.0");
  ASSERT_FALSE(m.empty());
  size_t n = 0;
  EXPECT_EQ(spirv_add_outputs(m.data(), m.size(), 0, nullptr, &n), nullptr);
}

}  // namespace
