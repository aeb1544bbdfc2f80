// The recording entries that sit beside the command buffer: event signals, counters, buffer
// copies, uniform updates and push constants.
#include <cstring>

#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// The word of the event object, checked as CommandBufferWaitEvent checks it: a signal of an object
// that is no initialised event would hand every replay a wild word pointer to write through.
u32 *event_word(u64 event) {
  const ev_t *ev = (const ev_t *)(uintptr_t)event;
  if (!ev || ev->magic != QGX_EVENT_MAGIC || !ev->val)
    rt_fatal("qgx: CommandBufferSignalEvent on %p, which is not an initialized event", (const void *)ev);
  return ev->val;
}

// Push constants: offset and size are the third and fourth arguments, the data the fifth. The
// offset is taken as unsigned, so a negative one is refused like one past the space instead of
// addressing bytes in front of it.
void push_const(Cpu *c, i32 stage) {
  const u32 offset = (u32)arg_x(c, 2);
  i32 size = (i32)arg_x(c, 3);
  const u8 *data = arg_p<const u8>(c, 4);
  if (offset >= (u32)QGX_C24_BYTES) return;
  if (size > QGX_C24_BYTES - (i32)offset) size = QGX_C24_BYTES - (i32)offset;
  // A size of 0 or less still records the push, without data.
  if (size < 0) size = 0;
  p_push_const *p = (p_push_const *)cmd_rec(cmd_of(c), OP_PUSH_CONST, sizeof(p_push_const) + (size_t)size);
  p->stage = stage;
  p->offset = (i32)offset;
  p->size = size;
  if (size) memcpy(p->data, data, (size_t)size);
}

}  // namespace

// Location and flags (x3, x4) do not change what the replay does.
static void qgx_impl_qgxCommandBufferSignalEvent(Cpu *c) {
  p_signal_event *p = (p_signal_event *)cmd_rec(cmd_of(c), OP_SIGNAL_EVENT, sizeof(p_signal_event));
  p->val = event_word(arg_x(c, 1));
  p->mode = (u32)arg_x(c, 2);
  p->value = (u32)arg_x(c, 5);
}
QGX_ENTRY(qgxCommandBufferSignalEvent, qgx_impl_qgxCommandBufferSignalEvent);

static void qgx_impl_qgxCommandBufferResetCounter(Cpu *c) {
  p_reset_counter *p = (p_reset_counter *)cmd_rec(cmd_of(c), OP_RESET_COUNTER, sizeof(p_reset_counter));
  p->type = (u32)arg_x(c, 1);
}
QGX_ENTRY(qgxCommandBufferResetCounter, qgx_impl_qgxCommandBufferResetCounter);

static void qgx_impl_qgxCommandBufferReportCounter(Cpu *c) {
  p_report_counter *p = (p_report_counter *)cmd_rec(cmd_of(c), OP_REPORT_COUNTER, sizeof(p_report_counter));
  p->type = (u32)arg_x(c, 1);
  p->addr = arg_x(c, 2);
}
QGX_ENTRY(qgxCommandBufferReportCounter, qgx_impl_qgxCommandBufferReportCounter);

// The copy flags (x4) do not change what the replay does.
static void qgx_impl_qgxCommandBufferCopyBufferToBuffer(Cpu *c) {
  p_copy_b2b *p = (p_copy_b2b *)cmd_rec(cmd_of(c), OP_COPY_B2B, sizeof(p_copy_b2b));
  p->src = arg_x(c, 1);
  p->dst = arg_x(c, 2);
  p->size = arg_x(c, 3);
}
QGX_ENTRY(qgxCommandBufferCopyBufferToBuffer, qgx_impl_qgxCommandBufferCopyBufferToBuffer);

// Arguments: buffer address, buffer size, offset, size, data. The data is copied now: the game
// may change it as soon as the call returns.
static void qgx_impl_qgxCommandBufferUpdateUniformBuffer(Cpu *c) {
  const u64 addr = arg_x(c, 1), offset = arg_x(c, 3), size = arg_x(c, 4);
  const u8 *data = arg_p<const u8>(c, 5);
  if (size > QGX_UPDATE_UB_MAX) rt_fatal("qgx: UpdateUniformBuffer of %#llx bytes", (unsigned long long)size);
  qgx_need_read("UpdateUniformBuffer: data", (u64)(uintptr_t)data, size);
  p_update_ub *p = (p_update_ub *)cmd_rec(cmd_of(c), OP_UPDATE_UB, sizeof(p_update_ub) + (size_t)size);
  p->dst = addr + offset;
  p->size = size;
  if (size) memcpy(p->data, data, (size_t)size);
}
QGX_ENTRY(qgxCommandBufferUpdateUniformBuffer, qgx_impl_qgxCommandBufferUpdateUniformBuffer);

// The Deferred forms read the data now as well.
static void qgx_impl_qgxCommandBufferPushGraphicsConstants(Cpu *c) { push_const(c, (i32)(arg_x(c, 1) & 7)); }
QGX_ENTRY(qgxCommandBufferPushGraphicsConstants, qgx_impl_qgxCommandBufferPushGraphicsConstants);
QGX_ENTRY(qgxCommandBufferPushGraphicsConstantsDeferred, qgx_impl_qgxCommandBufferPushGraphicsConstants);

// Compute constants have one stage; the second argument is not read.
static void qgx_impl_qgxCommandBufferPushComputeConstants(Cpu *c) { push_const(c, 5); }
QGX_ENTRY(qgxCommandBufferPushComputeConstants, qgx_impl_qgxCommandBufferPushComputeConstants);
QGX_ENTRY(qgxCommandBufferPushComputeConstantsDeferred, qgx_impl_qgxCommandBufferPushComputeConstants);
