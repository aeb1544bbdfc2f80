// The console graphics state a replay starts from.
#include "gfx/vk/pipe/state/vk_pipe_state.h"

void vk_pipe_state_defaults(VkPipeState *s) {
  *s = VkPipeState{};
  s->samples = 1;
  s->prim = 4;  // triangles
  for (u32 i = 0; i < 8; ++i) {
    blend_st &b = s->blend[i];
    b.target = i;
    b.src_rgb = b.src_a = 2;  // ONE
    b.dst_rgb = b.dst_a = 1;  // ZERO
    b.eq_rgb = b.eq_a = 1;    // add
  }
  s->color.blend_en = 0;
  s->color.logic_op = VK_LOGIC_OP_COPY;
  s->color.alpha_func = 8;  // always
  s->chmask.mask = 0xFFFFFFFFu;
  s->ms.enable = 1;
  s->poly.front = 1;
  s->poly.mode = 2;
  s->ds.dw = 1;
  s->ds.df = 2;  // less
  s->ds.sf_f = s->ds.sf_b = 8;
  s->ds.fail_f = s->ds.zfail_f = s->ds.zpass_f = 1;
  s->ds.fail_b = s->ds.zfail_b = s->ds.zpass_b = 1;
}
