// Recording entries for command-buffer state, draws, barriers, buffer fills and event waits.
// Each appends one op record with cmd_rec; nothing runs at record time. x0 is always the game's
// command buffer object, whose start is its cmd_t.
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// w1 event object, w2 mode, w3 value: WAIT_EVENT on the event's word. A wait on an object that is
// no initialised event would hand every reader of the stream a wild word pointer, so it ends the
// process here, where the caller is still known.
void qgx_impl_qgxCommandBufferWaitEvent(Cpu *c) {
  const ev_t *ev = arg_p<const ev_t>(c, 1);
  if (!ev || ev->magic != QGX_EVENT_MAGIC || !ev->val)
    rt_fatal("qgx: CommandBufferWaitEvent on %p, which is not an initialized event", (const void *)ev);
  auto *p = (p_wait_event *)cmd_rec(cmd_of(c), OP_WAIT_EVENT, sizeof(p_wait_event));
  p->val = ev->val;
  p->mode = (u32)arg_x(c, 2);
  p->value = (u32)arg_x(c, 3);
}

// Ordering of the work around a sync wait is kept by the queue order and the back end's
// submission order, so the wait needs no record.
void qgx_impl_qgxCommandBufferWaitSync(Cpu *) {}

void qgx_impl_qgxCommandBufferBarrier(Cpu *c) {
  auto *p = (p_barrier *)cmd_rec(cmd_of(c), OP_BARRIER, sizeof(p_barrier));
  p->bits = (i32)arg_x(c, 1);
}

// w1 primitive, w2 first vertex, w3 vertex count: one instance from instance 0.
void qgx_impl_qgxCommandBufferDrawArrays(Cpu *c) {
  auto *p = (p_draw *)cmd_rec(cmd_of(c), OP_DRAW, sizeof(p_draw));
  p->prim = (i32)arg_x(c, 1);
  p->first = (i32)arg_x(c, 2);
  p->count = (i32)arg_x(c, 3);
  p->instances = 1;
}

// x1 address, x2 size, w3 fill word.
void qgx_impl_qgxCommandBufferClearBuffer(Cpu *c) {
  auto *p = (p_clear_buf *)cmd_rec(cmd_of(c), OP_CLEAR_BUF, sizeof(p_clear_buf));
  p->addr = arg_x(c, 1);
  p->size = arg_x(c, 2);
  p->value = (u32)arg_x(c, 3);
}

// w1 value, x2 address: the value is written there when the GPU reaches it, a 4-byte fill.
void qgx_impl_qgxCommandBufferReportValue(Cpu *c) {
  auto *p = (p_clear_buf *)cmd_rec(cmd_of(c), OP_CLEAR_BUF, sizeof(p_clear_buf));
  p->addr = arg_x(c, 2);
  p->size = 4;
  p->value = (u32)arg_x(c, 1);
}

}  // namespace

QGX_ENTRY(qgxCommandBufferWaitEvent, qgx_impl_qgxCommandBufferWaitEvent);
QGX_ENTRY(qgxCommandBufferWaitSync, qgx_impl_qgxCommandBufferWaitSync);
QGX_ENTRY(qgxCommandBufferBarrier, qgx_impl_qgxCommandBufferBarrier);
QGX_ENTRY(qgxCommandBufferDrawArrays, qgx_impl_qgxCommandBufferDrawArrays);
QGX_ENTRY(qgxCommandBufferClearBuffer, qgx_impl_qgxCommandBufferClearBuffer);
QGX_ENTRY(qgxCommandBufferReportValue, qgx_impl_qgxCommandBufferReportValue);
