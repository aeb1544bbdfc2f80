// Retyping float vertex inputs or colour outputs as integers: the variable keeps its component
// count, and every load and store reinterprets the bits between equally wide types.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

enum : u32 {
  OP_FUNCTION = 54,
  OP_FUNCTION_CALL = 57,
  OP_LOAD = 61,
  OP_STORE = 62,
  OP_ACCESS_CHAIN = 65,
  OP_IN_BOUNDS_ACCESS_CHAIN = 66,
  OP_BITCAST = 124,
};

// Per id: what the walk learnt of it.
struct IdInfo {
  u32 location;   // location + 1, 0 when none
  u8 vec_comps;   // a float vector type: its component count
  u8 kind;        // a retyped variable or component pointer: 1 unsigned, 2 signed
  u8 comps;       // a retyped variable: its component count
  u8 is_chain;    // a component pointer into a retyped variable
  u32 ptr_sc, ptr_to;  // a pointer type: storage class + 1 and pointee
};

struct Builder {
  std::vector<u32> out;
  u32 bound;
  void ins(std::initializer_list<u32> w) {
    out.push_back(static_cast<u32>(w.size()) << 16 | *w.begin());
    out.insert(out.end(), w.begin() + 1, w.end());
  }
};

}  // namespace

const char variant_invalid[] = "the rewritten module does not validate";

