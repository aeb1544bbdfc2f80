// The SDK's mutexes, condition variables, events and system events on the kernel's lock words,
// condition keys and events, and the SDK's own fiber code (which the runtime replaces).
#include "sdk_os.h"

namespace {


bool cas(u32 *w, u32 *expect, u32 v) {
  return __atomic_compare_exchange_n(w, expect, v, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// The lock-word protocol: take it free, else mark it waited for and let the kernel hand it over.
void mutex_lock(Cpu *c, SdkMutex &m, u32 tag, u64 fn) {
  if (m.recursive && (__atomic_load_n(&m.word, __ATOMIC_RELAXED) & ~LOCK_WAITERS) == tag) {
    ++m.count;
    return;
  }
  for (;;) {
    u32 v = 0;
    if (cas(&m.word, &v, tag)) break;
    if (!(v & LOCK_WAITERS) && !cas(&m.word, &v, v | LOCK_WAITERS)) continue;
    sdk_svc(c, SVC_LOCK_WAIT, fn, v & ~LOCK_WAITERS, (u64)(uintptr_t)&m.word, tag);
    if ((__atomic_load_n(&m.word, __ATOMIC_ACQUIRE) & ~LOCK_WAITERS) == tag) break;
  }
  m.count = 1;
}

void mutex_unlock(Cpu *c, SdkMutex &m, u32 tag, u64 fn) {
  if (--m.count > 0) return;
  u32 v = tag;
  if (!cas(&m.word, &v, 0)) sdk_svc(c, SVC_LOCK_RELEASE, fn, (u64)(uintptr_t)&m.word);
}

// Waits on the key with the mutex held; true when it ended by a signal (the mutex is held
// again either way). The kernel hands the mutex back with the wake-up; after a time-out the
// waiter takes it itself.
bool cv_wait(Cpu *c, SdkCondVar &cv, SdkMutex &m, i64 ns, u64 fn) {
  u32 tag = sdk_current_tag(c);
  u32 count = m.count;
  u64 r = sdk_svc(c, SVC_CV_WAIT, fn, (u64)(uintptr_t)&m.word, (u64)(uintptr_t)&cv.key, tag, (u64)ns);
  if (r != 0) mutex_lock(c, m, tag, fn);
  m.count = count;
  return r == 0;
}

void cv_signal(Cpu *c, SdkCondVar &cv, int n, u64 fn) {
  if (__atomic_load_n(&cv.key, __ATOMIC_ACQUIRE)) sdk_svc(c, SVC_CV_SIGNAL, fn, (u64)(uintptr_t)&cv.key, (u64)(u32)n);
}

template <typename T>
T &arg0(Cpu *c) {
  return guest_ref<T>(c->x[0]);
}

}  // namespace

void sdk_os_InitializeMutex(Cpu *c) {
  SdkMutex &m = arg0<SdkMutex>(c);
  m = {0, (u32)(c->x[1] & 1), 0, 0};
}

void sdk_os_LockMutex(Cpu *c) { mutex_lock(c, arg0<SdkMutex>(c), sdk_current_tag(c), title::sdk::os_lock_mutex); }

void sdk_os_TryLockMutex(Cpu *c) {
  SdkMutex &m = arg0<SdkMutex>(c);
  u32 tag = sdk_current_tag(c), v = 0;
  bool own = m.recursive && (__atomic_load_n(&m.word, __ATOMIC_RELAXED) & ~LOCK_WAITERS) == tag;
  if (own) {
    ++m.count;
  } else if (cas(&m.word, &v, tag)) {
    m.count = 1;
    own = true;
  }
  c->x[0] = own;
}

void sdk_os_UnlockMutex(Cpu *c) {
  mutex_unlock(c, arg0<SdkMutex>(c), sdk_current_tag(c), title::sdk::os_unlock_mutex);
}

void sdk_os_InitializeConditionVariable(Cpu *c) { arg0<SdkCondVar>(c).key = 0; }

void sdk_os_WaitConditionVariable(Cpu *c) {
  cv_wait(c, arg0<SdkCondVar>(c), guest_ref<SdkMutex>(c->x[1]), -1, title::sdk::os_wait_cv);
}

// 0 when signalled, 1 when the time ran out (ConditionVariableStatus).
void sdk_os_TimedWaitConditionVariable(Cpu *c) {
  bool woken = cv_wait(c, arg0<SdkCondVar>(c), guest_ref<SdkMutex>(c->x[1]), (i64)c->x[2], title::sdk::os_timed_wait_cv);
  c->x[0] = woken ? 0 : 1;
}

void sdk_os_SignalConditionVariable(Cpu *c) { cv_signal(c, arg0<SdkCondVar>(c), 1, title::sdk::os_signal_cv); }

void sdk_os_BroadcastConditionVariable(Cpu *c) { cv_signal(c, arg0<SdkCondVar>(c), -1, title::sdk::os_broadcast_cv); }

void sdk_os_InitializeEvent(Cpu *c) {
  SdkEvent &e = arg0<SdkEvent>(c);
  e = {};
  e.signaled = (u32)(c->x[1] & 1);
  e.clear_mode = (u32)c->x[2];
}

namespace {

// Runs body on the event named by x0 with its mutex held; body gets the event and the call site.
template <typename F>
void under_event_lock(Cpu *c, u64 fn, F body) {
  SdkEvent &e = arg0<SdkEvent>(c);
  u32 tag = sdk_current_tag(c);
  mutex_lock(c, e.m, tag, fn);
  body(e);
  mutex_unlock(c, e.m, tag, fn);
}

}  // namespace

void sdk_os_SignalEvent(Cpu *c) {
  u64 fn = title::sdk::os_signal_event;
  under_event_lock(c, fn, [c, fn](SdkEvent &e) {
    e.signaled = 1;
    cv_signal(c, e.cv, e.clear_mode ? 1 : -1, fn);
  });
}

void sdk_os_WaitEvent(Cpu *c) {
  u64 fn = title::sdk::os_wait_event;
  under_event_lock(c, fn, [c, fn](SdkEvent &e) {
    while (!e.signaled) cv_wait(c, e.cv, e.m, -1, fn);
    if (e.clear_mode) e.signaled = 0;
  });
}

void sdk_os_TryWaitEvent(Cpu *c) {
  bool was = false;
  under_event_lock(c, title::sdk::os_try_wait_event, [&was](SdkEvent &e) {
    was = e.signaled;
    if (was && e.clear_mode) e.signaled = 0;
  });
  c->x[0] = was;
}

void sdk_os_ClearEvent(Cpu *c) {
  under_event_lock(c, title::sdk::os_clear_event, [](SdkEvent &e) { e.signaled = 0; });
}

// CreateSystemEvent(event, clear mode, inter-process): a kernel event.
void sdk_os_CreateSystemEvent(Cpu *c) {
  u64 self = c->x[0];
  u32 mode = (u32)c->x[1];
  u64 r = sdk_svc(c, SVC_CREATE_EVENT, title::sdk::os_create_system_event);
  if (r == 0) {
    guest_ref<SdkSystemEvent>(self) = {(u32)c->x[2], (u32)c->x[1], mode, 1};
    __atomic_fetch_add(&guest_ref<u32>(title::sdk::system_event_creates), 1, __ATOMIC_RELAXED);
  }
  c->x[0] = r;
}

void sdk_os_GetWritableHandleOfSystemEvent(Cpu *c) { c->x[0] = arg0<SdkSystemEvent>(c).writable; }
void sdk_os_GetReadableHandleOfSystemEvent(Cpu *c) { c->x[0] = arg0<SdkSystemEvent>(c).readable; }

void sdk_os_SignalSystemEvent(Cpu *c) {
  sdk_svc(c, SVC_SIGNAL_EVENT, title::sdk::os_signal_system_event, arg0<SdkSystemEvent>(c).writable);
}

// The readable handle's own field serves as the one-entry handle array.
void sdk_os_WaitSystemEvent(Cpu *c) {
  u64 self = c->x[0];
  SdkSystemEvent &e = guest_ref<SdkSystemEvent>(self);
  u64 fn = title::sdk::os_wait_system_event;
  for (;;) {
    sdk_svc(c, SVC_WAIT_SYNC, fn, 0, self, 1, ~0ull);
    // An automatic event is taken by the one waiter that resets it; the others wait again.
    if (!e.clear_mode || sdk_svc(c, SVC_RESET_SIGNAL, fn, e.readable) == 0) return;
  }
}

void sdk_os_TryWaitSystemEvent(Cpu *c) {
  u64 self = c->x[0];
  SdkSystemEvent &e = guest_ref<SdkSystemEvent>(self);
  u64 fn = title::sdk::os_try_wait_system_event;
  bool set = sdk_svc(c, SVC_WAIT_SYNC, fn, 0, self, 1, 0) == 0;
  if (set && e.clear_mode) set = sdk_svc(c, SVC_RESET_SIGNAL, fn, e.readable) == 0;
  c->x[0] = set;
}

void sdk_os_ClearSystemEvent(Cpu *c) {
  sdk_svc(c, SVC_CLEAR_EVENT, title::sdk::os_clear_system_event, arg0<SdkSystemEvent>(c).readable);
}

// The SDK's own fibers never run here: the runtime answers these functions by name. Reaching one
// means a binding went wrong, and the SDK aborts.
namespace {
void fiber_unbound(Cpu *c, u64 fn) { sdk_svc(c, SVC_BREAK, fn, 0); }
}  // namespace
void sdk_os_InitializeFiber(Cpu *c) { fiber_unbound(c, title::sdk::os_init_fiber); }
void sdk_os_FinalizeFiber(Cpu *c) { fiber_unbound(c, title::sdk::os_finalize_fiber); }
void sdk_os_SwitchToFiber(Cpu *c) { fiber_unbound(c, title::sdk::os_switch_fiber); }
void sdk_os_GetCurrentFiber(Cpu *c) { fiber_unbound(c, title::sdk::os_current_fiber); }
