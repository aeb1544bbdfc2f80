// A new entry at an address where other entries live: released entries there go at once, and
// with aliasing on the new image takes the content of a compatible live image that the GPU wrote,
// so that a texture described again (another swizzle, another view of a render target) shows
// what was drawn. Whatever cannot be copied is initialised instead.
#include "core/diag/perf_count.h"
#include "gfx/vk/tex/reg/tex_alias_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"

namespace {

bool plain_colour(const Tex *e) { return !e->f.depth && !e->f.stencil && e->pub.samples <= 1; }

// The same texels in the same place: a copy through a buffer gives each image what the other holds.
bool compatible(const Tex *e, const Tex *s) {
  if (!plain_colour(e) || !plain_colour(s)) return false;
  if (e->pub.type != s->pub.type || e->pub.width != s->pub.width || e->pub.height != s->pub.height ||
      e->pub.depth != s->pub.depth || tex_storage_size(e) != tex_storage_size(s))
    return false;
  if (tex_pitch_linear(e->t.d) != tex_pitch_linear(s->t.d)) return false;
  u32 ew = 0, eh = 0, sw = 0, sh = 0;
  const u32 eb = img_block(e, &ew, &eh), sb = img_block(s, &sw, &sh);
  return eb && eb == sb && ew == sw && eh == sh;
}

// The image, not guest memory, holds the texels the game last made there.
bool gpu_content(const Tex *s) {
  if (!s->pub.gpu_owned) return false;
  if (!s->pub.mirrored) return true;
  return s->gpu_dirty.load(std::memory_order_relaxed) && !storage_rewritten(s, s->gpu_gen, nullptr);
}

// Everything the copy path promises besides the texels: counted, and a mirrored image is not
// filled again from storage that is older than what it now holds.
void copied(Tex *e) REQUIRES(tex_lock) {
  tex_reg.n_alias_copied++;
  if (!e->pub.mirrored) return;
  u64 now = 0;
  vk_mem_changed(e->key.addr, tex_storage_size(e), 0, &now);
  e->wgen = now;
  e->uploaded = 1;
  e->pub.gpu_owned = 1;
}

}  // namespace

void tex_alias_fill(Tex *e) {
  const int alias = tex_reg.tex_alias > 0;
  int live = 0;
  Tex *src = nullptr;
  for (Tex *o = entries_at(e->key.addr), *next = nullptr; o; o = next) {
    next = o->next_at;
    if (o->released) {
      destroy_idle(o);
      continue;
    }
    if (!live) perf_count(PERF_CNT_TEX_ALIAS);
    live = 1;
    if (!alias || !compatible(e, o) || !gpu_content(o)) continue;
    // The newest candidate wins, unless an older one differs from the new key by swizzle alone.
    if (!src || (same_but_swizzle(&o->key, &e->key) && !same_but_swizzle(&src->key, &e->key))) src = o;
  }
  if (!alias) return;  // the image was initialised when it was made
  if (src && alias_covers(e, src) && alias_copy(e, src)) {
    copied(e);
    return;
  }
  tex_init_now(e);
  if (!live) return;
  if (e->pub.mirrored) tex_reg.n_alias_upload++;
  else tex_reg.n_alias_uninit++;
}
