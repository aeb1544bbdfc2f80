// The dispatcher: every op but the walk's own goes to its handler.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"

namespace {

// Read by chunk workers at once on their first ops: each may work it out, all to the same value.
std::atomic<int> mesh_state{-1};

// Counted before a draw can be skipped or reused, so the frame line can show draws seen beside
// draws made.
void count_draw_seen(void) { vk_exec_count(&vk_exec_frame_cur->draws_seen); }

}  // namespace

// Needs mesh support in the device or the compute path. The setting can only turn it off: unset or
// empty changes nothing, while 0, or text atoi reads as 0, disables it.
int mesh_on(void) {
  int state = mesh_state.load(std::memory_order_relaxed);
  if (state < 0) {
    const VkCtx *c = vk_ctx();
    int on = (c && c->has_mesh) || vk_mesh_cs_on();
    const char *v = cfg_get("KZV_MESH");
    if (on && v && *v && atoi(v) == 0) on = 0;
    mesh_state.store(on, std::memory_order_relaxed);
    state = on;
  }
  return state;
}

// Storing -1 makes the next mesh_on work the answer out again.
void mesh_on_test_set(int on) { mesh_state.store(on, std::memory_order_relaxed); }

void set_rt(VkExec *ex, const p_set_rt *p) {
  // Setting the same targets again keeps the open pass going.
  if (memcmp(&ex->rt, p, sizeof ex->rt) == 0) return;
  // Ends the pass while ex->rt still describes the targets it was drawn with; only then is the
  // payload replaced and marked unresolved.
  vk_exec_pass_end(ex);
  memcpy(&ex->rt, p, sizeof ex->rt);
  ex->rt_resolved = 0;
}

// Returns 1 after dispatches, DRAW, DRAW_IDX and DRAW_IDX_IND, and 0 after the other ops. x_pos
// rises first, so the count includes the op being handled.
int vk_exec_op(VkExec *ex, const op_hdr *h) {
  x_pos++;
  const u32 op = h->op;
  const void *p = qgx_op_payload(h);
  switch (op) {
    case OP_BIND_PROGRAM:
    case OP_BIND_STATE:
    case OP_BIND_VATTR:
    case OP_BIND_VSTREAM:
    case OP_BIND_VBUF:
    case OP_BIND_UBO:
    case OP_BIND_SSBO:
    case OP_BIND_TEX:
    case OP_BIND_SAMP:
    case OP_BIND_IMG:
    case OP_PUSH_CONST:
    case OP_UPDATE_UB:
      vk_exec_op_draw(ex, op, p);
      return 0;
    case OP_COPY_B2B:
    case OP_COPY_B2T:
    case OP_COPY_T2B:
    case OP_COPY_T2T:
      vk_exec_count(&vk_exec_frame_cur->copies);
      vk_exec_op_xfer(ex, op, p);
      return 0;
    case OP_CLEAR_TEX:
      vk_exec_op_xfer(ex, op, p);
      return 0;
    case OP_SIGNAL_EVENT:
    case OP_REPORT_COUNTER:
    case OP_RESET_COUNTER:
    case OP_RENDER_ENABLE:
    case OP_RENDER_COND:
    case OP_CLEAR_BUF:
      // Gives up layers cleared ahead before the op runs, so later layer clears are recorded
      // instead of skipped; the op's name becomes the logged reason.
      dc_drop(qgx_op_name(op));
      vk_exec_op_xfer(ex, op, p);
      return 0;
    case OP_DISPATCH:
    case OP_DISPATCH_IND:
      vk_exec_count(&vk_exec_frame_cur->dispatches);
      vk_exec_op_draw(ex, op, p);
      return 1;
    case OP_DRAW_IDX_IND:
      count_draw_seen();
      vk_exec_op_draw(ex, op, p);
      return 1;
    case OP_DRAW:
    case OP_DRAW_IDX:
      count_draw_seen();
      // When ru_draw takes the draw, the normal draw path is not run at all; op_hit only files the
      // time under the right slot.
      if (ru_on > 0 && ru_draw(ex, op, p)) {
        op_hit = OPX_HIT;
        return 1;
      }
      if (ru_capturing()) op_hit = OPX_CAP;
      vk_exec_op_draw(ex, op, p);
      // Asked again after the draw, so the capture is closed only if it is still running then.
      if (ru_capturing()) ru_draw_end(ex);
      return 1;
    case OP_DRAW_MESH:
      count_draw_seen();
      if (mesh_on())
        vk_exec_op_draw(ex, op, p);
      else
        vk_exec_frame_cur->skip[VK_SKIP_MESH]++;
      return 0;
    case OP_SET_RT: set_rt(ex, (const p_set_rt *)p); return 0;
    case OP_CLEAR_COLOR: clear_color(ex, (const p_clear_color *)p); return 0;
    case OP_CLEAR_DS: clear_ds(ex, (const p_clear_ds *)p); return 0;
    case OP_BARRIER: {
      const u32 mark = vk_hooks.crumb_op(ex->cb, "barrier", 0, 0);
      barrier_to(ex, nullptr, nullptr, 0, 0);
      vk_hooks.crumb_end(ex->cb, 3, mark);
      return 0;
    }
    case OP_QUEUE: queue_switch(ex, ((const p_queue *)p)->id); return 0;
    default:
      // vk_exec_state_op gets the remaining ops; one it does not accept either ends the process,
      // since passing over it would leave the replay in the wrong state.
      if (!vk_exec_state_op(ex, op, p)) rt_fatal("vk: op %s has no replay handler", qgx_op_name(op));
      return 0;
  }
}
