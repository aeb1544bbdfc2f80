// The four library keys of a graphics key: each zeroed whole, so that its padding compares equal.
#include <cstring>

#include "gfx/vk/pipe/lib/lib_int.h"

// Splits one graphics key into four library keys, which lib_find compares byte by byte. States
// that differ only in blending thus share their shader libraries. All fields come from the
// graphics key but the kinds and the missing vertex outputs, which vs_union_missing works out from
// the state.
void lib_keys(const VkPipeState *s, const GKey *k, ViKey *v, PrKey *pk, FsKey *fk, FoKey *ok) {
  memset(v, 0, sizeof *v);
  v->kind = LIB_VERTEX_INPUT;
  v->topo_class = k->topo_class;
  memcpy(v->attr_fmt, k->attr_fmt, sizeof v->attr_fmt);
  memcpy(v->attr_off, k->attr_off, sizeof v->attr_off);
  memcpy(v->attr_bind, k->attr_bind, sizeof v->attr_bind);
  memcpy(v->rate, k->rate, sizeof v->rate);

  memset(pk, 0, sizeof *pk);
  pk->kind = LIB_PRE_RASTER;
  GfxShaderIo fin[32];
  pk->missing = vs_union_missing(s, fin);
  // Entries without a mask bit stay zero, so whatever fin holds there cannot make equal states
  // hash apart.
  for (int i = 0; i < 32; i++)
    if ((pk->missing >> i) & 1) pk->fin[i] = fin[i];
  pk->vs = k->vs;
  pk->clamp = k->clamp;
  pk->poly_mode = k->poly_mode;
  pk->minus_w = k->minus_w;

  memset(fk, 0, sizeof *fk);
  fk->kind = LIB_FRAGMENT;
  fk->dsb = k->dsb;
  fk->samples = k->samples;
  fk->a2c = k->a2c;
  fk->alpha_func = k->alpha_func;
  fk->alpha_ref = k->alpha_ref;
  fk->fs = k->fs;

  memset(ok, 0, sizeof *ok);
  ok->kind = LIB_FRAGMENT_OUTPUT;
  ok->n_color = k->n_color;
  ok->samples = k->samples;
  ok->a2c = k->a2c;
  ok->logic_op = k->logic_op;
  ok->blend_en = k->blend_en;
  memcpy(ok->color, k->color, sizeof ok->color);
  ok->depth = k->depth;
  ok->stencil = k->stencil;
  ok->wmask = k->wmask;
  memcpy(ok->blend, k->blend, sizeof ok->blend);
}
