// The vertex outputs a fragment side needs when the two stages are built apart.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/reg/pipe_int.h"

// Collects the locations fragment shaders read from this vertex shader, starting from vs_outs and
// adding the current fragment shader's inputs, and returns those the vertex shader does not write.
u32 vs_union_missing(const VkPipeState *s, GfxShaderIo fin[32]) {
  static std::atomic<int> conflict_logged{0};
  memset(fin, 0, 32 * sizeof *fin);
  if (!s->vs) return 0;
  u32 need = vs_outs(s->vs, s->fs, fin);
  GfxShaderIo in[32];
  memset(in, 0, sizeof in);
  const u32 reads = s->fs ? gfx_shader_inputs(s->fs, in) : 0;
  for (int l = 0; l < 32; ++l) {
    if (!((reads >> l) & 1) || in[l].packed) continue;
    if (!((need >> l) & 1)) {
      fin[l] = in[l];
      need |= 1u << l;
      continue;
    }
    if (fin[l].type != in[l].type) {
      if (!conflict_logged.exchange(1))
        rt_log("vk_pipeline: varying %d read as type %d and %d by fragment shaders of one vertex shader", l,
               fin[l].type, in[l].type);
      // On a type conflict the current fragment shader's type wins.
      fin[l] = in[l];
    } else if (in[l].comps > fin[l].comps) {
      // The wider read wins: two components, then four, gives four.
      fin[l] = in[l];
    }
  }
  if (g_pipe.vs_outs_all)
    for (int l = 0; l < 32; ++l)
      if (!((need >> l) & 1)) {
        fin[l] = GfxShaderIo{0, 4, 0};
        need |= 1u << l;
      }
  // Needing locations 0 to 2 with 0 and 1 written leaves 0x4.
  return need & ~gfx_shader_outputs(s->vs, nullptr);
}
