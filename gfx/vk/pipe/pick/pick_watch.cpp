// Watching a shader's candidate words, deciding on a variant, and going back to watching when
// the variant stops matching.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/pipe/pick/pick_int.h"

void watch(SpecEnt *e, const u32 *values, const u8 *known) {
  u32 n = e->n < SPEC_READ_MAX ? e->n : (u32)SPEC_READ_MAX;
  for (u32 i = 0; i < n; ++i) {
    u8 &st = e->st[i];
    if (!known[i]) {
      st = SPEC_UNKNOWN;
    } else if (st == SPEC_UNSEEN) {
      st = SPEC_STABLE;
      e->val[i] = values[i];
    } else if (st == SPEC_STABLE && e->val[i] != values[i]) {
      st = SPEC_VARIES;
    }
  }
}

void decide(SpecEnt *e) {
  e->state = SPEC_PLAIN;
  e->nfixed = 0;
  if (g_spec.variants >= g_spec.max || e->n > SPEC_READ_MAX) return;
  for (u32 i = 0; i < e->n; ++i) {
    g_spec.fix[i] = e->st[i] == SPEC_STABLE;
    if (g_spec.fix[i]) e->fixed[e->nfixed++] = i;
  }
  if (!e->nfixed) return;
  GfxShader *v = gfx_shader_variant(e->s, e->val, g_spec.fix);
  if (!v) {
    e->nfixed = 0;
    return;
  }
  e->variant = v;
  e->state = SPEC_SPECIALISED;
  g_spec.variants++;
}

void rewatch(SpecEnt *e) {
  e->state = SPEC_WATCHING;
  e->nfixed = 0;
  e->variant = nullptr;
  e->watched = e->hits = e->misses = 0;
  for (u32 i = 0; i < e->n; ++i) e->st[i] = SPEC_UNSEEN;
  e->rewatched++;
}

void drop_variant(SpecEnt *e) {
  // Pipelines made for the variant are keyed by its address: it must stay valid, so it is kept
  // rather than freed.
  SpecRetired *r = static_cast<SpecRetired *>(malloc(sizeof(SpecRetired)));
  if (!r) rt_fatal("vk_spec: out of memory");
  r->variant = e->variant;
  r->next = g_spec.retired;
  g_spec.retired = r;
  g_spec.variants--;
  g_spec.dropped++;
  if (e->rewatched < SPEC_REWATCH_MAX) {
    rewatch(e);
  } else {
    e->state = SPEC_GIVEN_UP;
    e->variant = nullptr;
    e->nfixed = 0;
    e->rewatched++;
  }
}
