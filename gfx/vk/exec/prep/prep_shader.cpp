// A program's stages and their prepared shaders, through per-thread caches: which slot holds a
// stage (by program serial) and a 4-way cache of prepared shaders keyed by serial, stage and the
// answers the shader was asked with.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/qgx2_program.h"

namespace {

constexpr int ANSWER_VS = 0;  // stage numbers of the pipeline answers
constexpr int ANSWER_FS = 4;

std::atomic<int> int_images{-1};  // KZV_INT_IMAGES, read once

const u8 *ptr(u64 a) { return reinterpret_cast<const u8 *>(static_cast<uintptr_t>(a)); }

int slots_of(const prog_t *p) { return p->nstage < QGX_MAX_STAGES ? (int)p->nstage : QGX_MAX_STAGES; }

// Scans the slots without the cache; the outputs stay untouched when 0 is returned.
int find_direct(const prog_t *p, int stage, const u8 **ctl, const u8 **code, u32 *len) {
  for (int i = 0; i < slots_of(p); i++) {
    const u8 *c = ptr(p->sd[i].control), *d = ptr(p->sd[i].data);
    if (!c || !d || qgx2_program_stage(c, d) != stage) continue;
    *ctl = c;
    *code = d;
    *len = qgx2_program_length(c, d);
    return 1;
  }
  return 0;
}

void stagem_fill(StageM *m, const prog_t *p) {
  m->serial = p->serial;
  for (int s = 0; s < 8; s++) {
    m->idx[s] = -1;
    m->len[s] = 0;
  }
  for (int i = 0; i < slots_of(p); i++) {
    const u8 *c = ptr(p->sd[i].control), *d = ptr(p->sd[i].data);
    if (!c || !d) continue;
    int s = qgx2_program_stage(c, d);
    // The first slot with a stage keeps it, as in find_direct, so both lookups agree. Stages
    // outside 0..7 get no entry; find_stage sends those to find_direct.
    if (s < 0 || s >= 8 || m->idx[s] >= 0) continue;
    m->idx[s] = (int8_t)i;
    m->len[s] = qgx2_program_length(c, d);
  }
}

u64 fold(u64 h, u64 w) { return (h ^ (h >> 32) ^ w) * 0xff51afd7ed558ccdull; }

// Only picks the set: different answers may share one, and cached_shader still compares serial,
// stage and answers in full. The mask needs PREP_SHADER_SETS to be a power of two; 2048 gives
// 0..2047.
u32 set_of(u64 serial, int stage, const GfxShaderAnswers *a) {
  u64 w[5];
  memcpy(&w[0], a->attr_type, 8);
  memcpy(&w[1], a->attr_type + 8, 8);
  memcpy(&w[2], a->out_type, 8);
  w[3] = a->img_uint;
  w[4] = a->img_sint;
  u64 h = (w[0] ^ 0x9e3779b97f4a7c3dull) * 0xff51afd7ed558ccdull;
  for (int i = 1; i < 5; i++) h = fold(h, w[i]);
  h = (h ^ (h >> 33) ^ (h >> 32)) * 0xc4ceb9fe1a85ec53ull;
  h = (serial * 0x9e3779b97f4a7c15ull) ^ (u64)stage ^ h ^ (h >> 33);
  return (u32)(((h >> 29) ^ h) & (PREP_SHADER_SETS - 1));
}

// A null is passed on after the warning and cached like a shader, so a failed one is not asked for
// again while its entry lasts.
GfxShader *lookup(u64 serial, int stage, const u8 *ctl, const u8 *code, const GfxShaderAnswers *a) {
  GfxShader *s = gfx_shader_get(ctl, code, a);
  if (!s)
    warn_once(W_SHADER, "a stage %d shader of program %llu has no prepared SPIR-V: draws with it are skipped", stage,
              (unsigned long long)serial);
  return s;
}

int int_images_on() {
  int v = int_images.load(std::memory_order_relaxed);
  if (v < 0) {
    const char *s = cfg_get("KZV_INT_IMAGES");
    v = !(s && strcmp(s, "0") == 0);
    int_images.store(v, std::memory_order_relaxed);
  }
  return v;
}

// The integer formats of the images and textures bound to the compute stage, as answers.
void int_image_answers(const VkExec *ex, GfxShader *cs, GfxShaderAnswers *a) {
  for (int kind = GFX_RES_TEX; kind <= GFX_RES_IMG; kind++) {
    const GfxShaderRes *res = nullptr;
    int n = gfx_shader_resources(cs, kind, &res);
    for (int i = 0; i < n; i++) {
      const GfxShaderRes *r = &res[i];
      // An answer is one bit per binding in a 64-bit mask, so bindings from 64 up cannot be
      // expressed.
      if (r->count >= 2 || r->binding >= 64 || r->slot < 0 || r->type == 2) continue;
      int cap = kind == GFX_RES_TEX ? 128 : 32;
      u64 h = r->slot < cap ? (kind == GFX_RES_TEX ? ex->tex[5][r->slot] : ex->img[5][r->slot]) : 0;
      int num = vk_exec_res_numeric(h, r, kind == GFX_RES_IMG);
      if (num == 1) a->img_sint |= 1ull << r->binding;
      if (num == 2) a->img_uint |= 1ull << r->binding;
    }
  }
}

}  // namespace

