// The shader each draw uses: the specialised variant while its fixed words still hold, the
// generic shader otherwise; watching on every fourth draw until a decision is made.
#include "core/base/cfg.h"
#include "gfx/vk/pipe/pick/pick_int.h"

namespace {

// A draw of a specialised shader: the variant when every fixed word holds its value.
GfxShader *use_variant(SpecEnt *e, VkSpecRead read, void *ctx) REQUIRES(g_spec.lock) {
  read(ctx, e->fixed, e->nfixed, g_spec.values, g_spec.known);
  bool match = true;
  for (u32 j = 0; j < e->nfixed && match; ++j) match = g_spec.known[j] && g_spec.values[j] == e->val[e->fixed[j]];
  if (match) {
    e->hits++;
    g_spec.hits++;
    return e->variant;
  }
  e->misses++;
  g_spec.misses++;
  u64 seen = e->hits + e->misses;
  if (seen >= SPEC_CHECK_DRAWS && e->misses * 4 > seen) drop_variant(e);
  return e->s;
}

// A draw of a watched shader: every fourth draw reads all words.
void watch_draw(SpecEnt *e, u64 frame, VkSpecRead read, void *ctx) REQUIRES(g_spec.lock) {
  if (e->watched == 0) e->first_frame = frame;
  if (e->n == 0 || e->n > SPEC_READ_MAX) {
    // Nothing to fix, or too many words to read at once.
    e->state = SPEC_PLAIN;
    return;
  }
  if (e->draws++ % 4) return;
  read(ctx, nullptr, e->n, g_spec.values, g_spec.known);
  watch(e, g_spec.values, g_spec.known);
  e->watched++;
  if (e->watched >= SPEC_WATCH_READS && frame >= e->first_frame && frame - e->first_frame >= SPEC_WATCH_FRAMES)
    decide(e);
}

}  // namespace

GfxShader *vk_spec_pick(GfxShader *s, u64 frame, VkSpecRead read, void *ctx) {
  if (!s || !read) return s;
  plat_mutex_lock(&g_spec.lock);
  GfxShader *use = s;
  int mode = spec_mode_locked();
  if (mode) {
    SpecEnt *e = ent_of(s);
    if (e->state == SPEC_SPECIALISED) {
      if (mode == 1 || rt_ab()) use = use_variant(e, read, ctx);
    } else if (e->state == SPEC_WATCHING) {
      watch_draw(e, frame, read, ctx);
    }
  }
  plat_mutex_unlock(&g_spec.lock);
  return use;
}

void vk_spec_observe(GfxShader *s, const u32 *values, const u8 *known) {
  if (!s || !values || !known) return;
  plat_mutex_lock(&g_spec.lock);
  SpecEnt *e = ent_of(s);
  e->draws++;
  watch(e, values, known);
  plat_mutex_unlock(&g_spec.lock);
}
