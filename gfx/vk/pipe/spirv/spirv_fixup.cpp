// Interlock declarations that nothing uses, and a cull-distance member that would take the
// vertex stage past the device's combined clip and cull distance limit.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// Copies a module without two kinds of declaration: interlock capabilities and their extension
// when nothing uses them, and a cull-distance member whose array takes the clip and cull total
// over the limit. A first walk fills a table indexed by id, so that a variable can be followed to
// its struct and an index to its constant, and records whether either feature is used. One pass is
// enough for this because SPIR-V defines these ids before their use. A second walk runs only when
// there is something to drop, and copies the rest.
bool interlock_cap(u32 c) { return c == 5363 || c == 5372 || c == 5378; }

// What an id is, as far as the fix-up needs to know.
enum : u8 { DEF_NONE, DEF_CONST, DEF_ARRAY, DEF_POINTER, DEF_VARIABLE, DEF_STRUCT };
struct Def {
  u8 kind;
  u32 a;  // constant value, array element, pointee
  u32 b;  // array length (0 when its constant is unknown)
};

const char kInterlockExt[] = "SPV_EXT_fragment_shader_interlock";

// The comparison includes the terminating zero, so a longer name with the same start does not
// match. The string takes 34 bytes, hence 9 words: an instruction of fewer than 10 words is
// refused before memcmp could read past it.
bool is_interlock_ext(const SpvInst &i) {
  size_t bytes = (size_t)(i.wc - 1) * 4;
  const size_t len = sizeof(kInterlockExt);  // with its terminating zero
  return bytes >= len && memcmp(i.w + 1, kInterlockExt, len) == 0;
}

}  // namespace

