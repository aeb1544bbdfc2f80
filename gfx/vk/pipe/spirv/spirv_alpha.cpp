// The console's fixed-function alpha test, done in the fragment shader.
#include <atomic>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// The comparison of alpha with the reference for functions 1 to 6.
const u32 kCmpOp[7] = {0, 184, 180, 188, 186, 182, 190};

struct Pair {
  u32 id, b;
};

// Ids and positions left at 0 mean not found, since SPIR-V ids start at 1 and instructions at word
// 5. The tables have fixed sizes: declarations beyond them are dropped, so an output past the 64th
// is not seen by colour0.
struct Scan {
  u32 model = ~0u, entry_fn = 0;
  bool have_entry = false;
  const u32 *entry = nullptr;  // the first EntryPoint
  u32 entry_wc = 0;
  u32 f32 = 0, bool_t = 0;
  Pair vec[64];  // id, component type (only 4-component vectors)
  u32 nvec = 0;
  Pair ptr[64];  // Output pointer id, pointee
  u32 nptr = 0;
  Pair var[64];  // Output variable id, pointer type
  u32 nvar = 0;
  u32 loc0[16];
  u32 nloc0 = 0;
  size_t first_func = 0, entry_func = 0, entry_end = 0;
  std::vector<size_t> returns;
};

// One pass is enough because SPIR-V fixes the section order: entry points come before decorations,
// types and functions, so entry_fn is known by the time an OpFunction is compared with it.
void scan(const u32 *words, size_t n, Scan &s) {
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i)) {
    switch (i.op) {
      case SPV_OP_ENTRY_POINT:
        if (!s.have_entry && i.wc >= 3) {
          s.have_entry = true;
          s.model = i.w[1];
          s.entry_fn = i.w[2];
          s.entry = i.w;
          s.entry_wc = i.wc;
        }
        break;
      case SPV_OP_TYPE_FLOAT:
        if (i.wc >= 3 && i.w[2] == 32 && !s.f32) s.f32 = i.w[1];
        break;
      case SPV_OP_TYPE_BOOL:
        if (i.wc >= 2 && !s.bool_t) s.bool_t = i.w[1];
        break;
      case SPV_OP_TYPE_VECTOR:
        if (i.wc >= 4 && i.w[3] == 4 && s.nvec < 64) s.vec[s.nvec++] = {i.w[1], i.w[2]};
        break;
      case SPV_OP_TYPE_POINTER:
        if (i.wc >= 4 && i.w[2] == SPV_SC_OUTPUT && s.nptr < 64) s.ptr[s.nptr++] = {i.w[1], i.w[3]};
        break;
      case SPV_OP_VARIABLE:
        if (i.wc >= 4 && i.w[3] == SPV_SC_OUTPUT && s.nvar < 64) s.var[s.nvar++] = {i.w[2], i.w[1]};
        break;
      case SPV_OP_DECORATE:
        if (i.wc == 4 && i.w[2] == SPV_DEC_LOCATION && i.w[3] == 0 && s.nloc0 < 16) s.loc0[s.nloc0++] = i.w[1];
        break;
      case SPV_OP_FUNCTION:
        if (!s.first_func) s.first_func = i.at;
        if (i.wc >= 5 && s.have_entry && i.w[2] == s.entry_fn && !s.entry_func) s.entry_func = i.at;
        break;
      case SPV_OP_FUNCTION_END:
        if (s.entry_func && !s.entry_end) s.entry_end = i.at;
        break;
      case SPV_OP_RETURN:
        // Only returns between the entry function's start and end count; a return in a helper goes
        // back to its caller, where the colour may not be final yet.
        if (s.entry_func && !s.entry_end) s.returns.push_back(i.at);
        break;
      default:
        break;
    }
  }
}

// The colour-0 output: its variable and its vector type, or false.
bool colour0(const Scan &s, u32 &var, u32 &vec) {
  for (u32 v = 0; v < s.nvar; ++v) {
    bool at0 = false;
    for (u32 j = 0; j < s.nloc0; ++j) at0 |= s.loc0[j] == s.var[v].id;
    if (!at0) continue;
    for (u32 p = 0; p < s.nptr; ++p) {
      if (s.ptr[p].id != s.var[v].b) continue;
      for (u32 t = 0; t < s.nvec; ++t)
        if (s.vec[t].id == s.ptr[p].b && s.vec[t].b == s.f32) {
          var = s.var[v].id;
          vec = s.vec[t].id;
          return true;
        }
    }
  }
  return false;
}

