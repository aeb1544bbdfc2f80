// Writes the seed streams of fuzz_qgx_ops into the folder given: recordings and a queue-order
// stream made by the record writer, with records of every op a recording may hold.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "gfx/qgx/api/qgx_api.h"
#include "tests/gfx/ops/ops_stream.h"

namespace {

using Stream = OpsStream;

// Saves a seed; a seed the check refuses would only test the refusal, so it is an error.
bool save(const std::string &dir, const char *name, const Stream &s, unsigned flags = 0) {
  QgxOpsFault fault;
  if (qgx_ops_check(s.b.data(), s.b.size(), flags, &fault) != QGX_OPS_OK) {
    fprintf(stderr, "seeds_qgx_ops: seed %s: %s at byte %zu\n", name, qgx_ops_err_text(fault.err), fault.off);
    return false;
  }
  return seed_save(dir, name, s.b);
}

// A payload size for every op a recording holds: variable records with a few elements.
size_t payload_of(u32 op) {
  switch (op) {
    case OP_END: case OP_BEGIN: return 0;
    case OP_JUMP: case OP_CALL: return sizeof(p_jump);
    case OP_SIGNAL_EVENT: return sizeof(p_signal_event);
    case OP_WAIT_EVENT: return sizeof(p_wait_event);
    case OP_REPORT_COUNTER: return sizeof(p_report_counter);
    case OP_RESET_COUNTER: return sizeof(p_reset_counter);
    case OP_COPY_B2B: return sizeof(p_copy_b2b);
    case OP_UPDATE_UB: return sizeof(p_update_ub) + 13;
    case OP_SET_RT: return sizeof(p_set_rt);
    case OP_CLEAR_COLOR: return sizeof(p_clear_color);
    case OP_CLEAR_DS: return sizeof(p_clear_ds);
    case OP_VIEWPORTS: return sizeof(p_viewports);
    case OP_SCISSOR: return sizeof(p_scissor);
    case OP_DEPTH_RANGE: return sizeof(p_depth_range);
    case OP_BIND_PROGRAM: return sizeof(p_bind_program);
    case OP_BIND_STATE: return sizeof(p_bind_state);
    case OP_BIND_VATTR: return offsetof(p_bind_vattr, st) + 3 * 4;
    case OP_BIND_VSTREAM: return offsetof(p_bind_vstream, st) + 2 * sizeof(vs_st);
    case OP_BIND_VBUF: return offsetof(p_bind_vbuf, r) + 2 * sizeof(QGXbufferRange);
    case OP_BIND_UBO: case OP_BIND_SSBO: return sizeof(p_bind_buf);
    case OP_BIND_TEX: case OP_BIND_SAMP: case OP_BIND_IMG: return offsetof(p_bind_handles, h) + 4 * 8;
    case OP_STENCIL: return sizeof(p_stencil);
    case OP_POLY_OFFSET: return sizeof(p_poly_offset);
    case OP_DRAW: return sizeof(p_draw);
    case OP_DRAW_IDX: return sizeof(p_draw_idx);
    case OP_DISPATCH: return sizeof(p_dispatch);
    case OP_BARRIER: return sizeof(p_barrier);
    case OP_SET_TEX_POOL: case OP_SET_SAMP_POOL: return sizeof(p_set_pool);
    case OP_COPY_B2T: case OP_COPY_T2B: return sizeof(p_copy_b2t);
    case OP_COPY_STRIDE: return sizeof(p_copy_stride);
    case OP_BLEND_COLOR: return sizeof(p_blend_color);
    case OP_COPY_T2T: return sizeof(p_copy_t2t);
    case OP_CLEAR_TEX: return sizeof(p_clear_tex);
    case OP_DEPTH_CLAMP: case OP_RENDER_ENABLE: case OP_RASTER_DISCARD: return sizeof(p_flag);
    case OP_RENDER_COND: return sizeof(p_render_cond);
    case OP_PRIM_RESTART: return sizeof(p_prim_restart);
    case OP_DRAW_IDX_IND: return sizeof(p_draw_idx_ind);
    case OP_DISPATCH_IND: return sizeof(p_dispatch_ind);
    case OP_CLEAR_BUF: return sizeof(p_clear_buf);
    case OP_DRAW_MESH: return sizeof(p_draw_mesh);
    case OP_ALPHA_REF: return sizeof(p_alpha_ref);
    case OP_QUEUE: return sizeof(p_queue);
    case OP_PUSH_CONST: return sizeof(p_push_const) + 6;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_qgx_ops DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  Stream empty, all, queued;
  empty.rec(OP_BEGIN, 0);
  empty.rec(OP_END, 0);
  all.rec(OP_BEGIN, 0);
  for (u32 op = 0; op < OP_COUNT_; ++op) {
    if (op == OP_END || op == OP_BEGIN || op == OP_JUMP || op == OP_CALL || op == OP_QUEUE) continue;
    u8 *p = (u8 *)all.rec(op, payload_of(op));
    p[0] = (u8)(op + 1);  // a little content, so that payload bytes differ between records
  }
  all.rec(OP_END, 0);
  queued.rec(OP_BEGIN, 0);
  for (u64 q = 1; q <= 2; ++q) {
    ((p_queue *)queued.rec(OP_QUEUE, sizeof(p_queue)))->id = 0x10000 * q;
    ((p_draw *)queued.rec(OP_DRAW, sizeof(p_draw)))->instances = 1;
  }
  queued.rec(OP_END, 0);
  if (!save(dir, "empty", empty) || !save(dir, "every-op", all) || !save(dir, "queue-order", queued, QGX_OPS_QUEUE_ORDER)) {
    fprintf(stderr, "seeds_qgx_ops: cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
