// Whether a record holds its op's whole payload: a short record would have its handler read the
// next record's bytes as its own, so it ends the process as a corrupt record instead.
#include <cstddef>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/core/core_int.h"

namespace {

constexpr u32 rec(size_t payload) { return qgx_op_record_size(payload); }

// The smallest record of each op: the whole payload for fixed records, the header fields (up to
// the array or data they hold) for the variable ones.
constexpr u32 kMin[OP_COUNT_] = {
    rec(0),                                  // END
    rec(sizeof(p_jump)),                     // JUMP
    rec(0),                                  // BEGIN
    rec(sizeof(p_jump)),                     // CALL
    rec(sizeof(p_signal_event)),             // SIGNAL_EVENT
    rec(sizeof(p_report_counter)),           // REPORT_COUNTER
    rec(sizeof(p_copy_b2b)),                 // COPY_B2B
    rec(offsetof(p_update_ub, data)),        // UPDATE_UB
    rec(sizeof(p_set_rt)),                   // SET_RT
    rec(sizeof(p_clear_color)),              // CLEAR_COLOR
    rec(sizeof(p_clear_ds)),                 // CLEAR_DS
    rec(sizeof(p_viewports)),                // VIEWPORTS
    rec(sizeof(p_scissor)),                  // SCISSOR
    rec(sizeof(p_depth_range)),              // DEPTH_RANGE
    rec(sizeof(p_bind_program)),             // BIND_PROGRAM
    rec(sizeof(p_bind_state)),               // BIND_STATE
    rec(offsetof(p_bind_vattr, st)),         // BIND_VATTR
    rec(offsetof(p_bind_vstream, st)),       // BIND_VSTREAM
    rec(offsetof(p_bind_vbuf, r)),           // BIND_VBUF
    rec(sizeof(p_bind_buf)),                 // BIND_UBO
    rec(sizeof(p_bind_buf)),                 // BIND_SSBO
    rec(offsetof(p_bind_handles, h)),        // BIND_TEX
    rec(offsetof(p_bind_handles, h)),        // BIND_SAMP
    rec(sizeof(p_stencil)),                  // STENCIL
    rec(sizeof(p_poly_offset)),              // POLY_OFFSET
    rec(sizeof(p_draw)),                     // DRAW
    rec(sizeof(p_draw_idx)),                 // DRAW_IDX
    rec(sizeof(p_dispatch)),                 // DISPATCH
    rec(sizeof(p_barrier)),                  // BARRIER
    rec(sizeof(p_set_pool)),                 // SET_TEX_POOL
    rec(sizeof(p_set_pool)),                 // SET_SAMP_POOL
    rec(sizeof(p_copy_b2t)),                 // COPY_B2T
    rec(sizeof(p_copy_stride)),              // COPY_STRIDE
    rec(sizeof(p_blend_color)),              // BLEND_COLOR
    rec(sizeof(p_copy_b2t)),                 // COPY_T2B
    rec(offsetof(p_bind_handles, h)),        // BIND_IMG
    rec(sizeof(p_copy_t2t)),                 // COPY_T2T
    rec(sizeof(p_reset_counter)),            // RESET_COUNTER
    rec(sizeof(p_clear_tex)),                // CLEAR_TEX
    rec(sizeof(p_flag)),                     // DEPTH_CLAMP
    rec(sizeof(p_flag)),                     // RENDER_ENABLE
    rec(sizeof(p_flag)),                     // RASTER_DISCARD
    rec(sizeof(p_render_cond)),              // RENDER_COND
    rec(sizeof(p_prim_restart)),             // PRIM_RESTART
    rec(sizeof(p_draw_idx_ind)),             // DRAW_IDX_IND
    rec(sizeof(p_dispatch_ind)),             // DISPATCH_IND
    rec(sizeof(p_clear_buf)),                // CLEAR_BUF
    rec(sizeof(p_draw_mesh)),                // DRAW_MESH
    rec(sizeof(p_alpha_ref)),                // ALPHA_REF
    rec(sizeof(p_wait_event)),               // WAIT_EVENT
    rec(sizeof(p_queue)),                    // QUEUE
    rec(offsetof(p_push_const, data)),       // PUSH_CONST
};
static_assert(kMin[OP_SET_RT] == 248 && kMin[OP_VIEWPORTS] == 400 && kMin[OP_BIND_TEX] == 32 &&
              kMin[OP_PUSH_CONST] == 24 && kMin[OP_UPDATE_UB] == 24);

// Bytes the record needs for `count` entries of `each` bytes behind a header of `head` bytes; 0
// when the count is outside [0, max].
u64 need(i64 count, i64 max, size_t head, size_t each) {
  if (count < 0 || count > max) return 0;
  return sizeof(op_hdr) + head + (u64)count * each;
}

}  // namespace

u32 exec_min_record(u32 op) { return op < OP_COUNT_ ? kMin[op] : 0; }

int exec_record_ok(const op_hdr *h) {
  const u32 op = h->op, size = h->size;
  if (size < sizeof(op_hdr) || size % 8 || op >= OP_COUNT_ || size < kMin[op]) return 0;
  const void *p = qgx_op_payload(h);
  u64 want = size;
  switch (op) {
    case OP_BIND_VATTR:
      want = need(((const p_bind_vattr *)p)->n, 16, offsetof(p_bind_vattr, st), sizeof(u32));
      break;
    case OP_BIND_VSTREAM:
      want = need(((const p_bind_vstream *)p)->n, 16, offsetof(p_bind_vstream, st), sizeof(vs_st));
      break;
    case OP_BIND_VBUF:
      want = need(((const p_bind_vbuf *)p)->n, QGX_VBUF_SLOTS, offsetof(p_bind_vbuf, r), sizeof(QGXbufferRange));
      break;
    case OP_BIND_TEX:
    case OP_BIND_SAMP:
    case OP_BIND_IMG:
      want = need(((const p_bind_handles *)p)->n, QGX_BIND_HANDLES_MAX, offsetof(p_bind_handles, h), sizeof(u64));
      break;
    case OP_UPDATE_UB: {
      const u64 n = ((const p_update_ub *)p)->size;
      want = n > QGX_UPDATE_UB_MAX ? 0 : sizeof(op_hdr) + offsetof(p_update_ub, data) + n;
      break;
    }
    case OP_PUSH_CONST:
      want = need(((const p_push_const *)p)->size, QGX_C24_BYTES, offsetof(p_push_const, data), 1);
      break;
    default:
      break;
  }
  return want != 0 && want <= size;
}

void exec_record_check(const op_hdr *h) {
  if (!exec_record_ok(h)) rt_fatal("vk: corrupt command record at %p: op %u size %u", (const void *)h, h->op, h->size);
}
