// The end of an entry: out of the owned list, the maps and its address chain, its image queued for
// destruction once no submission that may name it is still in flight.
#include <cstdlib>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"

namespace {

void unlist(Tex *e) REQUIRES(tex_lock) {
  if (!e->listed) return;
  plat_mutex_lock(&owned_lock);
  OwnedList &o = tex_owned;
  for (int i = owned_lower(e->key.addr); i < o.n && o.e[i]->key.addr == e->key.addr; i++) {
    if (o.e[i] != e) continue;
    memmove(&o.e[i], &o.e[i + 1], sizeof(Tex *) * (size_t)(o.n - i - 1));
    o.n--;
    break;
  }
  e->listed = 0;
  plat_mutex_unlock(&owned_lock);
}

void unchain(Tex *e) REQUIRES(tex_lock) {
  const u64 addr = e->key.addr;
  qgx_hm_del(&tex_reg.by_key, &e->key);
  Tex *head = entries_at(addr);
  if (head == e) {
    if (e->next_at) qgx_hm_put(&tex_reg.by_addr, &addr, e->next_at);
    else qgx_hm_del(&tex_reg.by_addr, &addr);
  } else {
    for (Tex *p = head; p; p = p->next_at)
      if (p->next_at == e) {
        p->next_at = e->next_at;
        break;
      }
  }
  e->next_at = nullptr;
}

}  // namespace

void destroy_tex(Tex *e) {
  unlist(e);
  tex_gen_bump(e->key.addr);
  unchain(e);
  if (e->released) {
    nreleased--;
    rel_unlink(e);
  }
  vk_mem_defer_use(e->use);
  vk_hooks.exec_image_gone(e->pub.image);
  // A sparse image gives its slots up first; binds still in flight name it until the timeline
  // passes their value, so it is not destroyed before that.
  const u64 binds = e->sparse ? vk_sparse_destroy(e->pub.image) : 0;
  const u64 tied = vk_mem_defer_fence(0);
  const u64 now = tied ? tied : vk_mem_defer_idle(0) ? 0 : vk_mem_recording_value();
  vk_mem_defer_fence(binds > now ? binds : tied);
  tex_image_free(e->pub.image, e->alloc);
  vk_mem_defer_fence(tied);
  vk_mem_defer_use(0);
  free(e);
}

void destroy_idle(Tex *e) {
  // An entry used in this submit epoch may be named by the submission being recorded: its image
  // waits for that submission's own timeline value, which the recording thread's deferrals carry.
  // Any other entry was last named by a submission already issued.
  if (e->seen == tex_submit_epoch.load(std::memory_order_relaxed)) {
    destroy_tex(e);
    return;
  }
  vk_mem_defer_idle(1);
  destroy_tex(e);
  vk_mem_defer_idle(-1);
}
