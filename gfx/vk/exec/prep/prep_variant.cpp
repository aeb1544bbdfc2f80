// Shader variants by constant values: the values of a shader's constant words that a variant may
// fix, read where the draw's constant data can be seen from the processor (the program's embedded
// block and the uniform snapshots), and the pick of the variant the draw uses.
#include <cstring>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/pipe/pick/vk_pick.h"
#include "platform/plat_thread.h"

namespace {

constexpr u32 SPEC_BANKS = 21;  // banks 0..20; words of bank 21 or more are never read
constexpr u32 CENSUS_WORDS = 4096;

// The census's value arrays; only recording threads with a census file write them, one at a time.
PlatMutex census_lock;
u32 census_val[CENSUS_WORDS] GUARDED_BY(census_lock);
u8 census_known[CENSUS_WORDS] GUARDED_BY(census_lock);

u32 rd32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

struct Bank {
  int set;  // looked at in this call
  const u8 *data;
  u64 size;
};

// The bytes of a bank of the stage, or none.
void bank_setup(const SpecCtx *c, u32 bank, Bank *b) {
  b->set = 1;
  if (bank == 1) {
    const u8 *ctl = nullptr, *code = nullptr;
    u32 len = 0;
    if (!find_stage(c->ex->prog, c->stage, &ctl, &code, &len)) return;
    u32 size = rd32(ctl + 60), off = rd32(ctl + 64), end = rd32(ctl + 68);
    if (size && off < end && end - off >= size) {
      b->data = code + off;
      b->size = size;
    }
    return;
  }
  if (bank < 3 || bank > 20 || c->stage < 0 || c->stage > 7) return;
  const p_bind_buf &u = c->ex->ubo[c->stage][bank - 3];
  if (!u.addr || !u.size) return;
  const VkCtx *vk = vk_ctx();
  u64 size = u.size, align = 1;
  if (vk) {
    if (size > vk->props.limits.maxUniformBufferRange) size = vk->props.limits.maxUniformBufferRange;
    align = vk->props.limits.minUniformBufferOffsetAlignment;
  }
  b->data = static_cast<const u8 *>(vk_usnap_peek(u.addr, size, align));
  if (b->data) b->size = size;
}

void reader(void *ctx, const u32 *indices, u32 count, u32 *values, u8 *known) {
  spec_read(static_cast<SpecCtx *>(ctx), indices, count, values, known);
}

}  // namespace

u32 spec_read(SpecCtx *c, const u32 *idx, u32 n, u32 *val, u8 *known) {
  const u32 *words = nullptr;
  u32 nwords = (u32)gfx_shader_spec(c->s, &words);
  Bank banks[SPEC_BANKS] = {};
  u32 looked = 0;
  for (u32 j = 0; j < n; j++) {
    val[j] = 0;
    known[j] = 0;
    u32 k = idx ? idx[j] : j;
    if (k >= nwords) continue;
    u32 w = words[k], bank = w >> 16, off = w & 0xFFFF;
    if (w >= 0x150000 || bank == 0 || bank == 2) continue;
    Bank *b = &banks[bank];
    if (!b->set) bank_setup(c, bank, b);
    looked |= 1u << bank;
    if (!b->data || off + 4ull > b->size) continue;
    val[j] = rd32(b->data + off);
    known[j] = 1;
  }
  return looked;
}

GfxShader *spec_pick(VkExec *ex, GfxShader *s, int stage) {
  if (!s || gfx_shader_mesh_kind(s)) return s;
  SpecCtx c{ex, s, stage};
  return vk_spec_pick(s, gfx_counters.frames, reader, &c);
}

void spec_census(VkExec *ex, GfxShader *s, int stage) {
  if (!s || gfx_shader_mesh_kind(s)) return;
  const u32 *words = nullptr;
  u32 n = (u32)gfx_shader_spec(s, &words);
  if (!n) return;
  if (n > CENSUS_WORDS) n = CENSUS_WORDS;
  SpecCtx c{ex, s, stage};
  plat_mutex_lock(&census_lock);
  spec_read(&c, nullptr, n, census_val, census_known);
  vk_spec_observe(s, census_val, census_known);
  plat_mutex_unlock(&census_lock);
}