// 1 when `id` is in the entry point's interface (the words after its name).
bool in_interface(const Scan &s, u32 id) {
  // Words 1 and 2 are the model and the function, so the name starts at word 3. "main" fills word
  // 3 and leaves its zero byte in word 4: j stops at 4 and the ids start at 5.
  u32 j = 3;
  while (j < s.entry_wc && (s.entry[j] >> 24) != 0) ++j;  // the name ends in a word with a zero last byte
  for (++j; j < s.entry_wc; ++j)
    if (s.entry[j] == id) return true;
  return false;
}

std::atomic<bool> no_colour0_logged{false};

}  // namespace

u32 *spirv_alpha_test(const u32 *words, size_t n, u32 func, float ref, size_t *out_n) {
  if (func >= 7 || n <= 4 || !spv_well_formed(words, n)) return nullptr;
  Scan s;
  scan(words, n, s);
  u32 var = 0, vec = 0;
  // Discarding exists only in fragment shaders.
  // The colour output is read, so it must be in the entry point's interface.
  if (!s.f32 || s.model != SPV_MODEL_FRAGMENT || !colour0(s, var, vec) || !in_interface(s, var) || !s.first_func || !s.entry_func ||
      !s.entry_end || s.returns.empty() || spv_bound(words) >= SPV_ID_CAP) {
    if (!no_colour0_logged.exchange(true))
      rt_log("vk_pipeline: alpha test on a fragment shader without a float vec4 colour output 0");
    return nullptr;
  }
  // Each return needs ids for the loaded colour, its alpha and the two labels; functions 1 to 6
  // add one for the comparison result.
  u64 per_return = func == 0 ? 4 : 5;
  // The bound must cover exactly the ids taken from `next` below. With bound 100, a bool type
  // present, func 4 and one return it is 100 + 0 + 1 + 0 + 5 = 106. The sum is 64-bit so that it
  // cannot wrap before the check against the cap.
  u64 bound = (u64)spv_bound(words) + (s.bool_t ? 0 : 1) + 1 + (func == 0 ? 1 : 0) + per_return * s.returns.size();
  if (bound > SPV_ID_CAP) return nullptr;
  u32 next = spv_bound(words);
  // The 9 extra words are the bool type (2), the reference (4) and the false constant (3); the 26
  // per return are load and extract (9), comparison (5) and branch (12).
  SpvOut o(n + 9 + s.returns.size() * 26);
  o.put(words, 3);
  o.put((u32)bound);
  o.put(words[4]);
  // New types and constants must go before the first function, and after the float type they refer
  // to.
  o.put(words + 5, s.first_func - 5);
  u32 bool_t = s.bool_t;
  if (!bool_t) {
    bool_t = next++;
    o.put(spv_word0(2, SPV_OP_TYPE_BOOL));
    o.put(bool_t);
  }
  u32 ref_id = next++, ref_bits;
  memcpy(&ref_bits, &ref, 4);
  const u32 refc[4] = {spv_word0(4, SPV_OP_CONSTANT), s.f32, ref_id, ref_bits};
  o.put(refc, 4);
  u32 false_id = 0;
  if (func == 0) {
    false_id = next++;
    const u32 f[3] = {spv_word0(3, SPV_OP_CONSTANT_FALSE), bool_t, false_id};
    o.put(f, 3);
  }
  // Word 1 is the version; 0x10600 is SPIR-V 1.6, which has OpTerminateInvocation in core and
  // deprecates OpKill.
  u32 discard = words[1] >= 0x10600 ? SPV_OP_TERMINATE_INVOCATION : SPV_OP_KILL;
  size_t from = s.first_func;
  for (size_t r : s.returns) {
    o.put(words + from, r - from);
    u32 colour = next++, alpha = next++, pass = next++, fail = next++;
    const u32 load[9] = {spv_word0(4, SPV_OP_LOAD), vec, colour, var, spv_word0(5, SPV_OP_COMPOSITE_EXTRACT), s.f32, alpha, colour, 3};
    o.put(load, 9);
    u32 cond = false_id;
    if (func != 0) {
      cond = next++;
      const u32 cmp[5] = {spv_word0(5, kCmpOp[func]), bool_t, cond, alpha, ref_id};
      o.put(cmp, 5);
    }
    // The branch ends the current block, so the `pass` label must come last: the OpReturn at r is
    // copied after it and ends that block. `pass` is also the merge block that structured control
    // flow requires.
    const u32 branch[12] = {spv_word0(3, SPV_OP_SELECTION_MERGE), pass, 0,
                            spv_word0(4, SPV_OP_BRANCH_CONDITIONAL), cond, pass, fail,
                            spv_word0(2, SPV_OP_LABEL), fail,
                            spv_word0(1, discard),
                            spv_word0(2, SPV_OP_LABEL), pass};
    o.put(branch, 12);
    from = r;
  }
  o.put(words + from, n - from);
  return o.take(out_n);
}
