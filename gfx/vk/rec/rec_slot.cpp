// State slots of the owned command buffer: the hash of the last state each state packet set, so
// that a re-emitted window can leave out state the command buffer already holds.
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/rec/rec_reuse_int.h"
#include "gfx/vk/rec/vk_rec.h"

int rec_slots_on = 0;
u64 rec_slot[128];
int rec_emitting = 0;
RecCap rec_cap;

// The two functions op 53 has been seen with, in order of first appearance; one slot each.
static u64 bool_fn[2];

u64 rec_slot_mix(u64 x) { return (x >> 29) ^ (x * 0xBF58476D1CE4E5B9ull); }

void rec_slot_bool_forget(void) { bool_fn[0] = bool_fn[1] = 0; }

void rec_cap_write(u32 slot, u64 hash) {
  if (!rec_cap.on) return;
  RecWin *w = rec_cap.w;
  w->written[slot >> 6] |= 1ull << (slot & 63);
  if (rec_cap.np >= 128) {
    rec_cap.bad = CAP_NOTES;
    return;
  }
  rec_cap.pord[rec_cap.np] = (u16)rec_cap.pk;
  rec_cap.psl[rec_cap.np] = (u8)slot;
  rec_cap.ph[rec_cap.np] = hash;
  rec_cap.np++;
}

static void set_slot(u32 slot, u64 hash) {
  rec_slot[slot] = hash;
  rec_cap_write(slot, hash);
}

// Hash of the whole payload; a pointer into the payload counts by its offset, so the same command
// hashes alike wherever it sits in the ring.
static u64 payload_hash(u32 op, const u64 *p, u32 words) {
  u64 lo = (u64)(uintptr_t)p, hi = lo + (u64)words * 8;
  u64 x = op + 1;
  for (u32 i = 0; i < words; i++) {
    u64 v = p[i];
    if (v >= lo && v < hi) v -= lo;
    x = rec_slot_mix(x ^ v);
  }
  return x | 1;
}

static u32 lo32(u64 w) { return (u32)w; }
static u32 hi32(u64 w) { return (u32)(w >> 32); }

static void note_vertex_buffers(const u64 *p) {
  // first, n; buffers, offsets, sizes or null, strides or null
  u32 first = lo32(p[0]), n = hi32(p[0]);
  const u64 *b = (const u64 *)(uintptr_t)p[1], *o = (const u64 *)(uintptr_t)p[2];
  const u64 *sz = (const u64 *)(uintptr_t)p[3], *st = (const u64 *)(uintptr_t)p[4];
  for (u32 j = 0; j < n; j++) {
    if ((u64)first + j >= SL_VB_N) {
      if (rec_cap.on) rec_cap.bad = CAP_VB_WIDE;
      break;
    }
    u64 x = R_BindVertexBuffers2;
    x = rec_slot_mix(x ^ (b ? b[j] : 0));
    x = rec_slot_mix(x ^ (o ? o[j] : 0));
    x = rec_slot_mix(x ^ (sz ? sz[j] : ~0ull));
    x = rec_slot_mix(x ^ (st ? st[j] : ~0ull));
    set_slot(SL_VB + first + j, x | 1);
  }
}

static void note_targets(u32 op, const u64 *p) {
  // fn; first, n; values
  u32 first = lo32(p[1]), n = hi32(p[1]);
  const u8 *v = (const u8 *)(uintptr_t)p[2];
  u32 base = op == R_BlendEnable ? SL_BLEND_EN : op == R_BlendEquation ? SL_BLEND_EQ : SL_WMASK;
  for (u32 j = 0; j < n && v; j++) {
    if ((u64)first + j >= SL_ATT_N) {
      if (rec_cap.on) rec_cap.bad = CAP_ATT_WIDE;
      break;
    }
    u64 x;
    if (op == R_BlendEquation) {
      u64 e[3];
      memcpy(e, v + (u64)j * 24, 24);
      x = rec_slot_mix(op ^ e[0]);
      x = rec_slot_mix(x ^ e[1]);
      x = rec_slot_mix(x ^ e[2]);
    } else {
      u32 e;
      memcpy(&e, v + (u64)j * 4, 4);
      x = rec_slot_mix(op ^ (u64)e);
    }
    set_slot(base + first + j, x | 1);
  }
}

static void note_bool(const u64 *p, u32 words) {
  u64 fn = p[0];
  int k = fn == bool_fn[0] ? 0 : fn == bool_fn[1] ? 1 : -1;
  if (k < 0) {
    if (!bool_fn[0]) k = 0;
    else if (!bool_fn[1]) k = 1;
    else rt_fatal("vk_rec_reuse: a third command through rec_bool");
    bool_fn[k] = fn;
  }
  set_slot(SL_BOOL + k, payload_hash(R_Bool, p, words));
}

void rec_slot_note(u32 op, const u64 *payload, u32 words) {
  if (rec_emitting) return;
  switch (op) {
    case R_BindPipeline: {
      u32 bp = lo32(payload[0]);
      if (bp <= 1) set_slot(SL_PIPE + bp, payload_hash(op, payload, words));
      break;
    }
    case R_BindVertexBuffers2: note_vertex_buffers(payload); break;
    case R_BindIndexBuffer: set_slot(SL_IB, payload_hash(op, payload, words)); break;
    case R_Bool: note_bool(payload, words); break;
    case R_BlendEnable:
    case R_BlendEquation:
    case R_WriteMask: note_targets(op, payload); break;
    case R_BeginRendering: set_slot(SL_RENDER, payload_hash(op, payload, words)); break;
    case R_EndRendering: set_slot(SL_RENDER, 0); break;
    case R_PushConstants: set_slot(SL_PUSHC, payload_hash(op, payload, words)); break;
    default:
      if ((op >= R_SetBlendConstants && op <= R_SetViewportWithCount) || op == R_VertexInput ||
          op == R_PolygonMode)
        set_slot(SL_OP + op, payload_hash(op, payload, words));
      break;
  }
  if (rec_cap.on) rec_cap.pk++;
}

void rec_slots_reset(void) {
  memset(rec_slot, 0, sizeof rec_slot);
  if (rec_cap.on) rec_cap.bad = CAP_RESET;
}

int rec_slots_match(const u8 *slots, const u64 *hashes, int n) {
  for (int i = 0; i < n; i++)
    if (rec_slot[slots[i]] != hashes[i]) return 0;
  return 1;
}
