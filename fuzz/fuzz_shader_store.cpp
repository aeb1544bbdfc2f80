// The prepared-shader loader on arbitrary bytes: the checks of the reflection text and the
// module, the reflection and module scan of what passes, and the scan of the same words
// unchecked. None of it may read outside the input or crash.
//
// Input: a flag byte (bit 0: a compute control section), its five layout bytes, the reflection
// length (32-bit little-endian), the reflection text, then the module's bytes. Seeds are
// written by the build into <build>/fuzz/seeds/shader_store:
//   fuzz_shader_store corpus/ <build>/fuzz/seeds/shader_store
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

volatile u32 sink;

void touch(const GfxShader *s) {
  u32 x = (u32)gfx_shader_stage(s) + (u32)gfx_shader_mesh_kind(s) + (u32)gfx_shader_first_store(s);
  for (int k = 0; k < GFX_RES_KINDS; ++k) {
    const GfxShaderRes *r = nullptr;
    int n = gfx_shader_resources(s, k, &r);
    for (int i = 0; i < n; ++i) x += (u32)r[i].slot + r[i].handle + r[i].binding + r[i].format;
  }
  const u32 *spec = nullptr;
  int n = gfx_shader_spec(s, &spec);
  for (int i = 0; i < n; ++i) x += spec[i];
  GfxShaderIo io[32];
  x += gfx_shader_inputs(s, io) + gfx_shader_outputs(s, io);
  for (const GfxShaderIo &e : io) x += e.type + e.comps + e.packed;
  sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (n < 10) return 0;
  bool compute = data[0] & 1;
  u8 control[216] = {};
  const u8 at[5] = {177, 178, 179, 182, 169};
  for (int i = 0; i < 5; ++i) control[at[i]] = data[1 + i];
  control[86] = 5;
  u32 rn;
  memcpy(&rn, data + 6, 4);
  size_t rest = n - 10;
  if (rn > rest) rn = (u32)rest;
  const char *refl = reinterpret_cast<const char *>(data + 10);
  const u8 *module = data + 10 + rn;
  size_t mn = rest - rn;

  u8 key[32] = {1};
  char cause[SHADER_CAUSE_MAX];
  if (GfxShader *s = prepared_from_bytes(key, compute ? control : nullptr, refl, rn, module, mn, cause, sizeof cause)) {
    touch(s);
    shader_free(s);
  }

  // The same bytes without the checks: the scan must cope with anything.
  GfxShader *raw = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
  size_t text_n = strnlen(refl, rn);
  raw->reflection = static_cast<char *>(malloc(text_n + 1));
  memcpy(raw->reflection, refl, text_n);
  raw->reflection[text_n] = 0;
  raw->reflection_size = text_n;
  raw->words = mn / 4;
  raw->spirv = static_cast<u32 *>(malloc(raw->words * 4 + 1));
  memcpy(raw->spirv, module, raw->words * 4);
  if (compute) {
    memcpy(raw->cs_table, data + 1, 5);
    raw->cs_known = 1;
  }
  reflect(raw);
  touch(raw);
  shader_free(raw);
  return 0;
}
