// The buffer side of reusing a recorded draw: whether its uniform bindings can still be served
// from the uniform snapshot, and its changing buffer descriptors made again from the bound state.
#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"

namespace {

const p_bind_buf *binding(VkExec *ex, int st, int slot) {
  if (st < 0 || st >= 8 || slot < 0 || slot >= 18) return nullptr;
  return &ex->ubo[st][slot];
}

// The snapshot that serves uniform binding slot of stage table st as a uniform buffer.
int ubo_snap(VkExec *ex, int st, int slot, VkDescriptorBufferInfo *out) {
  const p_bind_buf *b = binding(ex, st, slot);
  if (!b || !b->size) return 0;
  const DrawLim &lm = lim();
  const u64 want = b->size < lm.ubo_max ? b->size : lm.ubo_max;
  return buf_usnap_find(b->addr, want, lm.ubo_align, out);
}

}  // namespace

int ru_ubo_ok(VkExec *ex, int st, int slot) {
  VkDescriptorBufferInfo o{};
  return ubo_snap(ex, st, slot, &o);
}

int ru_cbw_ok(VkExec *ex, int st, int slot) {
  const p_bind_buf *b = binding(ex, st, slot);
  if (!b) return 0;
  if (!b->addr) return 1;
  const DrawLim &lm = lim();
  const u64 m = b->size < lm.sbo_max ? b->size : lm.sbo_max;
  if (!b->size || !m) return 0;
  const u64 c = m < CBW_BYTES ? m : CBW_BYTES;
  VkDescriptorBufferInfo o{};
  if (!buf_usnap_find(b->addr, c, 1, &o)) return 0;
  if (m > 65535 && lm.sbo_max > 65535 && lm.sbo_align && o.offset % lm.sbo_align == 0) return 1;
  return buf_usnap_peek(b->addr, c, 1) != nullptr;
}

int ru_buf_again(VkExec *ex, int k, int st, int slot, u32 binst, VkDescriptorBufferInfo *out) {
  switch (k) {
    case RUK_UBO:
      if (!ubo_snap(ex, st, slot, out)) return 0;
      count_use(VK_MCLS_SCRATCH, VK_MUSE_UBO, out->range);
      return 1;
    case RUK_C0:
      c0_binst = binst;
      *out = c0_info(ex, st);
      return 1;
    case RUK_C24:
      *out = c24_info(ex, st);
      return 1;
    default:
      return 0;
  }
}
