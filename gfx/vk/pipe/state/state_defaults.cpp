// The console graphics state a replay starts from.
#include "gfx/vk/pipe/state/vk_pipe_state.h"

void vk_pipe_state_defaults(VkPipeState *s) {
  *s = VkPipeState{};
  s->samples = 1;
  s->prim = 4;  // triangles
  for (u32 i = 0; i < 8; ++i) {
    s->blend[i].w = blend_st::kDefault;  // ONE, ZERO, add for colour and alpha
    st_put(s->blend[i], blend_st::target, i);
  }
  s->color.w = color_st::kDefault;  // no blending, logic operation COPY, alpha test always
  s->chmask.mask = chmask_st::kDefault;
  s->ms.enable = 1;
  s->poly.w = poly_st::kDefault;  // counter-clockwise, fill
  s->ds.w = ds_st::kDefault;      // depth write, LESS, stencil functions always, ops keep
}