u32 *spirv_fixup_with(const u32 *words, size_t n, u32 max_clip_cull, size_t *out_n) {
  if (!spv_well_formed(words, n)) return nullptr;
  u32 ids = spv_bound(words) < SPV_ID_CAP ? spv_bound(words) : SPV_ID_CAP;
  // Zeroed pages are only touched where ids are used.
  Def *def = (Def *)calloc(ids ? ids : 1, sizeof(Def));
  if (!def) return nullptr;
  SpvTable<Def> def_owner{def};
  bool il_declared = false, il_used = false;
  bool have_clip = false, have_cull = false, cull_used = false;
  u32 clip_struct = 0, clip_member = 0, cull_struct = 0, cull_member = 0;
  size_t struct_at = 0;
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i)) {
    switch (i.op) {
      case SPV_OP_CAPABILITY:
        if (i.wc >= 2 && interlock_cap(i.w[1])) il_declared = true;
        break;
      case SPV_OP_BEGIN_INTERLOCK:
      case SPV_OP_END_INTERLOCK:
        il_used = true;
        break;
      case SPV_OP_EXECUTION_MODE:
        // A mode in this range counts as use, so the declarations stay even when no begin or end
        // instruction is found.
        if (i.wc >= 3 && i.w[2] >= 5366 && i.w[2] <= 5371) il_used = true;
        break;
      case SPV_OP_MEMBER_DECORATE:
        if (i.wc >= 5 && i.w[3] == SPV_DEC_BUILTIN) {
          if (i.w[4] == SPV_BUILTIN_CLIP_DISTANCE && !have_clip) {
            have_clip = true;
            clip_struct = i.w[1];
            clip_member = i.w[2];
          } else if (i.w[4] == SPV_BUILTIN_CULL_DISTANCE && !have_cull) {
            have_cull = true;
            cull_struct = i.w[1];
            cull_member = i.w[2];
          }
        }
        break;
      case SPV_OP_CONSTANT:
        if (i.wc == 4 && i.w[2] < ids) def[i.w[2]] = {DEF_CONST, i.w[3], 0};
        break;
      case SPV_OP_TYPE_ARRAY:
        if (i.wc >= 4 && i.w[1] < ids) {
          u32 len = i.w[3] < ids && def[i.w[3]].kind == DEF_CONST ? def[i.w[3]].a : 0;
          def[i.w[1]] = {DEF_ARRAY, i.w[2], len};
        }
        break;
      case SPV_OP_TYPE_STRUCT:
        if (i.wc >= 2 && i.w[1] < ids) def[i.w[1]] = {DEF_STRUCT, 0, 0};
        if (have_cull && i.wc >= 2 && i.w[1] == cull_struct && !struct_at) struct_at = i.at;
        break;
      case SPV_OP_TYPE_POINTER:
        if (i.wc >= 4 && i.w[1] < ids) def[i.w[1]] = {DEF_POINTER, i.w[3], 0};
        break;
      case SPV_OP_VARIABLE:
        if (i.wc >= 4 && i.w[2] < ids && i.w[1] < ids && def[i.w[1]].kind == DEF_POINTER)
          def[i.w[2]] = {DEF_VARIABLE, def[i.w[1]].a, 0};
        break;
      case SPV_OP_ACCESS_CHAIN:
      case SPV_OP_IN_BOUNDS_ACCESS_CHAIN: {
        if (!have_cull || i.wc < 5 || i.w[3] >= ids || def[i.w[3]].kind != DEF_VARIABLE) break;
        // The variable's `a` is its pointee. For a plain block the first index, w[4], picks the
        // member; for an array of blocks w[4] picks the element and w[5] the member. An access to
        // member 3 of element 0 thus has the id of a constant 3 in w[5].
        u32 p = def[i.w[3]].a;
        u32 index = 0;
        if (p == cull_struct)
          index = i.w[4];
        else if (p < ids && def[p].kind == DEF_ARRAY && def[p].a == cull_struct && i.wc >= 6)
          index = i.w[5];
        else
          break;
        if (index < ids && def[index].kind == DEF_CONST && def[index].a == cull_member) cull_used = true;
        break;
      }
      default:
        break;
    }
  }
  bool strip_il = il_declared && !il_used;
  bool drop_cull = false;
  if (have_cull && !cull_used && have_clip && clip_struct == cull_struct && struct_at) {
    const u32 *st = words + struct_at;
    u32 members = (st[0] >> 16) - 2;
    // The member must be the last one: dropping one from the middle would shift the indices of
    // those after it, which access chains and decorations use.
    if (members >= 1 && members <= 8 && cull_member == members - 1 && clip_member < members) {
      u32 ct = st[2 + clip_member], kt = st[2 + cull_member];
      if (ct < ids && kt < ids && def[ct].kind == DEF_ARRAY && def[kt].kind == DEF_ARRAY) {
        u64 clip = def[ct].b, cull = def[kt].b;
        // With a limit of 8, clip 8 and cull 1, the total of 9 is too large but clip alone fits,
        // so the cull member goes. With clip 9, dropping it would not be enough, so it stays.
        drop_cull = clip + cull > max_clip_cull && clip <= max_clip_cull;
      }
    }
  }
  if (!strip_il && !drop_cull) return nullptr;
  SpvOut o(n);
  o.put(words, 5);
  SpvWalk c(words, n);
  while (c.next(i)) {
    if (strip_il && i.op == SPV_OP_CAPABILITY && i.wc >= 2 && interlock_cap(i.w[1])) continue;
    if (strip_il && i.op == SPV_OP_EXTENSION && is_interlock_ext(i)) continue;
    if (drop_cull && (i.op == SPV_OP_MEMBER_NAME || i.op == SPV_OP_MEMBER_DECORATE) && i.wc >= 3 &&
        i.w[1] == cull_struct && i.w[2] == cull_member)
      continue;
    if (drop_cull && i.at == struct_at) {
      // A struct of 4 members is 6 words long; it is written as 5, without the last operand.
      o.put(spv_word0(i.wc - 1, i.op));
      o.put(i.w + 1, i.wc - 2);
      continue;
    }
    o.put(i.w, i.wc);
  }
  o.put(words + c.at, n - c.at);  // whatever follows a stop is kept as it was
  return o.take(out_n);
}

u32 *spirv_fixup(const u32 *words, size_t n, size_t *out_n) {
  VkCtx *ctx = vk_ctx();
  u32 limit = ctx ? ctx->props.limits.maxCombinedClipAndCullDistances : 8;
  return spirv_fixup_with(words, n, limit, out_n);
}
