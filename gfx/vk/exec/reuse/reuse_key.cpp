// The key of a draw (its program, targets, fixed state, feedback loop and payload) and the hash
// of the inputs it read (vertex streams and bound resources).
#include <cstddef>
#include <cstring>

#include "gfx/vk/exec/reuse/reuse_hash.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"

namespace {

// Condenses a draw into two 64-bit hashes that ru_lookup compares: ru_draw_key covers the program,
// targets, fixed state and payload, ru_inputs_of the bound addresses, sizes and texture handles.
// ru_draw_key takes its middle part from ru_fixed_key, which keeps the last result in KM and
// hashes again only when the raw state bytes changed. The ranges below are byte offsets into
// VkExec, so the order of its members decides what is hashed.
constexpr size_t kFixFrom = offsetof(VkExec, vp);
constexpr size_t kFixTo = offsetof(VkExec, pipe) + sizeof(VkPipeState);
// From the viewports through the sampler pool.
constexpr size_t kStateTo = offsetof(VkExec, samp_pool) + sizeof(const dpool_t *);

// The memo of the fixed part: valid while the targets and the fixed state are unchanged.
struct KeyMemo {
  int valid;
  p_set_rt rt;
  u8 fix[kFixTo - kFixFrom];
  u64 h;
};
KeyMemo KM;

// Only the bits of the packed state words that shape the pipeline.
VkPipeState pipe_norm(const VkPipeState &in) {
  // The copy is masked so that draws differing only in the dropped bits share a key. ru_key_parts
  // applies the same masks and has to follow a change here.
  VkPipeState s = in;
  s.color.w &= 0xffffu;
  s.poly.w &= 0xffu;
  s.ds.w &= (1ull << 39) - 1;
  for (blend_st &b : s.blend) b.w &= (1ull << 37) - 1;
  return s;
}

u64 view_or_zero(u64 h, int has, const view_t *v) { return has ? ru_view_hash(ru_mix(h, 1), v) : ru_mix(h, 0); }

}  // namespace

u64 ru_view_hash(u64 h, const view_t *v) {
  // The flags go in first, so a view that leaves a field unset is told apart from one that sets
  // it. Base level 2 with 3 levels then adds 0x203.
  const u8 f = v->flags & 0x3f;
  h = ru_mix(h, f);
  if (f & 1) h = ru_mix(h, (u64)v->base_level << 8 | v->nlevels);
  if (f & 2) h = ru_mix(h, (u64)v->nlayers | (u64)v->min_layer << 16);
  if (f & 4) h = ru_mix(h, v->format);
  if (f & 8) h = ru_mix(h, v->target);
  if (f & 16) {
    u32 s;
    memcpy(&s, v->swz, 4);
    h = ru_mix(h, s);
  }
  if (f & 32) h = ru_mix(h, v->flags >> 6);
  return h;
}

u64 ru_tex_id(u64 h, const tex_t *t) {
  u64 w[5];
  memcpy(w, &t->d, sizeof w);
  // Bits 52 to 63 of the last word are left out, so descriptions that differ only there count as
  // the same texture.
  w[4] &= (1ull << 52) - 1;
  h = ru_mix(h, t->mem);
  for (u64 x : w) h = ru_mix(h, x);
  return h;
}

u64 ru_rt_hash(const p_set_rt *r) {
  u64 h = ru_mix(0, (u64)(u32)r->n);
  // All eight slots are mixed in whatever n is, so the same texture in slot 0 or in slot 1 is told
  // apart.
  for (int i = 0; i < 8; i++) {
    if (r->color[i]) h = ru_tex_id(h, r->color[i]);
    h = ru_mix(h, 0);
    h = view_or_zero(h, r->has_cview[i], &r->cview[i]);
  }
  if (r->depth) h = ru_tex_id(h, r->depth);
  h = ru_mix(h, 0);
  return view_or_zero(h, r->has_dview, &r->dview);
}

u64 ru_fixed_key(const VkExec *ex) {
  const u8 *fix = reinterpret_cast<const u8 *>(ex) + kFixFrom;
  // Raw bytes are compared, masked bits included: a change in a masked bit only costs a new hash
  // with the same result.
  if (KM.valid && !memcmp(&KM.rt, &ex->rt, sizeof KM.rt) && !memcmp(KM.fix, fix, sizeof KM.fix)) return KM.h;
  u64 h = ru_rt_hash(&ex->rt);
  h = ru_hbytes(h, fix, kStateTo - kFixFrom);
  const VkPipeState n = pipe_norm(ex->pipe);
  h = ru_hbytes(h, &n, sizeof n);
  KM.valid = 1;
  memcpy(&KM.rt, &ex->rt, sizeof KM.rt);
  memcpy(KM.fix, fix, sizeof KM.fix);
  KM.h = h;
  return h;
}

u64 ru_draw_key(const VkExec *ex, u32 op, const void *payload) {
  u64 h = ru_mix(ex->prog ? ex->prog->serial : 0, op);
  h = ru_mix(h, ru_fixed_key(ex));
  h = ru_mix(h, (u64)(u32)ex->prog_stages);
  h = ru_mix(h, (u64)(u32)ex->in_pass | (u64)ex->fbl_mask << 8);
  // The count sets how many bytes of fbl_img are read, so it is held to 0..9 first.
  const int nfbl = ex->nfbl < 0 ? 0 : ex->nfbl > 9 ? 9 : ex->nfbl;
  h = ru_mix(h, (u64)nfbl);
  h = ru_hbytes(h, ex->fbl_img, sizeof(VkImage) * (size_t)nfbl);
  h = ru_mix(h, (u64)(i64)vk_exec_oq_state());
  h = ru_hbytes(h, payload, op == OP_DRAW ? sizeof(p_draw) : sizeof(p_draw_idx));
  // Key 0 marks an empty slot in the table, so bit 0 is forced on. ru_slot_of uses bits 17 to 31
  // and is not affected.
  return h | 1;
}

u64 ru_inputs_of(const VkExec *ex, u32 vmask, const u8 (*td)[2], u32 ntd) {
  u64 h = ru_mix(0, vmask);
  for (int b = 0; b < 16; b++)
    if (vmask >> b & 1) h = ru_mix(ru_mix(h, ex->vbuf[b].address), ex->vbuf[b].size);
  for (u32 i = 0; i < ntd; i++) {
    // An entry {0x12, 3} is kind 1, stage 2, slot 3, that is ex->ssbo[2][3]; a stage or slot out
    // of range counts as 0. The order of td matters, so two hashes compare only when made from the
    // same list.
    const int kind = td[i][0] >> 4, st = td[i][0] & 15, slot = td[i][1];
    const bool in = st < 8;
    if (kind == 0) {
      h = ru_mix(h, in && slot < 128 ? ex->tex[st][slot] : 0);
    } else {
      const p_bind_buf *b = !in ? nullptr
                            : kind == 1 ? (slot < 16 ? &ex->ssbo[st][slot] : nullptr)
                                        : (slot < 18 ? &ex->ubo[st][slot] : nullptr);
      h = ru_mix(ru_mix(h, b ? b->addr : 0), b ? b->size : 0);
    }
  }
  return h;
}
