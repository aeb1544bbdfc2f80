// Specialised variants: a shader whose specialisation constants are fixed to values the draws
// have been seen to keep, so the driver can fold them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "core/base/sha256.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

// The opcodes of specialisation constants and the decoration that numbers them.
enum : u32 {
  OP_SC_TRUE = 48,
  OP_SC_FALSE = 49,
  OP_SC_CONSTANT = 50,
  DEC_SC_ID = 1,
};

void const_key(const GfxShader *s, const u32 *val, const u8 *fix, u8 key[32]) {
  std::vector<u8> in(s->key, s->key + 32);
  for (int k = 0; k < s->nspec; ++k) {
    in.push_back(fix[k]);
    u32 v = fix[k] ? val[k] : 0;
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<u8>(v >> (8 * i)));
  }
  rt_sha256(in.data(), in.size(), key);
}

}  // namespace

GfxShader *gfx_shader_variant(GfxShader *s, const u32 *val, const u8 *fix) {
  if (!s || !s->spirv || s->words <= SPV_HEADER_WORDS || s->nspec <= 0) return nullptr;
  const size_t n = s->words;
  u32 bound = s->spirv[3];
  if (bound == 0 || bound > SHADER_ID_CAP) return nullptr;
  std::vector<u32> const_id(bound, ~0u);
  std::vector<u32> w(s->spirv, s->spirv + n);
  for (size_t at = SPV_HEADER_WORDS; at < n;) {
    u32 cnt = w[at] >> 16;
    if (cnt == 0 || cnt > n - at) return nullptr;
    if ((w[at] & 0xFFFF) == SPV_OP_DECORATE && cnt >= 4 && w[at + 2] == DEC_SC_ID && w[at + 1] < bound)
      const_id[w[at + 1]] = w[at + 3];
    at += cnt;
  }
  const u32 nspec = static_cast<u32>(s->nspec);
  bool changed = false;
  for (size_t at = SPV_HEADER_WORDS; at < n; at += w[at] >> 16) {
    u32 cnt = w[at] >> 16, op = w[at] & 0xFFFF;
    if ((op == OP_SC_TRUE || op == OP_SC_FALSE) && cnt >= 3 && w[at + 2] < bound) {
      u32 sid = const_id[w[at + 2]];
      if (sid == ~0u || sid % 2 || sid / 2 >= nspec || !fix[sid / 2]) continue;
      if (op != OP_SC_TRUE) w[at] = (w[at] & 0xFFFF0000u) | OP_SC_TRUE;
      changed = true;
    } else if (op == OP_SC_CONSTANT && cnt == 4 && w[at + 2] < bound) {
      u32 sid = const_id[w[at + 2]];
      if (sid == ~0u || sid % 2 == 0 || sid / 2 >= nspec || !fix[sid / 2]) continue;
      w[at + 3] = val[sid / 2];
      changed = true;
    }
  }
  if (!changed) return nullptr;
  // A value the module cannot take (a zero array length, a zero workgroup size) must not reach
  // the driver: the base is kept instead.
  if (!shader_validate_module(w.data(), n, nullptr, 0)) return nullptr;
  GfxShader *v = static_cast<GfxShader *>(malloc(sizeof(GfxShader)));
  u32 *words = static_cast<u32 *>(malloc(n * 4));
  if (!v || !words) rt_fatal("gfx_shader: out of memory");
  memcpy(words, w.data(), n * 4);
  *v = *s;
  v->spirv = words;
  v->next = nullptr;
  v->variant_of = s;
  v->cs_variant = nullptr;
  const_key(s, val, fix, v->key);
  memcpy(v->iid, v->key, 32);
  return v;
}

void gfx_shader_variant_free(GfxShader *v) {
  if (!v || !v->variant_of) return;
  free(v->spirv);
  free(v);
}
