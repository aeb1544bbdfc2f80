// Storage-buffer descriptors: the address a shader's storage resource names, from the support
// bank's descriptor table or from a uniform buffer, bound as a guest range.
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/mem/mode/vk_mode.h"

int ssbo_slot(const GfxShaderRes *r, int st, int *ubo) {
  *ubo = 0;
  const u32 off = (u32)r->handle * 4;
  const int base = c0_ssbo_base(st);
  if (base >= 0 && off >= (u32)base && off < (u32)base + 256 && (off - (u32)base) % 16 == 0)
    return (int)(off - (u32)base) / 16;
  if (st == 5 && r->handle % 4 == 0 && r->handle >= 132 && r->handle <= 195) {
    *ubo = 1;
    return (int)(off - C0_CS_UBO) / 16;
  }
  return -1;
}

VkDescriptorBufferInfo ssbo_info(VkExec *ex, int st, const GfxShaderRes *r, int written) {
  const DrawLim &L = lim();
  u64 addr = 0, size = 0;
  int use = VK_MUSE_SSBO;
  if (st < 0 || st >= 8) return zero_info(L.sbo_max);
  // Bank 0 is the support bank itself: its storage table is read below, as for no bank.
  if (r->cbuf_slot > 0) {
    if (r->cbuf_slot < 3 || r->cbuf_slot > 20) {
      warn_once(W_SSBO_SLOT, "a storage buffer whose address is at c%d+%#x (stage %d) is not replayed: a zero buffer is bound",
                r->cbuf_slot, 4u * r->handle, st);
      return zero_info(L.sbo_max);
    }
    addr = ubo_ptr(ex, st, r);
    // The address is read from uniform data, which a later submission may change unseen.
    ru_note_bad(RU_BAD_UREAD_ADDR);
  } else {
    int ubo = 0;
    const int i = ssbo_slot(r, st, &ubo);
    if (i < 0) {
      warn_once(W_SSBO_SLOT, "a storage buffer whose address is at c%d+%#x (stage %d) is not replayed: a zero buffer is bound",
                0, 4u * r->handle, st);
      return zero_info(L.sbo_max);
    }
    const p_bind_buf &b = ubo ? ex->ubo[5][i] : ex->ssbo[st][i];
    addr = b.addr, size = b.size;
    if (ubo) use = VK_MUSE_UBO;
    ru_note_slot(ubo ? 2 : 1, st, i);
  }
  const u64 align = vk_caps.sbuf_align;
  const u64 v = align ? addr % align : 0;
  // A written range grows by what the aligned-down start adds, so the write-back covers it all.
  const u64 want = written && size ? (size > ~0ull - v ? ~0ull : size + v) : 0;
  VkDescriptorBufferInfo out{};
  if (bind_range(ex, addr - v, want, L.sbo_align, L.sbo_max, use, written, &out)) {
    if (written && out.buffer) note_written(ex, addr - v, out.range);
    return out;
  }
  if (addr) warn_once(W_SSBO_ALIGN, "storage buffer %#llx is not backed or not aligned: a zero buffer is bound",
                      (unsigned long long)addr);
  return zero_info(L.sbo_max);
}
