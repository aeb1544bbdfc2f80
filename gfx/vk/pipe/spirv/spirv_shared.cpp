// Workgroup memory that fits the device's limit, and the wrap markers the translator left.
#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// Sizes saturate here: a hostile module may multiply its way past any real memory.
constexpr u64 kSizeCap = u64(1) << 40;

u64 sat_add(u64 a, u64 b) { return a + b > kSizeCap ? kSizeCap : a + b; }
u64 sat_mul(u64 a, u64 b) { return b && a > kSizeCap / b ? kSizeCap : a * b; }

enum : u8 {
  T_INT32 = 1,      // a 32-bit integer type
  T_ARRAY = 2,      // an array type (elem holds its element)
  T_OTHER_SC = 4,   // pointed to from a storage class other than Workgroup
  T_NESTED = 8,     // a member or element of another type
  T_CONST = 16,     // a 4-word constant (value in elem)
};

struct Id {
  u64 size;
  u32 elem;
  u8 flags;
};

u32 pow2_not_below(u64 x) {
  u64 p = 1;
  while (p < x && p < 0x80000000u) p <<= 1;
  return (u32)p;
}

u32 clamp32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)v; }

std::atomic<bool> cut_logged{false};

}  // namespace

u32 *spirv_clamp_shared(const u32 *words, size_t n, u32 limit, size_t *out_n, u32 *from, u32 *to) {
  if (from) *from = 0;
  if (to) *to = 0;
  if (n <= 4 || limit == 0 || spv_bound(words) >= SPV_ID_CAP || !spv_well_formed(words, n)) return nullptr;
  u32 ids = spv_bound(words);
  // Zeroed pages are only touched where ids are used.
  Id *t = (Id *)calloc(ids ? ids : 1, sizeof(Id));
  if (!t) return nullptr;
  SpvTable<Id> t_owner{t};
  auto ok = [&](u32 id) { return id < ids; };
  u32 wg[16];
  u32 nwg = 0;
  bool markers = false;
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i) && i.op != SPV_OP_FUNCTION) {
    const u32 *w = i.w;
    switch (i.op) {
      case SPV_OP_TYPE_INT:
        if (i.wc >= 4 && ok(w[1])) {
          t[w[1]].size = w[2] / 8;
          if (w[2] == 32) t[w[1]].flags |= T_INT32;
        }
        break;
      case SPV_OP_TYPE_FLOAT:
        if (i.wc >= 3 && ok(w[1])) t[w[1]].size = w[2] / 8;
        break;
      case SPV_OP_TYPE_BOOL:
        if (i.wc >= 2 && ok(w[1])) t[w[1]].size = 4;
        break;
      case SPV_OP_TYPE_VECTOR:
        if (i.wc >= 4 && ok(w[1]) && ok(w[2])) {
          t[w[1]].size = sat_mul(w[3], t[w[2]].size);
          t[w[2]].flags |= T_NESTED;
        }
        break;
      case SPV_OP_TYPE_ARRAY:
        if (i.wc >= 4 && ok(w[1]) && ok(w[2]) && ok(w[3])) {
          u64 len = t[w[3]].flags & T_CONST ? t[w[3]].elem : 0;
          t[w[1]].size = sat_mul(len, t[w[2]].size);
          t[w[1]].elem = w[2];
          t[w[1]].flags |= T_ARRAY;
          t[w[2]].flags |= T_NESTED;
        }
        break;
      case SPV_OP_TYPE_STRUCT:
        if (i.wc >= 2 && ok(w[1])) {
          u64 sum = 0;
          for (u32 m = 2; m < i.wc; ++m)
            if (ok(w[m])) {
              sum = sat_add(sum, t[w[m]].size);
              t[w[m]].flags |= T_NESTED;
            }
          t[w[1]].size = sum;
        }
        break;
      case SPV_OP_TYPE_POINTER:
        if (i.wc >= 4 && ok(w[1]) && ok(w[3])) {
          t[w[1]].elem = w[3];
          if (w[2] != SPV_SC_WORKGROUP) t[w[3]].flags |= T_OTHER_SC;
        }
        break;
      case SPV_OP_VARIABLE:
        if (i.wc >= 4 && w[3] == SPV_SC_WORKGROUP && ok(w[1]) && nwg < 16) wg[nwg++] = t[w[1]].elem;
        break;
      case SPV_OP_CONSTANT:
        if (i.wc == 4 && ok(w[2])) {
          t[w[2]].flags |= T_CONST;
          t[w[2]].elem = w[3];
          if (w[3] == SPV_WRAP_MARKER && ok(w[1]) && (t[w[1]].flags & T_INT32)) markers = true;
        }
        break;
      default:
        break;
    }
  }
  if (k.bad) return nullptr;
  u64 total = 0;
  u32 cand = 0;
  u64 c = 0;
  for (u32 v = 0; v < nwg; ++v) {
    u32 p = wg[v];
    if (!ok(p)) continue;
    total = sat_add(total, t[p].size);
    const Id &d = t[p];
    if (!(d.flags & T_ARRAY) || (d.flags & (T_OTHER_SC | T_NESTED)) || !ok(d.elem) || !(t[d.elem].flags & T_INT32))
      continue;
    // Shortening a type shared by two variables would cut both.
    bool shared = false;
    for (u32 u = 0; u < nwg; ++u) shared |= u != v && wg[u] == p;
    if (!shared && (!cand || d.size > c)) {
      cand = p;
      c = d.size;
    }
  }
  // Without a new module the sizes are the module's own, so that the caller can tell memory that
  // still exceeds the limit.
  if (from) *from = clamp32(total);
  if (to) *to = clamp32(total);
  u64 e = 0;
  bool cut = false;
  u32 wrap = 0;
  if (total > limit && cand) {
    if (total - c < limit) {
      e = (c + limit - total) / 4;
      if (!markers || e == 0) {
        // Without markers the shader's indices are not wrapped and would run past a shorter array.
        rt_log("vk_pipeline: compute shader declares %u bytes of shared memory, the limit is %u: it has no wrap markers, so it is not cut",
               clamp32(total), limit);
        return nullptr;
      }
      cut = true;
      wrap = (u32)e;
    } else {
      if (!markers) {
        rt_log("vk_pipeline: compute shader declares %u bytes of shared memory, the limit is %u: it cannot be fitted", clamp32(total), limit);
        return nullptr;
      }
      wrap = pow2_not_below(c / 4);
    }
  } else {
    if (!markers) return nullptr;
    wrap = cand ? pow2_not_below(c / 4) : 0x80000000u;
  }
  SpvOut o(n + 4);
  o.put(words, 3);
  o.put(cut ? ids + 1 : ids);
  o.put(words[4]);
  SpvWalk cp(words, n);
  while (cp.next(i)) {
    if (cut && i.op == SPV_OP_TYPE_ARRAY && i.wc >= 4 && i.w[1] == cand) {
      const u32 len[4] = {spv_word0(4, SPV_OP_CONSTANT), i.w[2], ids, (u32)e};
      o.put(len, 4);
      o.put(i.w, 3);
      o.put(ids);
      o.put(i.w + 4, i.wc - 4);
      continue;
    }
    if (i.op == SPV_OP_CONSTANT && i.wc == 4 && i.w[3] == SPV_WRAP_MARKER && ok(i.w[1]) && (t[i.w[1]].flags & T_INT32)) {
      const u32 c4[4] = {i.w[0], i.w[1], i.w[2], wrap};
      o.put(c4, 4);
      continue;
    }
    o.put(i.w, i.wc);
  }
  o.put(words + cp.at, n - cp.at);
  u32 *r = o.take(out_n);
  if (!r) return nullptr;
  u64 after = cut ? total - c + 4 * e : total;
  if (from) *from = clamp32(total);
  if (to) *to = clamp32(after);
  if (cut && !cut_logged.exchange(true))
    rt_log("vk_pipeline: compute shaders declare up to %u bytes of shared memory, the limit is %u: cut to %u", clamp32(total), limit,
           clamp32(after));
  return r;
}

int uses_subgroup_ops(const u32 *words, size_t n) {
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i) && i.op == SPV_OP_CAPABILITY) {
    if (i.wc < 2) continue;
    u32 c = i.w[1];
    if ((c >= 61 && c <= 68) || c == 4423 || c == 4431) return 1;
  }
  return 0;
}
