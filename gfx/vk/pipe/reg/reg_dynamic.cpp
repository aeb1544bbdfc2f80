// The draw's dynamic state, recorded through the recorder forms.
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/reg/reg_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// A mesh pipeline has no input assembly nor vertex input: its dynamic state list leaves those out,
// and a draw whose command buffer set them is refused.
void set_fixed(VkCommandBuffer cb, const VkPipeState *s, bool mesh) {
  // With ensure_init done, g_pipe's flags stay fixed until shutdown, and this function needs none
  // of them: these states are in the dynamic list on every device.
  const ds_st &ds = s->ds;
  rc_vkCmdSetCullMode(cb, vk_pipe_cull_mode(s));
  rc_vkCmdSetFrontFace(cb, vk_pipe_front_face(s));
  if (!mesh) rc_vkCmdSetPrimitiveTopology(cb, vk_pipeline_topology(s->prim));
  rc_vkCmdSetDepthTestEnable(cb, st_get(ds, ds_st::dt));
  rc_vkCmdSetDepthWriteEnable(cb, st_get(ds, ds_st::dw));
  rc_vkCmdSetDepthCompareOp(cb, vk_pipe_compare_op(st_get(ds, ds_st::df)));
  rc_vkCmdSetStencilTestEnable(cb, st_get(ds, ds_st::st));
  // Vulkan takes the operations in the order stencil fail, pass, depth fail, so zpass stands
  // before zfail here and for the back face.
  rc_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_BIT, vk_pipe_stencil_op(st_get(ds, ds_st::fail_f)),
                       vk_pipe_stencil_op(st_get(ds, ds_st::zpass_f)), vk_pipe_stencil_op(st_get(ds, ds_st::zfail_f)),
                       vk_pipe_compare_op(st_get(ds, ds_st::sf_f)));
  rc_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, vk_pipe_stencil_op(st_get(ds, ds_st::fail_b)),
                       vk_pipe_stencil_op(st_get(ds, ds_st::zpass_b)), vk_pipe_stencil_op(st_get(ds, ds_st::zfail_b)),
                       vk_pipe_compare_op(st_get(ds, ds_st::sf_b)));
  rc_vkCmdSetDepthBiasEnable(cb, (VkBool32)vk_pipe_depth_bias_enable(s));
  rc_vkCmdSetRasterizerDiscardEnable(cb, s->raster_discard ? VK_TRUE : VK_FALSE);
  if (!mesh) rc_vkCmdSetPrimitiveRestartEnable(cb, s->prim_restart ? VK_TRUE : VK_FALSE);
}

// Needs g_pipe.set_vi to be non-null, which dyn_vi guarantees; the input comes from the same
// translation the key uses when it is not dynamic.
void set_vertex_input(VkCommandBuffer cb, const VkPipeState *s) {
  VtxInput v;
  reg_vertex_input(s, &v);
  rec_vertex_input(g_pipe.set_vi, cb, v.n_bind, v.b, v.n_attr, v.a);
}

void set_targets(VkCommandBuffer cb, const VkPipeState *s) {
  const PipeGlobals &P = g_pipe;
  const int n = vk_pipe_target_count(s);
  // The colour state commands do not accept a count of zero, so a draw without colour targets
  // records none of them.
  if (!n) return;
  const u32 outputs = s->fs ? gfx_shader_outputs(s->fs, nullptr) : 0;
  // The arrays bound the target count at eight.
  VkBool32 en[8];
  VkColorBlendEquationEXT eq[8];
  VkColorComponentFlags mask[8];
  for (int i = 0; i < n; ++i) {
    en[i] = vk_pipe_target_blends(s, i) ? VK_TRUE : VK_FALSE;
    // A target that does not blend gets the plain equation, as in the key.
    eq[i] = {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
             VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
    if (en[i]) vk_pipe_blend_equation(s, i, &eq[i]);
    mask[i] = vk_pipe_wmask(s, i, outputs, P.f_dual_src);
  }
  // Each command is recorded only when its state is in the pipelines' dynamic list; otherwise
  // gkey_fill has put the same value into the key.
  if (P.dyn_blend_en) rec_blend_enable(P.set_blend_en, cb, 0, (u32)n, en);
  if (P.dyn_blend_eq) rec_blend_equation(P.set_blend_eq, cb, 0, (u32)n, eq);
  if (P.dyn_wmask) rec_write_mask(P.set_wmask, cb, 0, (u32)n, mask);
}

}  // namespace

// Records nothing if the registry cannot start. Viewports, scissors, depth bias values, blend
// constants, stencil masks and the stencil reference are dynamic too but are not set here, so the
// draw needs them recorded separately.
void vk_pipeline_set_dynamic(VkCommandBuffer cb, const VkPipeState *s) {
  if (!ensure_init()) return;
  const PipeGlobals &P = g_pipe;
  const bool mesh = mesh_pipe(s) != 0;
  set_fixed(cb, s, mesh);
  if (P.dyn_vi && s->vs && !mesh) set_vertex_input(cb, s);
  if (P.dyn_clamp) rec_bool(P.set_clamp, cb, s->depth_clamp && P.f_depth_clamp ? VK_TRUE : VK_FALSE);
  if (P.dyn_poly)
    rec_polygon_mode(P.set_poly, cb, P.f_fill_non_solid ? vk_pipe_polygon_mode(s) : VK_POLYGON_MODE_FILL);
  // Both commands take a command buffer and one VkBool32, so the cast lets rec_bool serve this one
  // as well.
  if (P.dyn_a2c)
    rec_bool(reinterpret_cast<PFN_vkCmdSetDepthClampEnableEXT>(P.set_a2c), cb, s->ms.a2c ? VK_TRUE : VK_FALSE);
  set_targets(cb, s);
}
