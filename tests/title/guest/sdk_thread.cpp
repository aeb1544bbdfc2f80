// The SDK's threads: a ThreadType per thread, the current one found through the thread-local
// area, and every blocking step a supervisor call.
#include "sdk_os.h"

namespace {

// Where each guest function issues its calls: its own address plus an offset inside it.
constexpr u64 AT_SVC = 0x10, AT_CALL = 0x20;

}  // namespace

u64 *sdk_current_slot(Cpu *c) {
  u64 area = guest_ref<u64>(c->tpidrro + TLR_AREA_PTR);
  return &guest_ref<u64>(area + AREA_THREAD);
}

void sdk_set_current_handle(Cpu *c, u32 handle) {
  u64 area = guest_ref<u64>(c->tpidrro + TLR_AREA_PTR);
  guest_ref<u32>(area + AREA_HANDLE) = handle;
}

u32 sdk_current_tag(Cpu *c) { return guest_ref<SdkThread>(*sdk_current_slot(c)).handle; }

u64 sdk_svc(Cpu *c, u32 imm, u64 fn, u64 x0, u64 x1, u64 x2, u64 x3, u64 x4, u64 x5) {
  c->x[0] = x0;
  c->x[1] = x1;
  c->x[2] = x2;
  c->x[3] = x3;
  c->x[4] = x4;
  c->x[5] = x5;
  rt_svc(c, imm, fn + AT_SVC);
  return c->x[0];
}

// vzosInitialize(main thread handle): the main thread's ThreadType.
void sdk_os_Initialize(Cpu *c) {
  SdkThread &t = guest_ref<SdkThread>(title::sdk::main_thread);
  t.handle = (u32)c->x[0];
  *sdk_current_slot(c) = title::sdk::main_thread;
  sdk_set_current_handle(c, t.handle);
}

// Where every thread of the SDK starts: x0 is its ThreadType.
void sdk_os_ThreadEntry(Cpu *c) {
  u64 self = c->x[0];
  *sdk_current_slot(c) = self;
  SdkThread &t = guest_ref<SdkThread>(self);
  sdk_set_current_handle(c, t.handle);
  c->x[0] = t.arg;
  guest_call(c, t.fn, title::sdk::os_thread_entry + AT_CALL);
  sdk_svc(c, SVC_EXIT_THREAD, title::sdk::os_thread_entry);
}

// CreateThread(thread, function, argument, stack, stack size, priority 0..31)
void sdk_os_CreateThread(Cpu *c) {
  u64 self = c->x[0];
  SdkThread &t = guest_ref<SdkThread>(self);
  t.fn = c->x[1];
  t.arg = c->x[2];
  u64 top = c->x[3] + c->x[4];
  u64 prio = (u64)(u32)((i32)c->x[5] + 28);
  u64 r = sdk_svc(c, SVC_CREATE_THREAD, title::sdk::os_create_thread, 0, title::sdk::os_thread_entry, self, top, prio,
                  (u64)(u32)-2);
  if (r == 0) t.handle = (u32)c->x[1];
  c->x[0] = r;
}

void sdk_os_StartThread(Cpu *c) {
  sdk_svc(c, SVC_START_THREAD, title::sdk::os_start_thread, guest_ref<SdkThread>(c->x[0]).handle);
}

// The thread's handle field itself serves as the one-entry handle array.
void sdk_os_WaitThread(Cpu *c) {
  u64 self = c->x[0];
  sdk_svc(c, SVC_WAIT_SYNC, title::sdk::os_wait_thread, 0, self + SDK_THREAD_HANDLE, 1, ~0ull);
}

void sdk_os_DestroyThread(Cpu *c) {
  u64 self = c->x[0];
  sdk_svc(c, SVC_WAIT_SYNC, title::sdk::os_destroy_thread, 0, self + SDK_THREAD_HANDLE, 1, ~0ull);
  sdk_svc(c, SVC_CLOSE_HANDLE, title::sdk::os_destroy_thread, guest_ref<SdkThread>(self).handle);
}

void sdk_os_GetCurrentThread(Cpu *c) { c->x[0] = *sdk_current_slot(c); }

// SleepThread(TimeSpan): the span's nanoseconds arrive in x0.
void sdk_os_SleepThread(Cpu *c) { sdk_svc(c, SVC_SLEEP, title::sdk::os_sleep_thread, c->x[0]); }

void sdk_os_YieldThread(Cpu *c) { sdk_svc(c, SVC_SLEEP, title::sdk::os_yield_thread, 0); }
