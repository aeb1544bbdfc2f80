// The prepared-shader store: SPIR-V modules and their reflection, prepared outside the runtime
// for every program of the game and named by the program key, loaded on first use and kept for
// the rest of the process.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct GfxShader;  // opaque

// Resource kinds.
enum { GFX_RES_UBO = 0, GFX_RES_SSBO = 1, GFX_RES_TEX = 2, GFX_RES_IMG = 3, GFX_RES_KINDS = 4 };

// One resource binding as the reflection gives it.
struct GfxShaderRes {
  u16 set;        // always 0
  u16 binding;    // the module's binding number
  int16_t slot;       // console binding slot the resource is fed from, -1 when none
  u16 type;       // texture or image type (0 for buffers); 2 is a buffer texture
  u8 format;      // index into the storage format names, 0 when none
  u8 flags;       // bit 0 written; bit 1 on a uniform buffer: read as a storage buffer
  int8_t cbuf_slot;   // constant bank holding the handle, -1 when none
  u16 handle;     // the handle's position in 32-bit words in that bank
  u16 count;      // array size
  u8 separate;    // 1: a texture handle without its sampler
};

// One input or output location: type 0 float, 1 signed, 2 unsigned integer.
struct GfxShaderIo {
  u8 type;
  u8 comps;   // 1 to 4
  u8 packed;  // 1 when the variable carries a Component decoration
};

// What the caller knows of the data the shader will meet (codes as in GfxShaderIo::type).
struct GfxShaderAnswers {
  u8 attr_type[16];
  u8 out_type[8];
  u64 img_uint;  // bit b: the image at binding b has an unsigned integer format
  u64 img_sint;
};

// The shader of one program stage, null when no usable prepared files exist for it.
GfxShader *gfx_shader_get(const u8 *control, const u8 *code, const GfxShaderAnswers *answers);
// The prepared shader named by iid (the store first, then the files); null when missing.
GfxShader *gfx_shader_load_input(const u8 iid[32]);
// Loads n input ids in parallel; out[i] receives each shader or null.
void gfx_shader_prewarm(const u8 (*iids)[32], size_t n, GfxShader **out);
// Shaders inserted into the store so far.
int gfx_shader_count(void);

const u8 *gfx_shader_key(const GfxShader *s);
const u8 *gfx_shader_input_id(const GfxShader *s);
const u32 *gfx_shader_spirv(const GfxShader *s, size_t *words);
// 0 vertex (also task and mesh), 4 fragment, 5 compute.
int gfx_shader_stage(const GfxShader *s);
int gfx_shader_first_store(const GfxShader *s);
// 0 none, 1 task, 2 mesh; 0 for a null shader.
int gfx_shader_mesh_kind(const GfxShader *s);
int gfx_shader_cs_of_mesh(const GfxShader *s);
// The specialisation words (bank << 16 | byte offset) and their count.
int gfx_shader_spec(const GfxShader *s, const u32 **words);
// The count of resources of a kind (0 for a kind outside 0 to 3) and, when res is given, their
// array.
int gfx_shader_resources(const GfxShader *s, int kind, const GfxShaderRes **res);
// The location masks; io, when given, receives all 32 entries.
u32 gfx_shader_inputs(const GfxShader *s, GfxShaderIo *io);
u32 gfx_shader_outputs(const GfxShader *s, GfxShaderIo *io);
// The five compute-layout bytes, null for a null shader or one loaded without a compute control
// section.
const u8 *gfx_shader_cs_table(const GfxShader *s);
GfxShader *gfx_shader_variant_of(const GfxShader *s);

// The variant of s that answers asks for (integer inputs, outputs or images), or s itself; null
// only for a null s.
GfxShader *gfx_shader_int_variant(GfxShader *s, const GfxShaderAnswers *answers);
// The variant of s with specialisation word k fixed to val[k] wherever fix[k] is non-zero; null
// when nothing in the module changes or the changed module would not validate. The caller owns
// it.
GfxShader *gfx_shader_variant(GfxShader *s, const u32 *val, const u8 *fix);
// Frees a variant made by gfx_shader_variant (nothing else).
void gfx_shader_variant_free(GfxShader *v);
// The compute form of a task or mesh shader, or null.
GfxShader *gfx_shader_cs_variant(GfxShader *s);
// The fixed vertex shader that draws task and mesh work run as compute, null when not prepared.
GfxShader *gfx_shader_mesh_cs_vs(void);
int gfx_shader_is_mesh_cs_vs(const GfxShader *s);
