// Console raster, depth-stencil, blend and primitive values in Vulkan terms.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

// Console values 1 to 8 follow the order of VkCompareOp, one higher: 1 gives NEVER, 8 gives
// ALWAYS. Anything else, 0 included, passes as ALWAYS.
VkCompareOp vk_pipe_compare_op(u32 n) { return n >= 1 && n <= 8 ? (VkCompareOp)(n - 1) : VK_COMPARE_OP_ALWAYS; }

// The same shift by one: 1 gives KEEP, 8 gives DECREMENT_AND_WRAP, and values out of range leave
// the stencil alone.
VkStencilOp vk_pipe_stencil_op(u32 n) { return n >= 1 && n <= 8 ? (VkStencilOp)(n - 1) : VK_STENCIL_OP_KEEP; }

// The field is handed over unconverted, so its bits are used as the VkCullModeFlags bits: 1 front,
// 2 back.
VkCullModeFlags vk_pipe_cull_mode(const VkPipeState *s) { return st_get(s->poly, poly_st::cull); }

VkFrontFace vk_pipe_front_face(const VkPipeState *s) {
  return st_get(s->poly, poly_st::front) ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkPolygonMode vk_pipe_polygon_mode(const VkPipeState *s) {
  const u32 mode = st_get(s->poly, poly_st::mode);
  // The console counts the other way round: 0 becomes POINT (2), 1 LINE (1) and 2 FILL (0).
  return mode <= 2 ? (VkPolygonMode)(2 - mode) : VK_POLYGON_MODE_FILL;
}

int vk_pipe_depth_bias_enable(const VkPipeState *s) {
  const u32 mode = st_get(s->poly, poly_st::mode);
  // offset_en has one bit per polygon mode, point in bit 0, line in bit 1, fill in bit 2. Mode 3
  // is drawn as fill, so it takes the fill bit.
  return (st_get(s->poly, poly_st::offset_en) >> (mode == 3 ? 2 : mode)) & 1;
}

int vk_pipe_logic_op(const VkPipeState *s, VkLogicOp *op) {
  const u32 logic = st_get(s->color, color_st::logic_op);
  // COPY writes the source unchanged, which is the same as no logic operation. *op is then left
  // unset, so callers must test the result before reading it.
  if (logic == VK_LOGIC_OP_COPY) return 0;
  *op = (VkLogicOp)logic;
  return 1;
}

u8 vk_pipe_logic_key(const VkPipeState *s, int device_logic_op) {
  VkLogicOp op;
  // The added 1 keeps 0 free for "none": CLEAR, which is 0 in Vulkan, is stored as 1.
  return device_logic_op && vk_pipe_logic_op(s, &op) ? (u8)(op + 1) : 0;
}

// Functions 0 and 8 (always) pass every fragment.
int vk_pipe_alpha_test(const VkPipeState *s) { return s->fs && (st_get(s->color, color_st::alpha_func) & 7) != 0; }

// Values 1 to 5 are ADD, SUBTRACT, REVERSE_SUBTRACT, MIN and MAX in Vulkan's order.
VkBlendOp vk_pipe_blend_op(u32 n) { return n >= 1 && n <= 5 ? (VkBlendOp)(n - 1) : VK_BLEND_OP_ADD; }

VkBlendFactor blend_factor(u32 f) {
  switch (f) {
    case 1: return VK_BLEND_FACTOR_ZERO;
    case 2: return VK_BLEND_FACTOR_ONE;
    case 3: return VK_BLEND_FACTOR_SRC_COLOR;
    case 4: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 5: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 6: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 7: return VK_BLEND_FACTOR_DST_ALPHA;
    case 8: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case 9: return VK_BLEND_FACTOR_DST_COLOR;
    case 10: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case 11: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case 16: return VK_BLEND_FACTOR_SRC1_COLOR;
    case 17: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case 18: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case 19: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    case 97: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case 98: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case 99: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case 100: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    default: break;
  }
  // One flag serves all unknown factors, so only the first is logged and later ones turn into ONE
  // silently.
  static std::atomic<int> logged{0};
  if (!logged.exchange(1)) rt_log("vk_pipeline: unknown QGX blend factor %#x, using ONE", f);
  return VK_BLEND_FACTOR_ONE;
}

VkPrimitiveTopology vk_pipeline_topology(u32 prim) {
  // Several console types share a topology, for example 2 and 3 are both LINE_STRIP, so the
  // primitive type cannot be recovered from the result.
  static const VkPrimitiveTopology topo[15] = {
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_PATCH_LIST,
  };
  return prim < 15 ? topo[prim] : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

u8 vk_pipe_topo_class(u32 prim) {
  // Must stay in step with the table in vk_pipeline_topology: entry 10, a line list with
  // adjacency, is class 1, and the fallback 2 matches its TRIANGLE_LIST.
  static const u8 cls[15] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 3};
  return prim < 15 ? cls[prim] : 2;
}

VkPrimitiveTopology vk_pipe_class_base(u8 c) {
  static const VkPrimitiveTopology class_base[4] = {
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_PATCH_LIST,
  };
  return c < 4 ? class_base[c] : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}
