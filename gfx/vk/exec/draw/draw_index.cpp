// Index lists the replay makes itself: quads and line loops as lists, byte indices widened.
#include "gfx/vk/exec/draw/draw_int.h"

#include <cstring>

#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/rec/vk_rec.h"

// Generates index lists on the processor and places them in scratch memory, which index_scratch
// binds as the index buffer before the caller fills it. The fill functions check no sizes: the
// caller provides six entries per quad, or count + 1 for a loop.
void quad_indices(u32 first, u64 nquads, u32 *out) {
  for (u64 q = 0; q < nquads; q++) {
    u32 v = first + (u32)(4 * q);
    u32 *o = out + 6 * q;
    o[0] = v, o[1] = v + 1, o[2] = v + 2, o[3] = v, o[4] = v + 2, o[5] = v + 3;
  }
}

void loop_indices(u32 first, u64 count, u32 *out) {
  for (u64 i = 0; i < count; i++) out[i] = first + (u32)i;
  out[count] = first;
}

// A widened 0xFF would be the ordinary index 255 and no longer cut a strip, hence the change to
// 0xFFFF, the 16-bit restart value.
void widen_bytes(const u8 *in, u64 n, int restart, u16 *out) {
  for (u64 i = 0; i < n; i++) out[i] = restart && in[i] == 0xFF ? 0xFFFF : in[i];
}

void *index_scratch(VkExec *ex, u64 n, VkIndexType type) {
  if (n > DRAW_INDEX_LIST_MAX) {
    draw_warn(W_INDEX, "an index list of %llu bytes is too large: draw skipped", (unsigned long long)n);
    return nullptr;
  }
  VkBuffer buf = VK_NULL_HANDLE;
  u64 off = 0;
  void *p = draw_scratch(ex, n, &buf, &off);
  ru_note_bad(RU_BAD_SCRATCH_INDEX);
  rc_vkCmdBindIndexBuffer(ex->cb, buf, off, type);
  ex->recorded++;
  return p;
}

// An oversized list was already warned about and is left unbound here.
void bind_index(VkExec *ex, const void *data, u64 bytes, VkIndexType type) {
  void *p = index_scratch(ex, bytes, type);
  if (p) memcpy(p, data, bytes);
}
