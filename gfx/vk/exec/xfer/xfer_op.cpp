// The transfer ops' dispatcher: counter, copy-buffer and clear ops recorded inside a breadcrumb.
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/xfer/xfer_int.h"

namespace {

// Routes each transfer op to its handler and wraps it in the diagnostics it needs. An op passes
// the dump hook first, then optional timing marks, then a breadcrumb for selected ops, and last
// the switch that casts the payload to the op's own type.
constexpr int CRUMB_OP = 3;

void xfer_op(VkExec *ex, u32 op, const void *p) {
  switch (op) {
    case OP_SIGNAL_EVENT: signal_event(ex, (const p_signal_event *)p); return;
    case OP_REPORT_COUNTER: report_counter(ex, (const p_report_counter *)p); return;
    case OP_COPY_B2B: copy_b2b(ex, (const p_copy_b2b *)p); return;
    case OP_COPY_B2T: copy_buffer_image(ex, (const p_copy_b2t *)p, 1); return;
    // Both directions share one payload type; the last argument alone tells them apart.
    case OP_COPY_T2B: copy_buffer_image(ex, (const p_copy_b2t *)p, 0); return;
    case OP_COPY_T2T: copy_t2t(ex, (const p_copy_t2t *)p); return;
    case OP_RESET_COUNTER: reset_counter(ex, (const p_reset_counter *)p); return;
    case OP_CLEAR_TEX: clear_tex(ex, (const p_clear_tex *)p); return;
    case OP_RENDER_ENABLE: ex->render_disabled = ((const p_flag *)p)->value == 0; return;
    case OP_RENDER_COND: render_cond(ex, (const p_render_cond *)p); return;
    case OP_CLEAR_BUF: clear_buf(ex, (const p_clear_buf *)p); return;
    // An op without a handler ends the process instead of being dropped silently.
    default: rt_fatal("vk: op %s is not a transfer", qgx_op_name(op));
  }
}

void xfer_crumbed(VkExec *ex, u32 op, const void *payload) {
  // The copies between buffer and texture are left out because copy_buffer_image sets its own
  // breadcrumb, with the region's size.
  const bool crumb = op == OP_REPORT_COUNTER || op == OP_COPY_B2B || op == OP_RESET_COUNTER || op == OP_CLEAR_TEX ||
                     op == OP_CLEAR_BUF;
  if (!crumb) return xfer_op(ex, op, payload);
  const u32 mark = vk_hooks.crumb_op(ex->cb, qgx_op_name(op), 0, 0);
  xfer_op(ex, op, payload);
  vk_hooks.crumb_end(ex->cb, CRUMB_OP, mark);
}

}  // namespace

void vk_exec_op_xfer(VkExec *ex, u32 op, const void *payload) {
  if (vk_hooks.dump_armed()) vk_hooks.dump_copy(ex, op, payload);
  // The pass timing times each op replayed outside a pass (the enable flag records nothing).
  if (op != OP_RENDER_ENABLE && !ex->in_pass && vk_hooks.pt_on()) {
    vk_hooks.pt_mark(ex->cb, vk_pt_key_op(op));
    xfer_crumbed(ex, op, payload);
    // in_pass is read again because the handler works on the same state; the closing mark is
    // recorded only outside a pass.
    if (!ex->in_pass) vk_hooks.pt_mark(ex->cb, 0);
    return;
  }
  xfer_crumbed(ex, op, payload);
}
