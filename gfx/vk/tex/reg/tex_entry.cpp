// Finding the entry of a texture description, creating it on first sight, and linking it into the
// key map and its address chain.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_count.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

namespace {

int alias_setting(void) REQUIRES(tex_lock) {
  if (tex_reg.tex_alias < 0) {
    tex_reg.tex_alias = cfg_bool("KZV_TEX_ALIAS") ? 1 : 0;
    rt_log("vk: texture aliases: %s",
           tex_reg.tex_alias ? "a new image takes the live image's content" : "a new image starts empty");
  }
  return tex_reg.tex_alias;
}

void link_new(Tex *e) REQUIRES(tex_lock) {
  const u64 addr = e->key.addr;
  e->next_at = entries_at(addr);
  qgx_hm_put(&tex_reg.by_addr, &addr, e);
  qgx_hm_put(&tex_reg.by_key, &e->key, e);
  tex_gen_bump(addr);
}

}  // namespace

Tex *entries_at(u64 addr) { return static_cast<Tex *>(qgx_hm_get(&tex_reg.by_addr, &addr)); }

Tex *entry_with_key(const TexKey *k) { return static_cast<Tex *>(qgx_hm_get(&tex_reg.by_key, k)); }

Tex *entry_if_any(const tex_t *t) {
  TexKey k;
  make_key(t, &k);
  return entry_with_key(&k);
}

void tex_init_now(Tex *e) {
  VkCommandBuffer cb = vk_upload_begin();
  init_image(e, cb);
  vk_upload_end();
}

Tex *entry_of(const tex_t *t) {
  TexKey k;
  make_key(t, &k);
  Tex *e = entry_with_key(&k);
  if (!e) {
    const int alias = alias_setting();
    e = create_tex(t, &k, alias);
    if (!e) return nullptr;
    perf_count(PERF_CNT_TEX_NEW);
    tex_alias_fill(e);  // with aliasing on, the image is not initialised yet
    link_new(e);
  }
  if (e->released) {
    e->released = 0;
    nreleased--;
    rel_unlink(e);
    tex_gen_bump(e->key.addr);
  }
  // The game's record, but the layout the entry was made with: the record lies in guest memory.
  const qgx_texlayout L = e->t.L;
  e->t = *t;
  e->t.L = L;
  return e;
}
