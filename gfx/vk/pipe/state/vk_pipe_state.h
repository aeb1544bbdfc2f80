// The console graphics state of one draw, and its translation into Vulkan pipeline state.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct GfxShader;

// Per colour target: console blend factors and equations.
struct blend_st {
  u64 target : 3;
  u64 src_rgb : 7;
  u64 dst_rgb : 7;
  u64 src_a : 7;
  u64 dst_a : 7;
  u64 eq_rgb : 3;
  u64 eq_a : 3;
};
struct color_st {
  u32 blend_en : 8;  // bit per target
  u32 logic_op : 4;  // a VkLogicOp; COPY means none
  u32 alpha_func : 4;
};
// 4 bits per target, target i at bit 4i: red, green, blue, alpha from the low bit.
struct chmask_st {
  u32 mask;
};
struct ms_st {
  u8 enable, samples, a2c, a2c_dither, raster_samples, cov_mod, cov2color_en, cov2color_out, sl_en, sl_grid;
};
struct poly_st {
  u32 cull : 2;
  u32 front : 1;      // 1 counter-clockwise
  u32 mode : 2;       // 0 point, 1 line, 2 and 3 fill
  u32 offset_en : 3;  // depth bias per polygon mode
};
struct ds_st {
  u64 dt : 1;  // depth test
  u64 dw : 1;  // depth write
  u64 df : 4;  // depth function
  u64 st : 1;  // stencil test
  u64 sf_f : 4;
  u64 sf_b : 4;
  u64 fail_f : 4;
  u64 zfail_f : 4;
  u64 zpass_f : 4;
  u64 fail_b : 4;
  u64 zfail_b : 4;
  u64 zpass_b : 4;
};
struct vs_st {
  u32 stride;
  u32 divisor;  // 0: per vertex
};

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
