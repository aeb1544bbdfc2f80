// The replay's walk over op streams that pass the front end's recording check: every record is
// checked as the walk checks it before any payload is read; pointers in payloads are replaced
// from a small table of fixture textures and pools, guest addresses are moved onto a host arena,
// and commands go to the logging recorder (no device).
//
// A stream the walk would end as corrupt, or one holding ops whose handlers are not linked yet,
// is counted as rejected and not walked (the process cannot survive a fatal end).
//
// Seeds are written by the build into <build>/fuzz/seeds/vk_exec_ops:
//   fuzz_vk_exec_ops corpus/ <build>/fuzz/seeds/vk_exec_ops
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/rec/rec_int.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

// Ops the walk can replay with no device and the folders linked today: the walk's own, the pure
// state ops, SET_RT (no pass is ever open), DRAW_MESH (off without a device). Ops whose handlers
// land later are added here as they do.
bool walkable(u32 op) {
  switch (op) {
    case OP_END: case OP_BEGIN: case OP_SET_RT: case OP_VIEWPORTS: case OP_SCISSOR: case OP_DEPTH_RANGE:
    case OP_STENCIL: case OP_POLY_OFFSET: case OP_SET_TEX_POOL: case OP_SET_SAMP_POOL: case OP_COPY_STRIDE:
    case OP_BLEND_COLOR: case OP_DEPTH_CLAMP: case OP_RASTER_DISCARD: case OP_PRIM_RESTART: case OP_ALPHA_REF:
    case OP_WAIT_EVENT: case OP_DRAW_MESH:
      return true;
    default: return false;
  }
}

// Fixture objects the payloads' pointers are replaced with: index (value mod 5), 0 stays null.
tex_t fix_tex[4];
dpool_t fix_pool[4];
u32 fix_event[4];
// Guest addresses land in this arena (value mod its size).
alignas(64) u8 arena[1 << 16];

template <class T>
T *pick(T *table, u64 v) {
  const u64 i = v % 5;
  return i ? &table[i - 1] : nullptr;
}
u64 addr(u64 v) { return v ? (u64)(uintptr_t)(arena + (v % (sizeof arena - 4096))) : 0; }

void patch(op_hdr *h) {
  void *p = qgx_op_payload(h);
  switch (h->op) {
    case OP_SET_RT: {
      p_set_rt *r = (p_set_rt *)p;
      for (tex_t *&t : r->color) t = pick(fix_tex, (u64)(uintptr_t)t);
      r->depth = pick(fix_tex, (u64)(uintptr_t)r->depth);
      break;
    }
    case OP_SET_TEX_POOL:
    case OP_SET_SAMP_POOL: {
      p_set_pool *s = (p_set_pool *)p;
      s->pool = (u64)(uintptr_t)pick(fix_pool, s->pool);
      break;
    }
    case OP_SIGNAL_EVENT: ((p_signal_event *)p)->val = pick(fix_event, (u64)(uintptr_t)((p_signal_event *)p)->val); break;
    case OP_WAIT_EVENT: ((p_wait_event *)p)->val = pick(fix_event, (u64)(uintptr_t)((p_wait_event *)p)->val); break;
    case OP_COPY_B2B: {
      p_copy_b2b *c = (p_copy_b2b *)p;
      c->src = addr(c->src);
      c->dst = addr(c->dst);
      break;
    }
    case OP_UPDATE_UB: ((p_update_ub *)p)->dst = addr(((p_update_ub *)p)->dst); break;
    case OP_BIND_UBO:
    case OP_BIND_SSBO: ((p_bind_buf *)p)->addr = addr(((p_bind_buf *)p)->addr); break;
    case OP_COPY_B2T:
    case OP_COPY_T2B: {
      p_copy_b2t *c = (p_copy_b2t *)p;
      c->src = addr(c->src);
      c->tex = pick(fix_tex, (u64)(uintptr_t)c->tex);
      break;
    }
    case OP_COPY_T2T: {
      p_copy_t2t *c = (p_copy_t2t *)p;
      c->src = pick(fix_tex, (u64)(uintptr_t)c->src);
      c->dst = pick(fix_tex, (u64)(uintptr_t)c->dst);
      break;
    }
    case OP_CLEAR_TEX: ((p_clear_tex *)p)->tex = pick(fix_tex, (u64)(uintptr_t)((p_clear_tex *)p)->tex); break;
    case OP_CLEAR_BUF: ((p_clear_buf *)p)->addr = addr(((p_clear_buf *)p)->addr); break;
    case OP_DRAW_IDX: ((p_draw_idx *)p)->ibuf = addr(((p_draw_idx *)p)->ibuf); break;
    case OP_RENDER_COND: ((p_render_cond *)p)->addr = addr(((p_render_cond *)p)->addr); break;
    case OP_REPORT_COUNTER: ((p_report_counter *)p)->addr = addr(((p_report_counter *)p)->addr); break;
    case OP_DISPATCH_IND: ((p_dispatch_ind *)p)->ind = addr(((p_dispatch_ind *)p)->ind); break;
    default: break;
  }
}

u64 walked, rejected_check, rejected_record, rejected_op;

void report(void) {
  fprintf(stderr, "fuzz_vk_exec_ops: %llu walked, rejected: %llu by the recording check, %llu corrupt records, "
                  "%llu with ops not linked yet\n",
          (unsigned long long)walked, (unsigned long long)rejected_check, (unsigned long long)rejected_record,
          (unsigned long long)rejected_op);
}

void setup(void) {
  for (int i = 0; i < 4; i++) {
    fix_tex[i].magic = QGX_TEX_MAGIC;
    fix_tex[i].d.width = fix_tex[i].d.height = 16u << i;
    fix_tex[i].d.depth = 1;
    fix_tex[i].mem = (u64)(uintptr_t)(arena + 4096 * i);
    fix_tex[i].serial = (u64)i + 1;
    fix_pool[i].n = 16;
  }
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
  static VkExec ex;
  ex.barrier_at = ex.last_dispatch = ex.clear_run_at = -1;
  walk(&ex, (const op_hdr *)copy.data(), 0);
  walked++;
  fake.clear();
  return 0;
}
