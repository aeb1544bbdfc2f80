// Integer variants: a stored shader retyped for the integer vertex attributes or colour targets
// a draw meets, kept in the store under a key derived from the base key.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"
#include "platform/plat_file.h"

namespace {

// Each counter also limits its log line: a fetch_add(1) < 8 test passes for the first eight
// events, and later ones are only counted. The counters are atomic, so they need no lock.
std::atomic<int> n_var_in, n_var_out, n_var_img, n_fail_io, n_fail_img;

// Bytes are taken by shifting, so keys do not depend on the host's byte order: v = 0x0102 flips
// 0x02 into at[0] and 0x01 into at[1].
void xor_le32(u8 *at, u32 v) {
  for (int i = 0; i < 4; ++i) at[i] ^= static_cast<u8>(v >> (8 * i));
}

}  // namespace

// The masks land in bytes 22 to 25 and 26 to 29. The last two bytes tag the side, so equal masks
// for inputs and outputs still give different keys.
void int_io_key(const u8 base[32], u32 um, u32 sm, int out, u8 key[32]) {
  memcpy(key, base, 32);
  xor_le32(key + 22, um);
  xor_le32(key + 26, sm);
  key[30] ^= out ? 0x69 : 0x5A;
  key[31] ^= out ? 0x96 : 0xA5;
}

// Stores the spirv pointer without copying it, so the caller must not free it afterwards. The iid
// stays that of the base while the key is the new one.
GfxShader *variant_make(const GfxShader *s, const u8 key[32], u32 *spirv, size_t words) {
  GfxShader *v = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
  char *text = static_cast<char *>(malloc(s->reflection_size + 1));
  if (!v || !text) rt_fatal("gfx_shader: out of memory");
  memcpy(text, s->reflection, s->reflection_size);
  text[s->reflection_size] = 0;
  memcpy(v->key, key, 32);
  memcpy(v->iid, s->iid, 32);
  v->reflection = text;
  v->reflection_size = s->reflection_size;
  v->spirv = spirv;
  v->words = words;
  reflect(v);
  return v;
}

void variant_dump(const GfxShader *v, const char *suffix) {
  const char *dir = cfg_get("KZV_SPIRV_INT_DUMP");
  if (!dir || !*dir) return;
  plat_file_mkdir_p(dir);
  char hex[65], path[SHADER_PATH_MAX];
  shader_key_hex(v->key, hex);
  snprintf(path, sizeof path, "%s/%s%s.spv", dir, hex, suffix);
  if (!plat_file_write(path, v->spirv, v->words * 4)) rt_log("gfx_shader: cannot write the dump %s", path);
}

// Returns a usable shader either way: a stored or new variant, or s itself when the rewrite fails.
GfxShader *int_io_variant(GfxShader *s, u32 um, u32 sm, int out) {
  u8 key[32];
  int_io_key(s->key, um, sm, out, key);
  if (GfxShader *hit = shader_find(key)) return hit;
  // A variant the validator refused is not made again: the draws use the base without paying
  // for another rewrite and validation.
  if (shader_refused(key)) return s;
  size_t n = 0;
  const char *why = nullptr;
  u32 *words = spirv_int_io(s->spirv, s->words, um, sm, out ? SPV_SC_OUTPUT : SPV_SC_INPUT, &n, &why);
  if (!words) {
    // This compares addresses, not text: only a validator refusal sets why to this very array.
    // Other failures are not remembered and are tried again on the next call.
    if (why == variant_invalid) shader_refuse(key);
    if (n_fail_io.fetch_add(1) < 8)
      rt_log("gfx_shader: integer %s %#x/%#x not patched in", out ? "colour outputs" : "vertex inputs", um, sm);
    return s;
  }
  GfxShader *v = variant_make(s, key, words, n);
  // The copied reflection text still describes the base, so the retyped locations are corrected
  // after variant_make and before the variant enters the store.
  GfxShaderIo *io = out ? v->out : v->in;
  for (int l = 0; l < 32; ++l) {
    if (um & (1u << l)) io[l].type = 2;
    if (sm & (1u << l)) io[l].type = 1;
  }
  variant_dump(v, "");
  if ((out ? n_var_out : n_var_in).fetch_add(1) < 8)
    rt_log("gfx_shader: %s uint %#x sint %#x",
           out ? "fragment shader variant with integer outputs" : "vertex shader variant with integer inputs", um, sm);
  return mem_insert(v);
}

