// Command and control memory of a command buffer: the byte counts the game sees, and the game's
// memory callback with the bits that disable it.
//
// The runtime never writes the game's command or control memory; it only keeps counts that
// behave like the console's.
#include <atomic>

#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_cmd_copies.h"
#include "gfx/qgx/api/qgx_api_cmd_int.h"
#include "gfx/qgx/api/qgx_api_cmd_mem.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "platform/plat_thread.h"

namespace {

// Disable bits, stored as bits | CB_SET so that a stored value is never null; a command buffer
// without bits has no entry.
enum : u64 { CB_NO_COMMAND = 1, CB_NO_CONTROL = 2, CB_SET = 0x100 };

PlatMutex cb_lock;
// Command buffer address -> its disable bits.
qgx_hmap cb_off GUARDED_BY(cb_lock) = {nullptr, nullptr, 8, 0, 0};

void default_mem_call(Cpu *c, u64 callback, u64 cmdbuf, u64 event, u64 min, u64 data) {
  rt_call(c, callback, 4, cmdbuf, event, min, data);
}
std::atomic<QgxCmdMemCall> mem_call;

u64 cb_bits(const cmd_t *o) {
  const u64 key = (u64)(uintptr_t)o;
  plat_mutex_lock_shared(&cb_lock);
  const u64 v = (u64)(uintptr_t)qgx_hm_get(&cb_off, &key);
  plat_mutex_unlock_shared(&cb_lock);
  return v & ~(u64)CB_SET;
}

void cb_set(const cmd_t *o, u64 bit, bool disabled) {
  const u64 key = (u64)(uintptr_t)o;
  plat_mutex_lock(&cb_lock);
  u64 bits = (u64)(uintptr_t)qgx_hm_get(&cb_off, &key) & ~(u64)CB_SET;
  bits = disabled ? bits | bit : bits & ~bit;
  if (bits)
    qgx_hm_put(&cb_off, &key, (void *)(uintptr_t)(bits | CB_SET));
  else
    qgx_hm_del(&cb_off, &key);
  plat_mutex_unlock(&cb_lock);
}

}  // namespace

void qgx_cmd_set_mem_call(QgxCmdMemCall fn) { mem_call.store(fn, std::memory_order_release); }

void qgx_cmd_cb_reset(void) {
  plat_mutex_lock(&cb_lock);
  qgx_hm_clear(&cb_off, nullptr);
  plat_mutex_unlock(&cb_lock);
}

void cmd_cb_clear(const cmd_t *o) { cb_set(o, CB_NO_COMMAND | CB_NO_CONTROL, false); }

void cmd_memory_event(Cpu *c, cmd_t *o, int event, u64 min) {
  if (!o->cb) return;
  if (cb_bits(o) & (event == CMD_EVENT_COMMAND ? CB_NO_COMMAND : CB_NO_CONTROL)) return;
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: command buffer %p: memory callback %p (%s memory, %llu bytes)", (void *)o, (void *)(uintptr_t)o->cb,
           event == CMD_EVENT_COMMAND ? "command" : "control", (unsigned long long)min);
  QgxCmdMemCall call = mem_call.load(std::memory_order_acquire);
  (call ? call : default_mem_call)(c, o->cb, (u64)(uintptr_t)o, (u64)event, min, o->cb_data);
}

// ---- Entry points ----

static void qgx_impl_qgxCommandBufferSetMemoryCallback(Cpu *c) { cmd_of(c)->cb = arg_x(c, 1); }
QGX_ENTRY(qgxCommandBufferSetMemoryCallback, qgx_impl_qgxCommandBufferSetMemoryCallback);

static void qgx_impl_qgxCommandBufferSetMemoryCallbackData(Cpu *c) { cmd_of(c)->cb_data = arg_x(c, 1); }
QGX_ENTRY(qgxCommandBufferSetMemoryCallbackData, qgx_impl_qgxCommandBufferSetMemoryCallbackData);

static void qgx_impl_qgxCommandBufferGetMemoryCallback(Cpu *c) { ret_x(c, cmd_of(c)->cb); }
QGX_ENTRY(qgxCommandBufferGetMemoryCallback, qgx_impl_qgxCommandBufferGetMemoryCallback);

