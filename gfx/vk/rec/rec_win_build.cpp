// Turns the packets of a closed draw capture into a window: a flat copy of the state packets and
// the draw, each pointer into its own packet kept as an offset, with the slot writes of each
// packet beside it.
#include "gfx/vk/rec/rec_reuse_int.h"
#include "gfx/vk/rec/vk_rec.h"

// Kinds a window may hold: binds, the two direct draws and the dynamic states. Anything else (a
// pass, a query, a transfer, a barrier, push constants, push descriptors) changes more than the
// slots can tell, so the draw is not reusable.
static int kind_ok(u32 op) {
  switch (op) {
    case R_BindDescriptorSets:
    case R_BindIndexBuffer:
    case R_BindPipeline:
    case R_BindVertexBuffers2:
    case R_Draw:
    case R_DrawIndexed:
    case R_VertexInput:
    case R_Bool:
    case R_PolygonMode:
    case R_BlendEnable:
    case R_BlendEquation:
    case R_WriteMask: return 1;
    default: return op >= R_SetBlendConstants && op <= R_SetViewportWithCount;
  }
}

int rec_win_build(RecWin *w, const RecCap *cap, u64 from, u64 to, RecWordAt at, void *ctx) {
  if (from == to) return CAP_SHAPE;
  u32 ord = 0;      // ordinal of the packet among the published ones (pads not counted)
  u32 note = 0;     // next slot note of the capture
  u32 last_op = 0;  // kind of the last packet kept
  for (u64 pos = from; pos < to;) {
    const u64 *h = at(pos, ctx);
    u32 op = (u32)(*h & 0xFFFF);
    u32 len = (u32)(*h >> 32);
    if (len == 0) return CAP_SHAPE;  // never written by the ring; stops a walk that cannot advance
    pos += len;
    if (op == R_PAD) continue;
    u32 k = ord++;
    // A dispatch or an indirect or mesh draw is a draw the window cannot end in: refused as a
    // window of the wrong shape, like one that ends in state.
    if ((op >= R_Dispatch && op <= R_DrawIndirectCount) || op == R_DrawMesh) {
      if (op != R_Draw && op != R_DrawIndexed) return CAP_SHAPE;
    }
    if (!kind_ok(op)) return (int)op;
    // The draw's descriptor sets are bound again by the caller on every hit: they stay out.
    while (note < cap->np && cap->pord[note] < k) note++;
    if (op == R_BindDescriptorSets) continue;
    if (w->nwords + len > 384 || w->npk > 47) return CAP_BIG;
    w->pk_pair[w->npk] = (u16)w->npair;
    for (; note < cap->np && cap->pord[note] == k; note++) {
      w->psl[w->npair] = cap->psl[note];
      w->ph[w->npair] = cap->ph[note];
      w->npair++;
    }
    u64 *dst = w->words + w->nwords;
    dst[0] = *h;
    const u64 *p = h + 1;
    u64 lo = (u64)(uintptr_t)p, hi = lo + (u64)(len - 1) * 8;
    for (u32 i = 1; i < len; i++) {
      u64 v = p[i - 1];
      if (v >= lo && v < hi) {
        if (w->nreloc >= 64) return CAP_BIG;
        v -= lo;
        w->reloc[w->nreloc++] = (u16)(w->nwords + i);
      }
      dst[i] = v;
    }
    w->nwords += len;
    w->npk++;
    last_op = op;
  }
  if (last_op != R_Draw && last_op != R_DrawIndexed) return CAP_SHAPE;
  w->pk_pair[w->npk] = (u16)w->npair;
  return 0;
}

void rec_win_packet(const RecWin *w, u32 k, u32 *at, u32 *len) {
  u32 i = 0;
  for (u32 j = 0; j < k; j++) i += (u32)(w->words[i] >> 32);
  *at = i;
  *len = (u32)(w->words[i] >> 32);
}
