// What the replay shows the motion-vector code: the view record of the pass or draw being
// recorded, and the calls at a pass's start and end, a draw and an indexed draw. The callers test
// vk_mv_armed first, so that nothing is paid while the captures are off.
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

VkMvTarget target(const VkExecTarget &t) {
  VkMvTarget o{};
  if (!t.image) return o;
  o.image = t.image;
  o.format = t.format;
  o.w = t.width;
  o.h = t.height;
  o.level = t.level;
  o.base_layer = t.base_layer;
  o.is3d = t.is3d || t.view_type == VK_IMAGE_VIEW_TYPE_3D;
  return o;
}

}  // namespace

void vk_exec_mv_view(const VkExec *ex, VkMvView *v) {
  *v = VkMvView{};
  v->cb = ex->cb;
  v->frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1;
  v->order = (ex->fence << 24) | (vk_exec_op_pos() & 0xFFFFFF);
  v->ub1 = {ex->ubo[0][1].addr, ex->ubo[0][1].size};
  v->ub3 = {ex->ubo[0][3].addr, ex->ubo[0][3].size};
  v->ncolor = ex->pass_ncolor;
  for (u32 j = 0; j < ex->pass_ncolor && j < 8; j++) {
    v->color[j] = target(ex->color[j]);
    v->pass_color[j] = ex->pass_color[j];
  }
  v->depth = target(ex->depth);
  v->pass_depth = ex->pass_depth;
  v->pass_stencil = ex->pass_stencil;
  v->pass_samples = ex->pass_samples;
  v->depth_write = (int)qgx_bits_get(ex->pipe.ds.w, ds_st::dw);
  v->fbl_mask = ex->fbl_mask;
  v->vb0 = ex->vbuf[0].address;
}

void vk_exec_mv_pass_begin(VkExec *ex) {
  VkMvView v;
  vk_exec_mv_view(ex, &v);
  const int n = vk_hooks.mv_pass_begin(&v);
  if (!n) return;
  ex->recorded += n;
  vk_exec_barrier(ex);
}

void vk_exec_mv_pass_end(VkExec *ex) {
  VkMvView v;
  vk_exec_mv_view(ex, &v);
  ex->recorded += vk_hooks.mv_pass_end(&v);
}

void vk_exec_mv_draw(VkExec *ex) {
  VkMvView v;
  vk_exec_mv_view(ex, &v);
  vk_hooks.mv_draw(&v);
}

void vk_exec_mv_capture(VkExec *ex, u64 ibuf, int count, int base_vertex, int instances, int base_instance,
                        int triangles) {
  VkMvView v;
  vk_exec_mv_view(ex, &v);
  VkMvDraw d{ex->mv_vs, ex->mv_lay, ex->pipe.depth_minus_w, ibuf, count, base_vertex, instances, base_instance,
             triangles};
  const int n = vk_hooks.mv_capture(&v, &d);
  if (!n) return;
  // The re-run bound its own pipeline and turned rasterisation off: the draw's state comes back.
  rc_vkCmdBindPipeline(ex->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, ex->mv_pipe);
  rc_vkCmdSetRasterizerDiscardEnable(ex->cb, ex->pipe.raster_discard ? VK_TRUE : VK_FALSE);
  ex->recorded += n + 2;
}