u32 *spirv_int_io(const u32 *words, size_t n, u32 umask, u32 smask, u32 sc, size_t *out_n, const char **why) {
  *out_n = 0;
  if (why) *why = nullptr;
  if (!words || n <= SPV_HEADER_WORDS || words[0] != SPV_MAGIC) return nullptr;
  u32 bound = words[3];
  if (bound == 0 || bound > SHADER_ID_CAP) return nullptr;
  std::vector<IdInfo> id(bound);
  u32 f32 = 0, int_id[3] = {0, 0, 0};  // [1] unsigned, [2] signed
  u32 vec_of[3][5] = {};               // [kind][comps]: float (0), unsigned, signed vectors
  size_t first_fn = 0;
  // The whole module is walked: every instruction must fit before anything is copied.
  for (size_t at = SPV_HEADER_WORDS; at < n;) {
    const u32 *w = words + at;
    u32 cnt = w[0] >> 16, op = w[0] & 0xFFFF;
    if (cnt == 0 || cnt > n - at) return nullptr;
    if (op == OP_FUNCTION && !first_fn) first_fn = at;
    if (!first_fn) {
      if (op == SPV_OP_TYPE_FLOAT && cnt >= 3 && w[2] == 32 && w[1] < bound) f32 = w[1];
      if (op == SPV_OP_TYPE_INT && cnt >= 4 && w[2] == 32 && w[1] < bound) int_id[w[3] ? 2 : 1] = w[1];
      if (op == SPV_OP_DECORATE && cnt >= 4 && w[2] == SPV_DEC_LOCATION && w[1] < bound)
        id[w[1]].location = w[3] + 1;
      if (op == SPV_OP_TYPE_POINTER && cnt >= 4 && w[1] < bound) {
        id[w[1]].ptr_sc = w[2] + 1;
        id[w[1]].ptr_to = w[3];
      }
    }
    at += cnt;
  }
  if (!first_fn || !f32) return nullptr;
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    const u32 *w = words + at;
    if ((w[0] & 0xFFFF) != SPV_OP_TYPE_VECTOR || (w[0] >> 16) < 4 || w[1] >= bound) continue;
    if (w[3] < 2 || w[3] > 4) continue;
    int k = w[2] == f32 ? 0 : w[2] == int_id[1] && w[2] ? 1 : w[2] == int_id[2] && w[2] ? 2 : -1;
    if (k < 0) continue;
    if (!vec_of[k][w[3]]) vec_of[k][w[3]] = w[1];
    if (k == 0) id[w[1]].vec_comps = static_cast<u8>(w[3]);
  }
  vec_of[0][1] = f32;

  // The variables to retype: no initialiser, class sc, a wanted location below 32, and a float
  // scalar or vector pointee (arrays and blocks stay as they are).
  std::vector<size_t> left_out;
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    const u32 *w = words + at;
    if ((w[0] & 0xFFFF) != SPV_OP_VARIABLE || (w[0] >> 16) != 4 || w[3] != sc) continue;
    if (w[1] >= bound || w[2] >= bound) continue;
    u32 loc = id[w[2]].location;
    if (!loc || loc > 32) continue;
    u32 bit = 1u << (loc - 1);
    if (!((umask | smask) & bit)) continue;
    const IdInfo &ptr = id[w[1]];
    if (ptr.ptr_sc != sc + 1 || ptr.ptr_to >= bound) continue;
    u32 comps = ptr.ptr_to == f32 ? 1 : id[ptr.ptr_to].vec_comps;
    if (!comps) continue;
    id[w[2]].kind = (umask & bit) ? 1 : 2;
    id[w[2]].comps = static_cast<u8>(comps);
    left_out.push_back(at);
  }
  if (left_out.empty()) return nullptr;

  Builder b;
  b.bound = bound;
  // Types that are missing get new ids; pointers of class sc are made for each width used.
  bool used[3][5] = {};
  for (size_t at : left_out) {
    const IdInfo &v = id[words[at + 2]];
    used[v.kind][v.comps] = true;
    used[v.kind][1] = true;  // component pointers
  }
  std::vector<u32> added;
  auto add = [&](std::initializer_list<u32> w) {
    added.push_back(static_cast<u32>(w.size()) << 16 | *w.begin());
    added.insert(added.end(), w.begin() + 1, w.end());
  };
  for (int k = 1; k <= 2; ++k) {
    bool any = false;
    for (int c = 1; c <= 4; ++c) any = any || used[k][c];
    if (!any) continue;
    if (!int_id[k]) {
      int_id[k] = b.bound++;
      add({SPV_OP_TYPE_INT, int_id[k], 32, k == 2 ? 1u : 0u});
    }
    vec_of[k][1] = int_id[k];
  }
  for (int k = 1; k <= 2; ++k)
    for (int c = 2; c <= 4; ++c)
      if (used[k][c] && !vec_of[k][c]) {
        vec_of[k][c] = b.bound++;
        add({SPV_OP_TYPE_VECTOR, vec_of[k][c], int_id[k], static_cast<u32>(c)});
      }
  u32 ptr_of[3][5] = {};
  for (int k = 1; k <= 2; ++k)
    for (int c = 1; c <= 4; ++c)
      if (used[k][c]) {
        for (u32 i = 1; i < bound && !ptr_of[k][c]; ++i)
          if (id[i].ptr_sc == sc + 1 && id[i].ptr_to == vec_of[k][c]) ptr_of[k][c] = i;
        if (ptr_of[k][c]) continue;
        ptr_of[k][c] = b.bound++;
        add({SPV_OP_TYPE_POINTER, ptr_of[k][c], sc, vec_of[k][c]});
      }
  for (size_t at : left_out) {
    const IdInfo &v = id[words[at + 2]];
    add({SPV_OP_VARIABLE, ptr_of[v.kind][v.comps], words[at + 2], sc});
  }

  b.out.reserve(n + added.size() + 64);
  b.out.insert(b.out.end(), words, words + SPV_HEADER_WORDS);
  size_t next_left = 0;
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    if (next_left < left_out.size() && left_out[next_left] == at) {
      ++next_left;
      continue;
    }
    b.out.insert(b.out.end(), words + at, words + at + (words[at] >> 16));
  }
  b.out.insert(b.out.end(), added.begin(), added.end());

  for (size_t at = first_fn; at < n;) {
    const u32 *w = words + at;
    u32 cnt = w[0] >> 16, op = w[0] & 0xFFFF;
    at += cnt;
    // A callee's parameter would still point to the float type.
    if (op == OP_FUNCTION_CALL)
      for (u32 a = 4; a < cnt; ++a)
        if (w[a] < bound && id[w[a]].kind) return nullptr;
    if ((op == OP_ACCESS_CHAIN || op == OP_IN_BOUNDS_ACCESS_CHAIN) && cnt >= 4 && w[3] < bound &&
        w[2] < bound && id[w[3]].kind && !id[w[3]].is_chain) {
      IdInfo &r = id[w[2]];
      r.kind = id[w[3]].kind;
      r.comps = 1;
      r.is_chain = 1;
      b.out.push_back(w[0]);
      b.out.push_back(ptr_of[r.kind][1]);
      b.out.insert(b.out.end(), w + 2, w + cnt);
      continue;
    }
    if (op == OP_LOAD && cnt >= 4 && w[3] < bound && id[w[3]].kind) {
      const IdInfo &p = id[w[3]];
      u32 tmp = b.bound++;
      b.out.push_back(w[0]);
      b.out.push_back(vec_of[p.kind][p.comps]);
      b.out.push_back(tmp);
      b.out.insert(b.out.end(), w + 3, w + cnt);
      b.ins({OP_BITCAST, w[1], w[2], tmp});
      continue;
    }
    if (op == OP_STORE && cnt >= 3 && w[1] < bound && id[w[1]].kind) {
      const IdInfo &p = id[w[1]];
      u32 tmp = b.bound++;
      b.ins({OP_BITCAST, vec_of[p.kind][p.comps], tmp, w[2]});
      b.out.push_back(w[0]);
      b.out.push_back(w[1]);
      b.out.push_back(tmp);
      b.out.insert(b.out.end(), w + 3, w + cnt);
      continue;
    }
    b.out.insert(b.out.end(), w, w + cnt);
  }
  b.out[3] = b.bound;
  // Uses the rewrite does not follow (a copy of the variable, a whole-memory copy) would leave
  // the module inconsistent: such a module is never handed on.
  if (!shader_validate_module(b.out.data(), b.out.size(), nullptr, 0)) {
    if (why) *why = variant_invalid;
    return nullptr;
  }
  u32 *res = static_cast<u32 *>(malloc(b.out.size() * 4));
  if (!res) rt_fatal("gfx_shader: out of memory (int inputs)");
  memcpy(res, b.out.data(), b.out.size() * 4);
  *out_n = b.out.size();
  return res;
}
