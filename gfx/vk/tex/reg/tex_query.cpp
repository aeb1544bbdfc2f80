// What capture and the binding dump ask about an entry; neither makes one.
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

// Reads registry entries under tex_lock without refreshing them: one query packs an entry's state
// into bits, the other reports upload counters and asks the write watch about an uploaded mirror's
// storage.
int vk_texture_capture_state(const tex_t *t, u32 recent) {
  if (!t || !t->mem) return 0;
  tex_lock_enter();
  const Tex *e = entry_if_any(t);
  int state = 0;
  if (e && !e->released && e->pub.image) {
    state = (e->pub.gpu_owned ? 1 : 0) | (e->sparse ? 4 : 0);
    // Unsigned subtraction keeps the age right across a wrap of the epoch; a zero checked never
    // counts as recent.
    if (e->checked && tex_submit_epoch.load(std::memory_order_relaxed) - e->checked <= recent) state += 2;
  }
  tex_lock_leave();
  return state;
}

void vk_texture_debug(const VkTexImage *img, u32 *uploads, int *last_change, int *pages_written) {
  tex_lock_enter();
  const auto *e = reinterpret_cast<const Tex *>(img);  // the head of its entry
  *uploads = e->n_up;
  *last_change = e->last_ch;
  *pages_written = 0;
  if (e->pub.mirrored && e->uploaded) {
    u64 now = 0;
    *pages_written = vk_mem_changed(e->key.addr, tex_storage_size(e), e->wgen, &now);
  }
  tex_lock_leave();
}