int find_stage(const prog_t *p, int stage, const u8 **ctl, const u8 **code, u32 *len) {
  if (!p) return 0;
  // Serial 0 must bypass the cache: a zeroed entry has serial 0 too and would pass for a filled
  // one, with every stage in slot 0.
  if (p->serial == 0 || stage >= 8 || stage < 0 || !stagem) return find_direct(p, stage, ctl, code, len);
  // The shift keeps the top 9 of 64 bits, so the index is 0..511, matching PREP_STAGEM. Programs
  // that collide refill the entry in turn.
  StageM *m = &stagem[(p->serial * 0x9e3779b97f4a7c15ull) >> 55];
  if (m->serial != p->serial) stagem_fill(m, p);
  int i = m->idx[stage];
  if (i < 0) return 0;
  *ctl = ptr(p->sd[i].control);
  *code = ptr(p->sd[i].data);
  *len = m->len[stage];
  return 1;
}

GfxShader *cached_shader(VkExec *ex, int stage, const u8 *ctl, const u8 *code, const GfxShaderAnswers *answers) {
  u64 serial = ex->prog ? ex->prog->serial : 0;
  if (serial == 0 || !shader_tab) return lookup(serial, stage, ctl, code, answers);
  ShaderEnt *set = shader_tab[set_of(serial, stage, answers)];
  for (int k = 0; k < PREP_SHADER_WAYS; k++) {
    ShaderEnt *e = &set[k];
    // memcmp compares every byte, any padding included, so answers must be zeroed before they are
    // filled, as shader_for does.
    if (!e->used || e->serial != serial || e->stage != stage || memcmp(&e->a, answers, sizeof e->a) != 0) continue;
    if (k == 0) return e->s;
    ShaderEnt hit = *e;
    // Moves the hit to the front, so the last way is the least recently used and the one a miss
    // drops. A hit at way 2 shifts ways 0 and 1 to 1 and 2 and leaves way 3. The copy in hit is
    // needed because the move overwrites the entry.
    memmove(&set[1], &set[0], k * sizeof(ShaderEnt));
    set[0] = hit;
    return hit.s;
  }
  GfxShader *s = lookup(serial, stage, ctl, code, answers);
  memmove(&set[1], &set[0], (PREP_SHADER_WAYS - 1) * sizeof(ShaderEnt));
  set[0] = ShaderEnt{serial, stage, 1, *answers, s};
  return s;
}

// *present tells two null results apart: 0 means the program lacks the stage, 1 means the stage is
// there but has no prepared shader.
GfxShader *shader_for(VkExec *ex, int stage, int *present) {
  const u8 *ctl = nullptr, *code = nullptr;
  u32 len = 0;
  *present = find_stage(ex->prog, stage, &ctl, &code, &len);
  if (!*present) return nullptr;
  GfxShaderAnswers a;
  memset(&a, 0, sizeof a);
  if (stage == 0) vk_pipeline_answers(&ex->pipe, ANSWER_VS, &a);
  if (stage == 1) vk_pipeline_answers(&ex->pipe, ANSWER_FS, &a);
  GfxShader *s = cached_shader(ex, stage, ctl, code, &a);
  if (stage != 5 || !s || !int_images_on()) return s;
  // A compute shader is asked for twice: the first result lists its resources, and the formats
  // bound to them become the answers of the second. Both are cached, as separate entries.
  int_image_answers(ex, s, &a);
  if (!a.img_uint && !a.img_sint) return s;
  return cached_shader(ex, stage, ctl, code, &a);
}

void prep_shader_test_reset(void) { int_images.store(-1); }
