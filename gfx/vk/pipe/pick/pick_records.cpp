// The per-shader records: found by the shader's address, made on first sight.
#include <cstdint>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/pipe/pick/pick_int.h"

namespace {

u32 bucket_of(const GfxShader *s) {
  u64 p = (u64)(uintptr_t)s;
  // The shift and mask pick bits 40 to 51 of the product, a bucket from 0 to 4095. The mask works
  // only while SPEC_BUCKETS is a power of two.
  return (u32)(((p * 0x779b97f4a7c15ull) >> 40) & (SPEC_BUCKETS - 1));
}

void *alloc_zero(size_t n, size_t size) {
  // calloc may return null for zero elements, so a shader without candidate words still asks for
  // one and null means only failure.
  void *p = calloc(n ? n : 1, size);
  if (!p) rt_fatal("vk_spec: out of memory");
  return p;
}

SpecEnt *find(const GfxShader *s) REQUIRES(g_spec.lock) {
  for (SpecEnt *e = g_spec.b[bucket_of(s)]; e; e = e->next)
    if (e->s == s) return e;
  return nullptr;
}

}  // namespace

SpecEnt *ent_of(GfxShader *s) {
  if (SpecEnt *e = find(s)) return e;
  // Zeroed memory is already a valid start: state 0 is SPEC_WATCHING and, below, word state 0 is
  // SPEC_UNSEEN.
  SpecEnt *e = static_cast<SpecEnt *>(alloc_zero(1, sizeof(SpecEnt)));
  e->s = s;
  const u32 *words = nullptr;
  int n = gfx_shader_spec(s, &words);
  // The record keeps the shader's own list instead of a copy, so that list must outlive the
  // record; the reset does not free it. A count of zero or less leaves no candidates, and
  // watch_draw then turns the record plain.
  e->words = n > 0 ? words : nullptr;
  e->n = n > 0 ? (u32)n : 0;
  e->val = static_cast<u32 *>(alloc_zero(e->n, sizeof(u32)));
  e->st = static_cast<u8 *>(alloc_zero(e->n, 1));
  e->fixed = static_cast<u32 *>(alloc_zero(e->n, sizeof(u32)));
  u32 b = bucket_of(s);
  e->next = g_spec.b[b];
  g_spec.b[b] = e;
  g_spec.n++;
  return e;
}

int vk_spec_view(const GfxShader *s, SpecView *out) {
  plat_mutex_lock(&g_spec.lock);
  const SpecEnt *e = find(s);
  // Without a record, out is left untouched, so callers must check the result first.
  if (e) *out = SpecView{e->state, e->draws, e->watched, e->hits, e->misses, e->rewatched, e->nfixed, e->variant};
  plat_mutex_unlock(&g_spec.lock);
  return e != nullptr;
}

SpecCounts vk_spec_counts(void) {
  plat_mutex_lock(&g_spec.lock);
  SpecCounts c{g_spec.n, g_spec.max, g_spec.variants, g_spec.dropped, 0, g_spec.hits, g_spec.misses};
  for (const SpecRetired *r = g_spec.retired; r; r = r->next) c.retired++;
  plat_mutex_unlock(&g_spec.lock);
  return c;
}

int vk_spec_is_retired(const GfxShader *v) {
  plat_mutex_lock(&g_spec.lock);
  int found = 0;
  for (const SpecRetired *r = g_spec.retired; r && !found; r = r->next) found = r->variant == v;
  plat_mutex_unlock(&g_spec.lock);
  return found;
}

void vk_spec_test_reset(void) {
  plat_mutex_lock(&g_spec.lock);
  for (SpecEnt *&head : g_spec.b) {
    while (SpecEnt *e = head) {
      head = e->next;
      // drop_variant clears this pointer when it moves a variant to the retired list, so the loop
      // over that list below cannot free the same one twice.
      gfx_shader_variant_free(e->variant);
      free(e->val);
      free(e->st);
      free(e->fixed);
      free(e);
    }
  }
  while (SpecRetired *r = g_spec.retired) {
    g_spec.retired = r->next;
    gfx_shader_variant_free(r->variant);
    free(r);
  }
  g_spec.n = g_spec.max = g_spec.variants = g_spec.dropped = 0;
  g_spec.hits = g_spec.misses = 0;
  g_spec.path[0] = 0;
  // These are the "not yet read" marks; the next query reads the settings again, the variant limit
  // along with the mode.
  g_spec.mode.store(0);
  g_spec.census.store(-1);
  plat_mutex_unlock(&g_spec.lock);
}
