// The SDK's threads, mutexes, condition variables, events, system events and fibers, under the
// SDK's own (mangled) names; their guest code is guest/sdk_thread.cpp and guest/sdk_sync.cpp. The
// game's main imports the fiber functions, which the runtime's overrides answer.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

struct SdkFn {
  const char *label;
  const char *cname;
  const char *sym;
};

const SdkFn kThreads[] = {
    {"os_create_thread", "sdk_os_CreateThread", "_ZN2vz2os12CreateThreadEPNS0_10ThreadTypeEPFvPvES3_S3_mi"},
    {"os_start_thread", "sdk_os_StartThread", "_ZN2vz2os11StartThreadEPNS0_10ThreadTypeE"},
    {"os_wait_thread", "sdk_os_WaitThread", "_ZN2vz2os10WaitThreadEPNS0_10ThreadTypeE"},
    {"os_destroy_thread", "sdk_os_DestroyThread", "_ZN2vz2os13DestroyThreadEPNS0_10ThreadTypeE"},
    {"os_current_thread", "sdk_os_GetCurrentThread", "_ZN2vz2os16GetCurrentThreadEv"},
    {"os_sleep_thread", "sdk_os_SleepThread", "_ZN2vz2os11SleepThreadENS_8TimeSpanE"},
    {"os_yield_thread", "sdk_os_YieldThread", "_ZN2vz2os11YieldThreadEv"},
    {"os_thread_entry", "sdk_os_ThreadEntry", ""},
};

const SdkFn kSync[] = {
    {"os_init_mutex", "sdk_os_InitializeMutex", "_ZN2vz2os15InitializeMutexEPNS0_9MutexTypeEbi"},
    {"os_lock_mutex", "sdk_os_LockMutex", "_ZN2vz2os9LockMutexEPNS0_9MutexTypeE"},
    {"os_try_lock_mutex", "sdk_os_TryLockMutex", "_ZN2vz2os12TryLockMutexEPNS0_9MutexTypeE"},
    {"os_unlock_mutex", "sdk_os_UnlockMutex", "_ZN2vz2os11UnlockMutexEPNS0_9MutexTypeE"},
    {"os_init_cv", "sdk_os_InitializeConditionVariable",
     "_ZN2vz2os27InitializeConditionVariableEPNS0_21ConditionVariableTypeE"},
    {"os_wait_cv", "sdk_os_WaitConditionVariable",
     "_ZN2vz2os21WaitConditionVariableEPNS0_21ConditionVariableTypeEPNS0_9MutexTypeE"},
    {"os_timed_wait_cv", "sdk_os_TimedWaitConditionVariable",
     "_ZN2vz2os26TimedWaitConditionVariableEPNS0_21ConditionVariableTypeEPNS0_9MutexTypeENS_8TimeSpanE"},
    {"os_signal_cv", "sdk_os_SignalConditionVariable",
     "_ZN2vz2os23SignalConditionVariableEPNS0_21ConditionVariableTypeE"},
    {"os_broadcast_cv", "sdk_os_BroadcastConditionVariable",
     "_ZN2vz2os26BroadcastConditionVariableEPNS0_21ConditionVariableTypeE"},
    {"os_init_event", "sdk_os_InitializeEvent", "_ZN2vz2os15InitializeEventEPNS0_9EventTypeEbNS0_14EventClearModeE"},
    {"os_signal_event", "sdk_os_SignalEvent", "_ZN2vz2os11SignalEventEPNS0_9EventTypeE"},
    {"os_wait_event", "sdk_os_WaitEvent", "_ZN2vz2os9WaitEventEPNS0_9EventTypeE"},
    {"os_try_wait_event", "sdk_os_TryWaitEvent", "_ZN2vz2os12TryWaitEventEPNS0_9EventTypeE"},
    {"os_clear_event", "sdk_os_ClearEvent", "_ZN2vz2os10ClearEventEPNS0_9EventTypeE"},
    {"os_create_system_event", "sdk_os_CreateSystemEvent",
     "_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb"},
    {"os_writable_handle", "sdk_os_GetWritableHandleOfSystemEvent",
     "_ZN2vz2os30GetWritableHandleOfSystemEventEPKNS0_15SystemEventTypeE"},
    {"os_readable_handle", "sdk_os_GetReadableHandleOfSystemEvent",
     "_ZN2vz2os30GetReadableHandleOfSystemEventEPKNS0_15SystemEventTypeE"},
    {"os_signal_system_event", "sdk_os_SignalSystemEvent", "_ZN2vz2os17SignalSystemEventEPNS0_15SystemEventTypeE"},
    {"os_wait_system_event", "sdk_os_WaitSystemEvent", "_ZN2vz2os15WaitSystemEventEPNS0_15SystemEventTypeE"},
    {"os_try_wait_system_event", "sdk_os_TryWaitSystemEvent",
     "_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE"},
    {"os_clear_system_event", "sdk_os_ClearSystemEvent", "_ZN2vz2os16ClearSystemEventEPNS0_15SystemEventTypeE"},
};

// The SDK's own fiber code, which the runtime replaces by name wherever the game imports it.
const SdkFn kFibers[] = {
    {"os_init_fiber", "sdk_os_InitializeFiber", "_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi"},
    {"os_finalize_fiber", "sdk_os_FinalizeFiber", "_ZN2vz2os13FinalizeFiberEPNS0_9FiberTypeE"},
    {"os_switch_fiber", "sdk_os_SwitchToFiber", "_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE"},
    {"os_current_fiber", "sdk_os_GetCurrentFiber", "_ZN2vz2os15GetCurrentFiberEv"},
};

// Room for the guest addresses of the calls inside each function (return addresses, svc sites).
constexpr u32 kWords = 32;

}  // namespace

void desc_sdk_sync(Title &t) {
  TitleModule &m = t.sdk;
  for (const SdkFn &f : kThreads) m.fn(f.label, f.cname, f.sym, kWords);
  for (const SdkFn &f : kSync) m.fn(f.label, f.cname, f.sym, kWords);
  for (const SdkFn &f : kFibers) m.fn(f.label, f.cname, f.sym, kWords);
  // The main thread's ThreadType, set up by vzosInitialize with the handle vz::init::Start got.
  m.object(DATA, "main_thread", 0x40, 16);
  // How many system events the SDK created: a kernel that binds one object twice shows here.
  m.object(DATA, "system_event_creates", 4, 4, 0, "kzt_sdk_system_event_creates");
  for (const SdkFn &f : kFibers) t.main.plt(f.sym, std::string("plt_") + f.label);
}
