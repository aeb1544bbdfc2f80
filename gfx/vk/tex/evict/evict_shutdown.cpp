// The end of every texture's Vulkan state with the memory code's shutdown: entries, samplers and
// slot tables go, and the registry is empty for a device made again.
#include <cstdlib>

#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/evict/evict_int.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

void map_free(qgx_hmap *m, u32 klen) {
  free(m->keys);
  free(m->vals);
  qgx_hm_init(m, klen);
}

}  // namespace

void vk_texture_shutdown(void) {
  tex_lock_enter();
  // Every entry is in the key map. Deleting slot i's key moves only later keys of its probe chain
  // back into slot i, so the slot is looked at again until it is empty; the slots before it stay
  // empty.
  qgx_hmap &m = tex_reg.by_key;
  vk_mem_defer_idle(1);  // the device is idle: nothing being recorded names these images
  for (u32 i = 0; i < m.cap; i++)
    while (m.vals[i]) destroy_tex(static_cast<Tex *>(m.vals[i]));
  vk_mem_defer_idle(-1);
  vk_sampler_shutdown();
  tex_slots_free();
  map_free(&tex_reg.by_key, sizeof(TexKey));
  map_free(&tex_reg.by_addr, 8);
  sweep_state_reset();
  tex_lock_leave();
}
