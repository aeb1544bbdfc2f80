// The graphics key: exactly the state of a draw that is not set dynamically on this device.
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/reg/reg_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/tex/tex.h"

// Turns a draw's state into the bytes that identify its graphics pipeline. gkey_fill starts from a
// zeroed key and adds shaders, target formats and whatever the dyn_ flags of g_pipe leave static,
// so ensure_init must have set those flags first. Vertex input goes through reg_vertex_input,
// which the dynamic path calls too, so both describe the same attributes.
int mesh_pipe(const VkPipeState *s) { return gfx_shader_mesh_kind(s->vs) != 0; }

void reg_vertex_input(const VkPipeState *s, VtxInput *v) {
  VkPipeVsInputs in{};
  in.mesh_cs_vs = gfx_shader_is_mesh_cs_vs(s->vs);
  // Without a vertex shader, or with a mesh_cs_vs one, the mask and types stay zero.
  if (s->vs && !in.mesh_cs_vs) {
    GfxShaderIo io[32];
    in.mask = gfx_shader_inputs(s->vs, io);
    for (int l = 0; l < 32; ++l) in.type[l] = io[l].type;
  }
  const VkCtx *ctx = vk_ctx();
  vk_pipe_vertex_input(s, &in, ctx && ctx->has_vertex_attribute_divisor, v);
}

namespace {

// The Vulkan format of a console target format, 0 when none.
u32 target_format(i32 console, TexVkFormat *f) {
  // Callers read f only after a non-zero result.
  if (!console || !tex_vk_format(console, f)) return 0;
  return (u32)f->vk;
}

void fill_vertex_input(const VkPipeState *s, GKey *k) {
  VtxInput v;
  reg_vertex_input(s, &v);
  for (u32 i = 0; i < v.n_attr; ++i) {
    const VkVertexInputAttributeDescription2EXT &a = v.a[i];
    if (a.location >= 32) continue;
    // Slots are indexed by location, so the order in which attributes are listed does not change
    // the key.
    k->attr_fmt[a.location] = (u32)a.format;
    k->attr_off[a.location] = a.offset;
    k->attr_bind[a.location] = (u8)a.binding;
  }
  // Strides stay out: the binding stride is dynamic state.
  for (u32 i = 0; i < v.n_bind; ++i)
    if (v.b[i].binding < 17) k->rate[v.b[i].binding] = v.b[i].inputRate == VK_VERTEX_INPUT_RATE_INSTANCE ? 2 : 1;
}

}  // namespace

void gkey_fill(const VkPipeState *s, GKey *k) {
  const PipeGlobals &P = g_pipe;
  // Keys are hashed and compared as raw bytes, so padding and unused fields must be zero.
  memset(k, 0, sizeof *k);
  const int mesh = mesh_pipe(s);
  k->vs = s->vs;
  k->fs = s->fs;
  k->indep = (u8)(P.indep ? 1 : 0);
  if (mesh) {
    k->meshp = 1;
    k->mesh = s->mesh;
    k->indep = 0;
  }

  const int n = vk_pipe_target_count(s);
  k->n_color = (u8)n;
  TexVkFormat f;
  for (int i = 0; i < n; ++i) k->color[i] = target_format(s->color_fmt[i], &f);
  if (target_format(s->depth_fmt, &f)) {
    if (f.depth) k->depth = (u32)f.vk;
    if (f.stencil) k->stencil = (u32)f.vk;
  }
  // Zero and one sample share a key.
  k->samples = s->samples ? s->samples : 1;
  k->topo_class = mesh ? 2 : vk_pipe_topo_class(s->prim);
  k->minus_w = s->depth_minus_w ? 1 : 0;
  k->dsb = (u8)(s->fs && P.f_dual_src && uses_src1(s));
  k->fbl = s->fs ? s->feedback : 0;
  // The reference is stored only while the test is on, so changing it with the test off makes no
  // new pipeline.
  if (vk_pipe_alpha_test(s)) {
    k->alpha_func = (u8)st_get(s->color, color_st::alpha_func);
    k->alpha_ref = s->alpha_ref;
  }

  if (!P.dyn_clamp) k->clamp = (u8)(s->depth_clamp && P.f_depth_clamp);
  if (!P.dyn_poly) k->poly_mode = P.f_fill_non_solid ? (u8)vk_pipe_polygon_mode(s) : (u8)VK_POLYGON_MODE_FILL;
  if (!P.dyn_a2c) k->a2c = s->ms.a2c ? 1 : 0;
  k->logic_op = vk_pipe_logic_key(s, P.f_logic_op);

  const u32 outputs = s->fs ? gfx_shader_outputs(s->fs, nullptr) : 0;
  for (int i = 0; i < n; ++i) {
    const int blends = vk_pipe_target_blends(s, i);
    if (blends && !P.dyn_blend_en) k->blend_en |= (u8)(1u << i);
    // Four bits a target: a full mask on target 2 adds 0xf00, and eight targets fill the 32 bits.
    if (!P.dyn_wmask) k->wmask |= vk_pipe_wmask(s, i, outputs, P.f_dual_src) << (4 * i);
    // A target that does not blend keeps zero bytes, whatever its factors say.
    if (blends && !P.dyn_blend_eq) {
      VkColorBlendEquationEXT e;
      vk_pipe_blend_equation(s, i, &e);
      u8 *b = k->blend[i];
      b[0] = (u8)e.srcColorBlendFactor;
      b[1] = (u8)e.dstColorBlendFactor;
      b[2] = (u8)e.colorBlendOp;
      b[3] = (u8)e.srcAlphaBlendFactor;
      b[4] = (u8)e.dstAlphaBlendFactor;
      b[5] = (u8)e.alphaBlendOp;
    }
  }

  if (!P.dyn_vi && !mesh) fill_vertex_input(s, k);
}
