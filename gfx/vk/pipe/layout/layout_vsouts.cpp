// The vertex-output union: for each vertex shader, the fragment inputs of every fragment shader
// it has been paired with, so a vertex stage built apart writes what any partner reads.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "platform/plat_thread.h"

// Keeps an open-addressed table, keyed by vertex shader pointer, of the fragment inputs seen with
// each vertex shader. vs_outs merges one fragment shader's inputs into the entry and hands back
// the whole union, which only grows until vs_outs_reset clears the table. One lock guards every
// field.
struct VsOutsCache {
  PlatMutex lock;
  const GfxShader *vs[VO_SLOTS] GUARDED_BY(lock);
  u32 mask[VO_SLOTS] GUARDED_BY(lock);
  GfxShaderIo io[VO_SLOTS][32] GUARDED_BY(lock);
  u32 n GUARDED_BY(lock);
  u64 full GUARDED_BY(lock);
};
static VsOutsCache VO;
static std::atomic<int> full_logged{0};

u32 vs_outs(const GfxShader *vs, const GfxShader *fs, GfxShaderIo io[32]) {
  GfxShaderIo fin[32];
  memset(fin, 0, sizeof fin);
  u32 need = fs ? gfx_shader_inputs(fs, fin) : 0;
  for (int l = 0; l < 32; l++)
    if (fin[l].packed) need &= ~(1u << l);
  plat_mutex_lock(&VO.lock);
  // Linear probing, wrapping at the end. Inserts stop at VO_MAX_USED (6143 of 8192 slots), so an
  // empty slot always ends the search.
  u32 slot = (u32)((((uintptr_t)vs >> 4) * 6577u) % VO_SLOTS);
  while (VO.vs[slot] && VO.vs[slot] != vs) slot = (slot + 1) % VO_SLOTS;
  if (!VO.vs[slot]) {
    // Only a vertex shader new to the table is refused; those already entered go on merging.
    if (VO.n >= VO_MAX_USED) {
      VO.full++;
      plat_mutex_unlock(&VO.lock);
      if (!full_logged.exchange(1)) rt_log("vk_pipeline: vertex output union table full: outputs from the pair");
      for (int l = 0; l < 32; l++) io[l] = (need >> l & 1) ? fin[l] : GfxShaderIo{};
      return need;
    }
    VO.vs[slot] = vs;
    VO.n++;
  }
  for (int l = 0; l < 32; l++) {
    if (!(need >> l & 1)) continue;
    GfxShaderIo &e = VO.io[slot][l];
    if (VO.mask[slot] >> l & 1) {
      // A location already in the union can only widen: 2 components then 4 gives 4, while 4 then
      // 2 stays 4. On a type mismatch the first entry stands.
      if (e.type == fin[l].type && fin[l].comps > e.comps) e.comps = fin[l].comps;
    } else {
      e = fin[l];
      VO.mask[slot] |= 1u << l;
    }
  }
  memcpy(io, VO.io[slot], sizeof(GfxShaderIo) * 32);
  u32 m = VO.mask[slot];
  plat_mutex_unlock(&VO.lock);
  return m;
}

void vs_outs_reset(void) {
  plat_mutex_lock(&VO.lock);
  memset(VO.vs, 0, sizeof VO.vs);
  memset(VO.mask, 0, sizeof VO.mask);
  memset(VO.io, 0, sizeof VO.io);
  VO.n = 0;
  VO.full = 0;
  plat_mutex_unlock(&VO.lock);
}

u64 vs_outs_full(void) {
  plat_mutex_lock(&VO.lock);
  u64 f = VO.full;
  plat_mutex_unlock(&VO.lock);
  return f;
}
