// The console graphics state of one draw, and its translation into Vulkan pipeline state.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/qgx/api/qgx_obj.h"
#include "platform/plat_types.h"

struct GfxShader;

// The state words (blend_st, color_st, chmask_st, ms_st, poly_st, ds_st, vs_st) are the front
// end's packed records.

// vattr word: bits 0-7 console vertex format (0 unused), 8-26 offset, 27-30 stream, 31 off.
enum : u32 {
  VK_VATTR_OFF = 1u << 31,
};

struct VkPipeState {
  GfxShader *vs;
  GfxShader *fs;
  i32 color_fmt[8];  // console texture formats of the colour targets, 0 none
  i32 depth_fmt;
  u8 samples;  // 0 reads as 1
  u8 prim;     // console primitive type 0..14
  u8 depth_minus_w;
  u8 depth_clamp;
  u8 raster_discard;
  u8 y_flip;
  u8 prim_restart;
  u8 feedback;  // bit 0 a colour target is sampled, bit 1 the depth target is
  float alpha_ref;
  blend_st blend[8];
  color_st color;
  chmask_st chmask;
  ms_st ms;
  poly_st poly;
  ds_st ds;
  u32 vattr[16];
  vs_st vstream[16];
  GfxShader *mesh;
};

// The vertex input of one state, in the dynamic-state description form.
// One field of a packed state word.
template <class S>
constexpr u32 st_get(const S &s, qgx_bits f) {
  return (u32)qgx_bits_get(s.w, f);
}
template <class S>
constexpr void st_put(S &s, qgx_bits f, u64 v) {
  s.w = qgx_bits_put(s.w, f, v);
}

struct VtxInput {
  u32 n_attr, n_bind;
  VkVertexInputAttributeDescription2EXT a[32];
  VkVertexInputBindingDescription2EXT b[17];
};

// The state a replay starts from.
void vk_pipe_state_defaults(VkPipeState *s);

// Console values to Vulkan values.
VkCompareOp vk_pipe_compare_op(u32 console);
VkStencilOp vk_pipe_stencil_op(u32 console);
VkCullModeFlags vk_pipe_cull_mode(const VkPipeState *s);
VkFrontFace vk_pipe_front_face(const VkPipeState *s);
VkPolygonMode vk_pipe_polygon_mode(const VkPipeState *s);
int vk_pipe_depth_bias_enable(const VkPipeState *s);
// 1 with *op set when the state uses a logic operation.
int vk_pipe_logic_op(const VkPipeState *s, VkLogicOp *op);
// The key's logic field: VkLogicOp + 1 when the device can and the state uses one, else 0.
u8 vk_pipe_logic_key(const VkPipeState *s, int device_logic_op);
int vk_pipe_alpha_test(const VkPipeState *s);
VkBlendOp vk_pipe_blend_op(u32 console);
VkPrimitiveTopology vk_pipeline_topology(u32 prim);
// 0 point, 1 line, 2 triangle, 3 patch.
u8 vk_pipe_topo_class(u32 prim);
VkPrimitiveTopology vk_pipe_class_base(u8 topo_class);

// The Vulkan format of a console vertex format (0 when none or unreadable); *type (may be null)
// receives 0 float or normalised, 1 signed integer, 2 unsigned integer.
VkFormat vk_vertex_format(u32 format, u8 *type);
