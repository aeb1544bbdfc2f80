// The replay's walk over op streams that pass the front end's recording check: every record is
// checked as the walk checks it before any payload is read; pointers in payloads are replaced
// from the fake textures, pools, events and programs of a replay without a device
// (tests/vk/exec/replay_fakes.h), guest addresses are moved onto its host arena, and commands go
// to the logging recorder. Draws, dispatches, clears, binds, native mesh draws, transfers, counter
// reports, samples-passed counting and conditional rendering run through the fakes' pipelines,
// targets, images and memory; completion callbacks (events, reports) run at once.
//
// Each walked stream is then planned in the smallest chunks the chunk walk makes and replayed again
// op by op: at the first op of every chunk, the walk's bindings, targets and dynamic state must
// equal the serial replay's (tests/vk/exec/par/par_check.h); a difference ends the run.
//
// A stream the walk would end as corrupt, or one that jumps or calls elsewhere, is counted as
// rejected and not walked (the process cannot survive a fatal end).
//
// Seeds are written by the build into <build>/fuzz/seeds/vk_exec_ops:
//   fuzz_vk_exec_ops corpus/ <build>/fuzz/seeds/vk_exec_ops
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/rec/rec_int.h"
#include "tests/vk/exec/par/par_check.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

namespace fk = replay_fakes;

namespace {

// Ops the walk replays on the fakes: everything but the walk's own JUMP and CALL (their targets
// are addresses outside the input).
bool walkable(u32 op) { return op != OP_JUMP && op != OP_CALL && op < OP_COUNT_; }

u64 ptr(const void *p) { return (u64)(uintptr_t)p; }
// A guest address for an 8-byte aligned word or report (0 stays 0).
u64 word(u64 v) { return v ? fk::guest(v) & ~u64(15) : 0; }

void patch(op_hdr *h) {
  void *p = qgx_op_payload(h);
  switch (h->op) {
    case OP_SET_RT: {
      p_set_rt *r = (p_set_rt *)p;
      for (tex_t *&t : r->color) t = fk::texture(ptr(t));
      r->depth = fk::texture(ptr(r->depth));
      break;
    }
    case OP_SET_TEX_POOL:
    case OP_SET_SAMP_POOL: ((p_set_pool *)p)->pool = ptr(fk::pool(((p_set_pool *)p)->pool)); break;
    case OP_WAIT_EVENT: ((p_wait_event *)p)->val = fk::event(ptr(((p_wait_event *)p)->val)); break;
    case OP_BIND_PROGRAM: ((p_bind_program *)p)->prog = ptr(fk::program(((p_bind_program *)p)->prog)); break;
    case OP_UPDATE_UB: ((p_update_ub *)p)->dst = fk::guest(((p_update_ub *)p)->dst); break;
    case OP_BIND_UBO:
    case OP_BIND_SSBO: ((p_bind_buf *)p)->addr = fk::guest(((p_bind_buf *)p)->addr); break;
    case OP_BIND_VBUF: {
      p_bind_vbuf *b = (p_bind_vbuf *)p;
      for (i32 i = 0; i < b->n; i++) b->r[i].address = fk::guest(b->r[i].address);
      break;
    }
    case OP_DRAW_IDX: ((p_draw_idx *)p)->ibuf = fk::guest(((p_draw_idx *)p)->ibuf); break;
    case OP_DRAW_IDX_IND: {
      p_draw_idx_ind *d = (p_draw_idx_ind *)p;
      d->ibuf = fk::guest(d->ibuf);
      d->ind = fk::guest(d->ind);
      d->count = fk::guest(d->count);
      break;
    }
    case OP_DISPATCH_IND: ((p_dispatch_ind *)p)->ind = fk::guest(((p_dispatch_ind *)p)->ind); break;
    case OP_SIGNAL_EVENT: ((p_signal_event *)p)->val = fk::event(ptr(((p_signal_event *)p)->val)); break;
    case OP_REPORT_COUNTER: ((p_report_counter *)p)->addr = word(((p_report_counter *)p)->addr); break;
    case OP_RENDER_COND: ((p_render_cond *)p)->addr = word(((p_render_cond *)p)->addr); break;
    case OP_CLEAR_BUF: ((p_clear_buf *)p)->addr = fk::guest(((p_clear_buf *)p)->addr); break;
    case OP_COPY_B2B: {
      p_copy_b2b *c = (p_copy_b2b *)p;
      c->src = fk::guest(c->src);
      c->dst = fk::guest(c->dst);
      break;
    }
    case OP_COPY_B2T:
    case OP_COPY_T2B: {
      p_copy_b2t *c = (p_copy_b2t *)p;
      c->src = fk::guest(c->src);
      c->tex = fk::texture(ptr(c->tex));
      break;
    }
    case OP_COPY_T2T: {
      p_copy_t2t *c = (p_copy_t2t *)p;
      c->src = fk::texture(ptr(c->src));
      c->dst = fk::texture(ptr(c->dst));
      break;
    }
    case OP_CLEAR_TEX: ((p_clear_tex *)p)->tex = fk::texture(ptr(((p_clear_tex *)p)->tex)); break;
    default: break;
  }
}

u64 walked, planned, chunks, rejected_check, rejected_record, rejected_op;

void report(void) {
  fprintf(stderr, "fuzz_vk_exec_ops: %llu walked (%llu cut into %llu chunks), rejected: %llu by the recording check, "
                  "%llu corrupt records, %llu that jump or call\n",
          (unsigned long long)walked, (unsigned long long)planned, (unsigned long long)chunks,
          (unsigned long long)rejected_check, (unsigned long long)rejected_record, (unsigned long long)rejected_op);
}

void setup(void) {
  fk::install();
  rec_vk_set(&fake_table);
  atexit(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  static bool ready = (setup(), true);
  (void)ready;
  if (qgx_ops_check(data, n, QGX_OPS_QUEUE_ORDER, nullptr) != QGX_OPS_OK) {
    rejected_check++;
    return 0;
  }
  // An aligned copy, as the front end's streams are.
  std::vector<u64> copy((n + 7) / 8);
  memcpy(copy.data(), data, n);
  for (op_hdr *h = (op_hdr *)copy.data();; h = qgx_op_next(h)) {
    if (!exec_record_ok(h)) {
      rejected_record++;
      return 0;
    }
    if (!walkable(h->op)) {
      rejected_op++;
      return 0;
    }
    patch(h);
    if (h->op == OP_END) break;
  }
  // Each input is a submission of its own: a fresh state, queue 0, nothing bound, no clears, no
  // samples-passed counting.
  static VkExec ex;
  auto fresh = [] {
    vk_exec_xfer_shutdown();
    fk::reset(&ex, (VkCommandBuffer)(uintptr_t)0xCB);
    queue_reset();
    vk_exec_draw_new_cb();
    DC = {};
  };
  fresh();
  walk(&ex, (const op_hdr *)copy.data(), 0);
  vk_exec_pass_end(&ex);
  walked++;
  fake.clear();

  // The same submission in chunks, from the same fresh state.
  fresh();
  const par_check::Result r = par_check::plan_and_replay(&ex, (const op_hdr *)copy.data());
  vk_exec_pass_end(&ex);
  fake.clear();
  if (!r.diff.empty()) {
    fprintf(stderr, "fuzz_vk_exec_ops: the chunk walk's state differs from the serial replay's: %s\n", r.diff.c_str());
    abort();
  }
  planned += r.planned;
  chunks += (u64)r.chunks;
  return 0;
}