static void qgx_impl_qgxCommandBufferGetMemoryCallbackData(Cpu *c) { ret_x(c, cmd_of(c)->cb_data); }
QGX_ENTRY(qgxCommandBufferGetMemoryCallbackData, qgx_impl_qgxCommandBufferGetMemoryCallbackData);

// API booleans are read from the low byte of their register.
static void qgx_impl_qgxCommandBufferSetCommandMemoryCallbackEnabled(Cpu *c) {
  cb_set(cmd_of(c), CB_NO_COMMAND, (u8)arg_x(c, 1) == 0);
}
QGX_ENTRY(qgxCommandBufferSetCommandMemoryCallbackEnabled, qgx_impl_qgxCommandBufferSetCommandMemoryCallbackEnabled);

static void qgx_impl_qgxCommandBufferSetControlMemoryCallbackEnabled(Cpu *c) {
  cb_set(cmd_of(c), CB_NO_CONTROL, (u8)arg_x(c, 1) == 0);
}
QGX_ENTRY(qgxCommandBufferSetControlMemoryCallbackEnabled, qgx_impl_qgxCommandBufferSetControlMemoryCallbackEnabled);

// The command memory itself (pool, offset) is never written; only its size counts.
static void qgx_impl_qgxCommandBufferAddCommandMemory(Cpu *c) {
  cmd_t *o = cmd_of(c);
  o->game_size = arg_x(c, 3);
  o->cmd_used = 0;
  o->hw_used = 0;
}
QGX_ENTRY(qgxCommandBufferAddCommandMemory, qgx_impl_qgxCommandBufferAddCommandMemory);

static void qgx_impl_qgxCommandBufferAddControlMemory(Cpu *c) {
  cmd_t *o = cmd_of(c);
  const u64 addr = arg_x(c, 1), size = arg_x(c, 2);
  cmd_copies_release(addr, size);
  o->ctl = addr;
  o->ctl_size = size;
  o->ctl_used = 0;
}
QGX_ENTRY(qgxCommandBufferAddControlMemory, qgx_impl_qgxCommandBufferAddControlMemory);

static u64 used_of(u64 used, u64 size) { return used < size ? used : size; }
static u64 free_of(u64 used, u64 size) { return used < size ? size - used : 0; }

static void qgx_impl_qgxCommandBufferGetCommandMemorySize(Cpu *c) { ret_x(c, cmd_of(c)->game_size); }
QGX_ENTRY(qgxCommandBufferGetCommandMemorySize, qgx_impl_qgxCommandBufferGetCommandMemorySize);

static void qgx_impl_qgxCommandBufferGetCommandMemoryUsed(Cpu *c) {
  ret_x(c, used_of(cmd_of(c)->hw_used, cmd_of(c)->game_size));
}
QGX_ENTRY(qgxCommandBufferGetCommandMemoryUsed, qgx_impl_qgxCommandBufferGetCommandMemoryUsed);

static void qgx_impl_qgxCommandBufferGetCommandMemoryFree(Cpu *c) {
  ret_x(c, free_of(cmd_of(c)->hw_used, cmd_of(c)->game_size));
}
QGX_ENTRY(qgxCommandBufferGetCommandMemoryFree, qgx_impl_qgxCommandBufferGetCommandMemoryFree);

static void qgx_impl_qgxCommandBufferGetControlMemorySize(Cpu *c) { ret_x(c, cmd_of(c)->ctl_size); }
QGX_ENTRY(qgxCommandBufferGetControlMemorySize, qgx_impl_qgxCommandBufferGetControlMemorySize);

static void qgx_impl_qgxCommandBufferGetControlMemoryUsed(Cpu *c) {
  ret_x(c, used_of(cmd_of(c)->ctl_used, cmd_of(c)->ctl_size));
}
QGX_ENTRY(qgxCommandBufferGetControlMemoryUsed, qgx_impl_qgxCommandBufferGetControlMemoryUsed);

static void qgx_impl_qgxCommandBufferGetControlMemoryFree(Cpu *c) {
  ret_x(c, free_of(cmd_of(c)->ctl_used, cmd_of(c)->ctl_size));
}
QGX_ENTRY(qgxCommandBufferGetControlMemoryFree, qgx_impl_qgxCommandBufferGetControlMemoryFree);
