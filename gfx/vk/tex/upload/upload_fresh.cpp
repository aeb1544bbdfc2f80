// Whether a mirrored entry's image is stale: the write watch tells whether its storage pages were
// written since the last upload; where it cannot tell, the storage is hashed at most once per
// submit epoch, or uploaded at every check.
#include <xxhash.h>

#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/tex/upload/upload_int.h"

int up_storage_there(const Tex *e) {
  const u64 size = tex_storage_size(e);
  return e->pub.addr && size && qgx_host_may_read(e->pub.addr, size);
}

u64 up_storage_hash(const Tex *e) {
  return XXH3_64bits((const void *)(uintptr_t)e->pub.addr, (size_t)tex_storage_size(e));
}

namespace {

// The first upload: the storage's generation (and hash) as of now, then the texels.
void first_upload(Tex *e, u64 now) REQUIRES(tex_lock) {
  e->wgen = now;
  if (hash_untracked() && up_storage_there(e)) {
    e->shash_epoch = tex_submit_epoch.load(std::memory_order_relaxed);
    e->shash = up_storage_hash(e);
  }
  upload(e);
}

// An uploaded entry after the change check answered ch.
void after_check(Tex *e, int ch) REQUIRES(tex_lock) {
  e->last_ch = ch;
  if (ch == 0) return;
  if (ch < 0 && hash_untracked() && up_storage_there(e)) {
    const u32 epoch = tex_submit_epoch.load(std::memory_order_relaxed);
    if (e->shash_epoch == epoch) return;
    e->shash_epoch = epoch;
    const u64 h = up_storage_hash(e);
    if (h == e->shash) return;
    e->shash = h;
  }
  upload(e);
}

}  // namespace

void make_fresh(Tex *e) {
  if (!e->pub.mirrored || e->pub.gpu_owned) return;
  const u64 size = tex_storage_size(e);
  u64 now = 0;
  if (!e->uploaded) {
    (void)vk_mem_changed(e->pub.addr, size, 0, &now);
    first_upload(e, now);
    return;
  }
  const int ch = vk_mem_changed(e->pub.addr, size, e->wgen, &now);
  e->wgen = now;
  after_check(e, ch);
}

void make_fresh_snap(Tex *e) {
  up_cnt.n_checks++;
  if (!e->pub.mirrored || e->pub.gpu_owned) return;
  const u64 size = tex_storage_size(e);
  const u32 epoch = tex_submit_epoch.load(std::memory_order_relaxed);
  u64 now = 0;
  const int ch = vk_mem_changed_snap(e->pub.addr, size, e->uploaded ? e->wgen : 0, epoch, &now);
  if (!e->uploaded) {
    first_upload(e, now);
    return;
  }
  e->wgen = now;
  after_check(e, ch);
}

int storage_rewritten(const Tex *e, u64 since, u64 *now) {
  // Only whole pages count: a page shared with neighbouring data may be written for them.
  const u64 lo = e->pub.addr, hi = lo + tex_storage_size(e);
  u64 plo = (lo + 4095) & ~4095ull, phi = hi & ~4095ull;
  if (plo >= phi) plo = lo, phi = hi;
  u64 g = since;
  const int r = vk_mem_changed(plo, phi - plo, since, &g);
  if (now) *now = g;
  return r;
}
