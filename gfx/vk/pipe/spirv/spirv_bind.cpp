// Binding numbers, descriptor sets and the dual-source colour output.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// A copy of the module in which the 4-word-or-longer decorations `dec` get their number changed.
u32 *redecorate(const u32 *words, size_t n, u32 dec, bool add, u32 v) {
  // At least one word is requested, so that an empty module still gives a non-null result and null
  // means only that memory ran out.
  u32 *out = (u32 *)malloc((n ? n : 1) * sizeof(u32));
  if (!out) return nullptr;
  if (n) memcpy(out, words, n * sizeof(u32));
  SpvWalk k(out, n);
  SpvInst i;
  while (k.next(i)) {
    if (i.op != SPV_OP_DECORATE || i.wc < 4 || i.w[2] != dec) continue;
    u32 *w = out + i.at;
    // With `add` and v = 32, binding 3 becomes 35 and binding 0 stays; without `add` the number
    // becomes v itself.
    if (!add)
      w[3] = v;
    else if (w[3] != 0)  // binding 0, the support bank, is shared by every stage
      w[3] += v;
  }
  return out;
}

std::atomic<bool> no_output1_logged{false};

}  // namespace

u32 *spirv_rebind(const u32 *words, size_t n, u32 off) { return redecorate(words, n, SPV_DEC_BINDING, true, off); }

u32 *spirv_set(const u32 *words, size_t n, u32 set) { return redecorate(words, n, SPV_DEC_DESCRIPTOR_SET, false, set); }

// Two walks are needed because decorations come before the variables they name: the first collects
// the Output variables, the second finds the Location 1 decoration of one of them.
u32 *spirv_dual_source(const u32 *words, size_t n, size_t *out_n) {
  u32 outputs[64];
  u32 count = 0;
  if (!spv_well_formed(words, n)) return nullptr;
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i))
    if (i.op == SPV_OP_VARIABLE && i.wc >= 4 && i.w[3] == SPV_SC_OUTPUT && count < 64) outputs[count++] = i.w[2];
  size_t dec_at = 0;
  if (!k.bad && n >= 5) {
    SpvWalk d(words, n);
    while (!dec_at && d.next(i)) {
      if (i.op != SPV_OP_DECORATE || i.wc != 4 || i.w[2] != SPV_DEC_LOCATION || i.w[3] != 1) continue;
      for (u32 j = 0; j < count; ++j)
        if (outputs[j] == i.w[1]) dec_at = i.at;
    }
  }
  if (!dec_at) {
    if (!no_output1_logged.exchange(true))
      rt_log("vk_pipeline: SRC1 blend factors but the fragment shader writes no colour output 1");
    return nullptr;
  }
  SpvOut o(n + 4);
  o.put(words, dec_at + 4);
  // The copy so far ends with the Location decoration, whose last word goes from 1 to 0. The Index
  // decoration follows directly, which keeps it among the annotations. After a failed allocation
  // the buffer may be too short to write to.
  if (!o.failed) o.p[dec_at + 3] = 0;
  const u32 index[4] = {spv_word0(4, SPV_OP_DECORATE), words[dec_at + 1], SPV_DEC_INDEX, 1};
  o.put(index, 4);
  o.put(words + dec_at + 4, n - dec_at - 4);
  return o.take(out_n);
}
