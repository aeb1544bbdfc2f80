// The numeric types a state asks of its shaders (integer vertex attributes and colour outputs),
// and the colour write masks.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/tex/tex.h"

namespace {

// -1 unknown, else whether integer colour outputs are answered.
std::atomic<int> int_outputs{-1};

}  // namespace

void vk_pipe_int_outputs_forget(void) { int_outputs.store(-1, std::memory_order_relaxed); }

int vk_pipe_int_outputs_on(void) {
  int on = int_outputs.load(std::memory_order_relaxed);
  if (on < 0) {
    const char *v = cfg_get("KZV_INT_OUTPUTS");
    on = !(v && strcmp(v, "0") == 0);
    int_outputs.store(on, std::memory_order_relaxed);
  }
  return on;
}

void vk_pipe_attr_types(const VkPipeState *s, u8 type[16]) {
  for (int i = 0; i < 16; ++i) {
    type[i] = 0;
    if (s->vattr[i] & 0xFF) vk_vertex_format(s->vattr[i] & 0xFF, &type[i]);
  }
}

int vk_pipe_out_types(const VkPipeState *s, u8 type[8]) {
  if (!vk_pipe_int_outputs_on()) return 0;
  for (int i = 0; i < 8; ++i) {
    if (!s->color_fmt[i]) continue;
    TexVkFormat f;
    type[i] = tex_vk_format(s->color_fmt[i], &f) ? (u8)vk_format_numeric(f.vk) : 0;
  }
  return 1;
}

u32 vk_pipe_wmask(const VkPipeState *s, int i, u32 fs_outputs, int dual_src) {
  u32 m = (s->chmask.mask >> (4 * i)) & 0xF;
  if (s->fs && !((fs_outputs >> i) & 1)) m = 0;
  // Output 1 then feeds the second blend source, not target 1.
  if (i == 1 && s->fs && dual_src && uses_src1(s)) m = 0;
  return m;
}