// The signed mask goes into bytes 6 to 13 and the unsigned one into 14 to 21. For example,
// unsigned binding 9 is mask 0x200, which flips 0x02 in byte 15.
void int_images_key(const u8 base[32], u64 uint_mask, u64 sint_mask, u8 key[32]) {
  memcpy(key, base, 32);
  for (int i = 0; i < 8; ++i) {
    key[6 + i] ^= static_cast<u8>(sint_mask >> (8 * i));
    key[14 + i] ^= static_cast<u8>(uint_mask >> (8 * i));
  }
  key[30] ^= 0x3C;
  key[31] ^= 0xC3;
}

GfxShader *int_images_variant(GfxShader *s, u64 um, u64 sm) {
  u8 key[32];
  int_images_key(s->key, um, sm, key);
  if (GfxShader *hit = shader_find(key)) return hit;
  if (shader_refused(key)) return s;
  size_t n = 0;
  const char *why = nullptr;
  u32 *words = spirv_int_images(s->spirv, s->words, um, sm, &n, &why);
  if (!words) {
    if (why == variant_invalid) shader_refuse(key);
    if (n_fail_img.fetch_add(1) < 8) {
      char hex[65];
      shader_key_hex(s->key, hex);
      rt_log("gfx_shader: integer images %#llx/%#llx not patched in program %s: %s; using original shader",
             static_cast<unsigned long long>(um), static_cast<unsigned long long>(sm), hex, why ? why : "unknown reason");
      // No rewritten module exists here, so the dump holds the base module; the masks in its name
      // keep failures of one program apart.
      const char *dir = cfg_get("KZV_SPIRV_INT_DUMP");
      if (dir && *dir && s->spirv) {
        plat_file_mkdir_p(dir);
        char path[SHADER_PATH_MAX];
        snprintf(path, sizeof path, "%s/%s-u%llx-s%llx.failed.spv", dir, hex, static_cast<unsigned long long>(um),
                 static_cast<unsigned long long>(sm));
        if (!plat_file_write(path, s->spirv, s->words * 4)) rt_log("gfx_shader: cannot write the dump %s", path);
      }
    }
    return s;
  }
  GfxShader *v = variant_make(s, key, words, n);
  // variant_make does not copy these two fields from the base, so they are carried over here.
  memcpy(v->cs_table, s->cs_table, sizeof v->cs_table);
  v->cs_known = s->cs_known;
  variant_dump(v, "");
  if (n_var_img.fetch_add(1) < 8)
    rt_log("gfx_shader: compute shader variant with integer images uint %#llx sint %#llx",
           static_cast<unsigned long long>(um), static_cast<unsigned long long>(sm));
  return mem_insert(v);
}

// Picks the rewrite by stage and returns s when nothing applies. Shaders with variant_of set, as
// gfx_shader_variant makes them, are not retyped.
GfxShader *gfx_shader_int_variant(GfxShader *s, const GfxShaderAnswers *answers) {
  if (!s || !answers || s->variant_of) return s;
  u32 um = 0, sm = 0;
  if (s->stage == 4) {
    for (int l = 0; l < 8; ++l)
      if (s->out_mask & (1u << l)) {
        // A location already declared with the wanted type needs no rewrite.
        u8 want = answers->out_type[l];
        if (want == 2 && s->out[l].type != 2) um |= 1u << l;
        if (want == 1 && s->out[l].type != 1) sm |= 1u << l;
      }
    // With float outputs 0 and 2, wanted types 2 and 1 give um = 1 and sm = 4. Each location has
    // one wanted type, so the masks never overlap.
    return um | sm ? int_io_variant(s, um, sm, 1) : s;
  }
  // Declared types are not compared here; spirv_int_images does that and returns a plain copy if
  // the images asked for already match.
  if (s->stage == 5 && (answers->img_uint || answers->img_sint))
    return int_images_variant(s, answers->img_uint, answers->img_sint);
  if (s->stage == 0 && s->mesh_kind == 0) {
    for (int l = 0; l < 16; ++l)
      if (s->in_mask & (1u << l)) {
        u8 want = answers->attr_type[l];
        if (want == 2 && s->in[l].type != 2) um |= 1u << l;
        if (want == 1 && s->in[l].type != 1) sm |= 1u << l;
      }
    return um | sm ? int_io_variant(s, um, sm, 0) : s;
  }
  return s;
}

// Also makes the next gfx_shader_mesh_cs_vs call look its shader up again.
void variant_counters_reset(void) {
  variant_cs_reset();
  n_var_in.store(0);
  n_var_out.store(0);
  n_var_img.store(0);
  n_fail_io.store(0);
  n_fail_img.store(0);
}
