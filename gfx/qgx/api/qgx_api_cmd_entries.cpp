// Command buffer life and recording: Initialize, Finalize, Begin/EndRecording and the inline use
// of finished recordings.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_cmd_copies.h"
#include "gfx/qgx/api/qgx_api_cmd_mem.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// The game's command buffer object.
constexpr size_t QGX_CMDBUF_BYTES = 160;

// What the console asks a memory callback for at least.
constexpr u64 MIN_COMMAND = 512, MIN_CONTROL = 256;

// BEGIN and END are not part of the console byte count.
void put_frame(cmd_t *o, u32 op) {
  cmd_reserve(o, 32);
  qgx_op_put(o->cur, op, 0);
  o->cur += 8;
  o->cmd_used += 8;
  if (op == OP_BEGIN) o->last_rec = 8;
}

void call_commands(Cpu *c, const char *what) {
  cmd_t *o = cmd_of(c);
  const i32 n = (i32)arg_x(c, 1);
  const u64 *handles = arg_p<const u64>(c, 2);
  if (n <= 0) return;
  if (!handles) rt_fatal("qgx: %s of %d handles with a null array", what, n);
  char name[32];
  snprintf(name, sizeof name, "%s: handle array", what);
  qgx_need_read(name, (u64)(uintptr_t)handles, (u64)n * sizeof(u64));
  for (i32 i = 0; i < n; i++) cmd_inline(o, handles[i], what);
}

}  // namespace

static void qgx_impl_qgxCommandBufferInitialize(Cpu *c) {
  cmd_t *o = cmd_of(c);
  memset((void *)o, 0, QGX_CMDBUF_BYTES);
  o->magic = QGX_CMD_MAGIC;
  o->dev = arg_x(c, 1);
  o->inline_cur = ~0ull;
  o->inline_end = 0;
  cmd_cb_clear(o);
  ret_x(c, 1);
}
QGX_ENTRY(qgxCommandBufferInitialize, qgx_impl_qgxCommandBufferInitialize);

static void qgx_impl_qgxCommandBufferFinalize(Cpu *c) {
  cmd_t *o = cmd_of(c);
  free(o->seg);
  o->seg = o->cur = o->end = nullptr;
  o->magic = 0;
  cmd_cb_clear(o);
}
QGX_ENTRY(qgxCommandBufferFinalize, qgx_impl_qgxCommandBufferFinalize);

static void qgx_impl_qgxCommandBufferBeginRecording(Cpu *c) {
  cmd_t *o = cmd_of(c);
  if (o->recording) rt_log("qgx: BeginRecording on command buffer %p while it records", (void *)o);
  o->recording = 1;
  o->cur = o->seg;
  put_frame(o, OP_BEGIN);
  if (o->game_size == 0) cmd_memory_event(c, o, CMD_EVENT_COMMAND, MIN_COMMAND);
}
QGX_ENTRY(qgxCommandBufferBeginRecording, qgx_impl_qgxCommandBufferBeginRecording);

static void qgx_impl_qgxCommandBufferEndRecording(Cpu *c) {
  cmd_t *o = cmd_of(c);
  if (!o->recording || !o->seg) rt_fatal("qgx: EndRecording on command buffer %p, which does not record", (void *)o);
  if (o->ctl_size == 0) cmd_memory_event(c, o, CMD_EVENT_CONTROL, MIN_CONTROL);
  put_frame(o, OP_END);
  o->recording = 0;
  ret_x(c, cmd_copy_register(o));
}
QGX_ENTRY(qgxCommandBufferEndRecording, qgx_impl_qgxCommandBufferEndRecording);

static void qgx_impl_qgxCommandBufferIsRecording(Cpu *c) { ret_x(c, cmd_of(c)->recording != 0); }
QGX_ENTRY(qgxCommandBufferIsRecording, qgx_impl_qgxCommandBufferIsRecording);

static void qgx_impl_qgxCommandBufferCallCommands(Cpu *c) { call_commands(c, "CallCommands"); }
QGX_ENTRY(qgxCommandBufferCallCommands, qgx_impl_qgxCommandBufferCallCommands);

static void qgx_impl_qgxCommandBufferCopyCommands(Cpu *c) { call_commands(c, "CopyCommands"); }
QGX_ENTRY(qgxCommandBufferCopyCommands, qgx_impl_qgxCommandBufferCopyCommands);
