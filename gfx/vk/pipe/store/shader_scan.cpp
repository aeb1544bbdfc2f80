// The module scan: inputs and outputs by location, with their numeric type and component
// count. The words may be anything: every instruction's word count is checked before its
// operands are read, and ids outside the tables are ignored.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

struct IdInfo {
  u32 pointee;   // pointer types: the type pointed to
  i32 location;  // -1 when not decorated
  u8 type;       // 0 float, 1 signed, 2 unsigned
  u8 comps;      // 0 when the id is no recorded numeric type
  u8 packed;
};

void scan(GfxShader *s, IdInfo *ids, u32 cap) {
  auto at = [&](u32 id) -> IdInfo * { return id < cap ? &ids[id] : nullptr; };
  const u32 *w = s->spirv;
  for (size_t i = SPV_HEADER_WORDS; i < s->words;) {
    u32 count = w[i] >> 16;
    if (count == 0 || count > s->words - i) break;
    const u32 *ins = w + i;
    i += count;
    const SpvRead *need = spv_read_of(ins, count);
    if (!need || count < need->min_words) continue;
    switch (ins[0] & 0xFFFF) {
      case SPV_OP_DECORATE:
        if (IdInfo *d = at(ins[1])) {
          if (ins[2] == SPV_DEC_LOCATION) d->location = (i32)(ins[3] & 0x7FFFFFFF);
          if (ins[2] == SPV_DEC_COMPONENT) d->packed = 1;
        }
        break;
      case SPV_OP_TYPE_INT:
        if (IdInfo *d = at(ins[1])) d->type = ins[3] ? 1 : 2, d->comps = 1;
        break;
      case SPV_OP_TYPE_FLOAT:
        if (IdInfo *d = at(ins[1])) d->type = 0, d->comps = 1;
        break;
      case SPV_OP_TYPE_VECTOR: {
        IdInfo *d = at(ins[1]), *c = at(ins[2]);
        if (d && c && c->comps) d->type = c->type, d->comps = (u8)(ins[3] == 0 || ins[3] > 4 ? 4 : ins[3]);
        break;
      }
      case SPV_OP_TYPE_ARRAY: {
        IdInfo *d = at(ins[1]), *e = at(ins[2]);
        if (d && e && e->comps) d->type = e->type, d->comps = e->comps;
        break;
      }
      case SPV_OP_TYPE_POINTER:
        if (IdInfo *d = at(ins[1])) d->pointee = ins[3];
        break;
      case SPV_OP_VARIABLE: {
        IdInfo *v = at(ins[2]), *ptr = at(ins[1]);
        u32 sc = ins[3];
        if (!v || (sc != SPV_SC_INPUT && sc != SPV_SC_OUTPUT) || v->location < 0 || v->location >= 32) break;
        IdInfo *ty = ptr ? at(ptr->pointee) : nullptr;
        GfxShaderIo io{};
        io.type = ty && ty->comps ? ty->type : 0;
        io.comps = ty && ty->comps ? ty->comps : 4;
        io.packed = v->packed;
        u32 bit = 1u << v->location;
        if (sc == SPV_SC_INPUT) s->in_mask |= bit, s->in[v->location] = io;
        else s->out_mask |= bit, s->out[v->location] = io;
        break;
      }
    }
  }
}

// One past the largest id that the instructions read name, so the tables are no larger than
// the module needs whatever bound its header claims.
u32 ids_named(const GfxShader *s) {
  u32 top = 0;
  const u32 *w = s->spirv;
  for (size_t i = SPV_HEADER_WORDS; i < s->words;) {
    u32 count = w[i] >> 16;
    if (count == 0 || count > s->words - i) break;
    const SpvRead *need = spv_read_of(w + i, count);
    if (need && count >= need->min_words)
      for (u32 k = 1; k < need->min_words; ++k)
        if ((need->id_words >> k & 1) && w[i + k] >= top) top = w[i + k] == 0xFFFFFFFFu ? w[i + k] : w[i + k] + 1;
    i += count;
  }
  return top;
}

}  // namespace

void shader_scan_io(GfxShader *s) {
  if (!s->spirv || s->words <= SPV_HEADER_WORDS) return;
  u32 bound = s->spirv[3];
  u32 cap = bound < SHADER_ID_CAP ? bound : SHADER_ID_CAP;
  u32 named = ids_named(s);
  if (named < cap) cap = named;
  if (cap == 0) return;
  IdInfo *ids = static_cast<IdInfo *>(malloc(sizeof(IdInfo) * cap));
  if (!ids) rt_fatal("gfx_shader: out of memory");
  for (u32 i = 0; i < cap; ++i) ids[i] = IdInfo{0, -1, 0, 0, 0};
  scan(s, ids, cap);
  free(ids);
}
