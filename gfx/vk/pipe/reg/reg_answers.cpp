// The translations that need the registry's device answers: the shader store's questions and the
// colour write masks.
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

void vk_pipeline_answers(const VkPipeState *s, int stage, GfxShaderAnswers *a) {
  if (stage != 4)
    vk_pipe_attr_types(s, a->attr_type);
  else
    vk_pipe_out_types(s, a->out_type);
}

u32 vk_pipeline_target_wmask(const VkPipeState *s, int i) {
  const int dual = ensure_init() ? g_pipe.f_dual_src : 0;
  return vk_pipe_wmask(s, i, s->fs ? gfx_shader_outputs(s->fs, nullptr) : 0, dual);
}
