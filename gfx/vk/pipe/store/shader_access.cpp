// Read access to a stored shader.
#include <cstring>

#include "gfx/vk/pipe/store/gfx_shader_int.h"

// Plain readers of a shader's fields. The key, input id, SPIR-V words, specialisation words,
// resources and table are handed out as pointers into storage the shader owns, while inputs and
// outputs are copied into the caller's array. An out pointer that is tested may be null, and the
// return value is then still given.
const u8 *gfx_shader_key(const GfxShader *s) { return s->key; }
const u8 *gfx_shader_input_id(const GfxShader *s) { return s->iid; }

const u32 *gfx_shader_spirv(const GfxShader *s, size_t *words) {
  if (words) *words = s->words;
  return s->spirv;
}

int gfx_shader_stage(const GfxShader *s) { return s->stage; }
int gfx_shader_first_store(const GfxShader *s) { return s->first_store; }
int gfx_shader_mesh_kind(const GfxShader *s) { return s ? s->mesh_kind : 0; }
int gfx_shader_cs_of_mesh(const GfxShader *s) { return s ? s->cs_of_mesh : 0; }

int gfx_shader_spec(const GfxShader *s, const u32 **words) {
  if (words) *words = s->spec;
  return s->nspec;
}

int gfx_shader_resources(const GfxShader *s, int kind, const GfxShaderRes **res) {
  if (kind < 0 || kind >= GFX_RES_KINDS) return 0;
  if (res) *res = s->res[kind];
  return s->nres[kind];
}

// The whole in array is copied, so io needs room for all of it; the mask tells which locations
// hold a scanned input.
u32 gfx_shader_inputs(const GfxShader *s, GfxShaderIo *io) {
  if (io) memcpy(io, s->in, sizeof s->in);
  return s->in_mask;
}

u32 gfx_shader_outputs(const GfxShader *s, GfxShaderIo *io) {
  if (io) memcpy(io, s->out, sizeof s->out);
  return s->out_mask;
}

// Null while cs_known is unset, as after a load without the control section.
const u8 *gfx_shader_cs_table(const GfxShader *s) { return s && s->cs_known ? s->cs_table : nullptr; }
GfxShader *gfx_shader_variant_of(const GfxShader *s) { return s->variant_of; }
