// Console raster, depth-stencil, blend and primitive values translated into Vulkan values.
#include <gtest/gtest.h>

#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

namespace {

// Feeds console values, row by row, to the translators and compares the Vulkan values they return.
// Some take the bare number; the others read a VkPipeState, which is filled by
// vk_pipe_state_defaults before st_put packs the fields under test, so nothing carries over from
// the row before. Several tables include numbers outside the known ranges, because these must fall
// back to a fixed value. The last test pins the defaults themselves.
TEST(PipeStateEncode, CompareAndStencil) {
  // The same number is read two ways. 0, 9 and 15 lie outside both lists and fall back to ALWAYS
  // and KEEP.
  const struct {
    u32 console;
    VkCompareOp cmp;
    VkStencilOp op;
  } rows[] = {
      {0, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_KEEP},
      {1, VK_COMPARE_OP_NEVER, VK_STENCIL_OP_KEEP},
      {2, VK_COMPARE_OP_LESS, VK_STENCIL_OP_ZERO},
      {4, VK_COMPARE_OP_LESS_OR_EQUAL, VK_STENCIL_OP_INCREMENT_AND_CLAMP},
      {6, VK_COMPARE_OP_NOT_EQUAL, VK_STENCIL_OP_INVERT},
      {8, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_DECREMENT_AND_WRAP},
      {9, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_KEEP},
      {15, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_KEEP},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(vk_pipe_compare_op(r.console), r.cmp) << r.console;
    EXPECT_EQ(vk_pipe_stencil_op(r.console), r.op) << r.console;
  }
}

TEST(PipeStateEncode, Polygon) {
  // offset_en has one bit per polygon mode, 1 for points, 2 for lines and 4 for fill, and only the
  // bit of the current mode counts: points with 6 get no bias, lines with 2 do. Mode 3 is taken as
  // fill and so looks at bit 4.
  const struct {
    u32 cull, front, mode, offset_en;
    VkCullModeFlags vk_cull;
    VkFrontFace face;
    VkPolygonMode poly;
    int bias;
  } rows[] = {
      {0, 1, 2, 0, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_FILL, 0},
      {2, 0, 2, 4, VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_CLOCKWISE, VK_POLYGON_MODE_FILL, 1},
      {1, 1, 2, 3, VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_FILL, 0},
      {3, 1, 0, 1, VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_POINT, 1},
      {0, 1, 0, 6, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_POINT, 0},
      {0, 1, 1, 2, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_LINE, 1},
      {0, 1, 1, 5, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_LINE, 0},
      {0, 1, 3, 4, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_FILL, 1},
      {0, 1, 3, 3, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_POLYGON_MODE_FILL, 0},
  };
  for (const auto &r : rows) {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    st_put(s.poly, poly_st::cull, r.cull);
    st_put(s.poly, poly_st::front, r.front);
    st_put(s.poly, poly_st::mode, r.mode);
    st_put(s.poly, poly_st::offset_en, r.offset_en);
    EXPECT_EQ(vk_pipe_cull_mode(&s), r.vk_cull) << r.cull;
    EXPECT_EQ(vk_pipe_front_face(&s), r.face) << r.front;
    EXPECT_EQ(vk_pipe_polygon_mode(&s), r.poly) << r.mode;
    EXPECT_EQ(vk_pipe_depth_bias_enable(&s), r.bias) << r.mode << " " << r.offset_en;
  }
}

TEST(PipeStateEncode, LogicOperation) {
  // The key is the operation plus one, because CLEAR is 0 in Vulkan and key 0 has to mean no logic
  // operation: XOR is 6 and gives 7, SET is 15 and gives 16. COPY counts as unused. Without device
  // support the key is 0, although vk_pipe_logic_op still reports the operation.
  const struct {
    u32 logic_op;
    int device, used;
    u8 key;
  } rows[] = {
      {VK_LOGIC_OP_COPY, 1, 0, 0},  {VK_LOGIC_OP_CLEAR, 1, 1, 1}, {VK_LOGIC_OP_XOR, 1, 1, 7},
      {VK_LOGIC_OP_SET, 1, 1, 16},  {VK_LOGIC_OP_XOR, 0, 1, 0},   {VK_LOGIC_OP_COPY, 0, 0, 0},
  };
  for (const auto &r : rows) {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    st_put(s.color, color_st::logic_op, r.logic_op);
    // A value no row expects, so an operation left unwritten is noticed.
    VkLogicOp op = VK_LOGIC_OP_MAX_ENUM;
    EXPECT_EQ(vk_pipe_logic_op(&s, &op), r.used) << r.logic_op;
    if (r.used) EXPECT_EQ(op, (VkLogicOp)r.logic_op);
    EXPECT_EQ(vk_pipe_logic_key(&s, r.device), r.key) << r.logic_op << " device " << r.device;
  }
}

TEST(PipeStateEncode, AlphaTest) {
  GfxShader *fs = reinterpret_cast<GfxShader *>(0x1000);  // only its presence is read
  // Functions 0 and 8 let everything pass and need no test. 9 still asks for one, although
  // vk_pipe_compare_op gives ALWAYS for it, and without a fragment shader there is none.
  const struct {
    GfxShader *fs;
    u32 func;
    int test;
  } rows[] = {
      {fs, 8, 0}, {fs, 0, 0}, {fs, 1, 1}, {fs, 5, 1}, {fs, 7, 1}, {fs, 9, 1},
      {nullptr, 5, 0}, {nullptr, 1, 0},
  };
  for (const auto &r : rows) {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.fs = r.fs;
    st_put(s.color, color_st::alpha_func, r.func);
    EXPECT_EQ(vk_pipe_alpha_test(&s), r.test) << r.func << (r.fs ? " with" : " without") << " a fragment shader";
  }
}

TEST(PipeStateEncode, BlendFactorsAndEquations) {
  // Known factors lie in separate runs with gaps between them, and the rows probe the edges: 12
  // follows the first run, 96 and 101 enclose the constant factors 97 to 100. Outside the runs the
  // factor is ONE.
  const struct {
    u32 console;
    VkBlendFactor f;
  } factors[] = {
      {1, VK_BLEND_FACTOR_ZERO},
      {2, VK_BLEND_FACTOR_ONE},
      {6, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {10, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
      {11, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
      {16, VK_BLEND_FACTOR_SRC1_COLOR},
      {19, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
      {97, VK_BLEND_FACTOR_CONSTANT_COLOR},
      {100, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
      {0, VK_BLEND_FACTOR_ONE},
      {12, VK_BLEND_FACTOR_ONE},
      {96, VK_BLEND_FACTOR_ONE},
      {101, VK_BLEND_FACTOR_ONE},
  };
  for (const auto &r : factors) EXPECT_EQ(blend_factor(r.console), r.f) << r.console;
  const struct {
    u32 console;
    VkBlendOp op;
  } ops[] = {
      {0, VK_BLEND_OP_ADD},     {1, VK_BLEND_OP_ADD}, {2, VK_BLEND_OP_SUBTRACT}, {3, VK_BLEND_OP_REVERSE_SUBTRACT},
      {4, VK_BLEND_OP_MIN},     {5, VK_BLEND_OP_MAX}, {6, VK_BLEND_OP_ADD},      {7, VK_BLEND_OP_ADD},
  };
  for (const auto &r : ops) EXPECT_EQ(vk_pipe_blend_op(r.console), r.op) << r.console;
}

TEST(PipeStateEncode, Topology) {
  // cls is the Vulkan topology class: 0 points, 1 lines, 2 triangles, 3 patches, with adjacency
  // forms in the class of their plain ones. 15 and 255 fall back to a triangle list.
  const struct {
    u32 prim;
    VkPrimitiveTopology topo;
    u8 cls;
  } rows[] = {
      {0, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0},
      {1, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 1},
      {3, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, 1},
      {4, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2},
      {6, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 2},
      {7, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2},
      {8, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 2},
      {9, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 2},
      {10, VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, 1},
      {11, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, 1},
      {13, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 2},
      {14, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, 3},
      {15, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2},
      {255, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(vk_pipeline_topology(r.prim), r.topo) << r.prim;
    EXPECT_EQ(vk_pipe_topo_class(r.prim), r.cls) << r.prim;
  }
  const VkPrimitiveTopology base[] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST};
  // One plain topology represents each class, so strips, fans and adjacency forms lead back to
  // their list.
  for (u8 c = 0; c < 4; ++c) EXPECT_EQ(vk_pipe_class_base(c), base[c]) << (int)c;
}

TEST(PipeStateEncode, Defaults) {
  VkPipeState s;
  // Garbage first, so a field the defaults forget to write does not pass by happening to be zero.
  memset(&s, 0xA5, sizeof s);
  vk_pipe_state_defaults(&s);
  EXPECT_EQ(s.vs, nullptr);
  EXPECT_EQ(s.mesh, nullptr);
  EXPECT_EQ(vk_pipe_target_count(&s), 0);
  EXPECT_EQ(s.vattr[15], 0u);
  EXPECT_EQ(s.samples, 1);
  EXPECT_EQ(vk_pipeline_topology(s.prim), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  for (int i = 0; i < 8; ++i) {
    // Each blend word carries its own target number, so the eight are not identical.
    EXPECT_EQ(st_get(s.blend[i], blend_st::target), (u32)i);
    VkColorBlendEquationEXT e;
    vk_pipe_blend_equation(&s, i, &e);
    // ONE and ZERO with ADD give source * 1 + destination * 0, the source unchanged.
    EXPECT_EQ(e.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(e.dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(e.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(e.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(e.colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(e.alphaBlendOp, VK_BLEND_OP_ADD);
  }
  VkLogicOp op;
  EXPECT_EQ(vk_pipe_logic_op(&s, &op), 0);
  EXPECT_EQ(st_get(s.color, color_st::blend_en), 0u);
  // A nibble of 0xF for each of the eight targets: all four channels are written.
  EXPECT_EQ(s.chmask.mask, 0xFFFFFFFFu);
  EXPECT_EQ(s.ms.enable, 1);
  EXPECT_EQ(s.ms.a2c, 0);
  EXPECT_EQ(vk_pipe_front_face(&s), VK_FRONT_FACE_COUNTER_CLOCKWISE);
  EXPECT_EQ(vk_pipe_polygon_mode(&s), VK_POLYGON_MODE_FILL);
  EXPECT_EQ(vk_pipe_cull_mode(&s), (VkCullModeFlags)VK_CULL_MODE_NONE);
  EXPECT_EQ(st_get(s.ds, ds_st::dt), 0u);
  EXPECT_EQ(st_get(s.ds, ds_st::st), 0u);
  // The depth write bit is set, but Vulkan writes no depth while the depth test is off.
  EXPECT_EQ(st_get(s.ds, ds_st::dw), 1u);
  EXPECT_EQ(vk_pipe_compare_op(st_get(s.ds, ds_st::df)), VK_COMPARE_OP_LESS);
  EXPECT_EQ(vk_pipe_compare_op(st_get(s.ds, ds_st::sf_f)), VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(vk_pipe_compare_op(st_get(s.ds, ds_st::sf_b)), VK_COMPARE_OP_ALWAYS);
  for (qgx_bits f : {ds_st::fail_f, ds_st::zfail_f, ds_st::zpass_f, ds_st::fail_b, ds_st::zfail_b, ds_st::zpass_b})
    EXPECT_EQ(vk_pipe_stencil_op(st_get(s.ds, f)), VK_STENCIL_OP_KEEP);
}

}  // namespace
