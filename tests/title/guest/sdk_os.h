// The SDK's operating-system objects as the title lays them out in guest memory, and the
// supervisor calls its guest code makes.
#pragma once

#include "guest.h"

// ThreadType: the handle first, so that its address is a one-entry handle array.
struct SdkThread {
  u32 handle;
  u32 pad;
  u64 fn;
  u64 arg;
};
constexpr u64 SDK_THREAD_HANDLE = 0;

// MutexType: the lock word (the owner's handle, bit 30 while others wait).
struct SdkMutex {
  u32 word;
  u32 recursive;
  u32 count;
  u32 pad;
};

// ConditionVariableType: the key word (1 while threads wait).
struct SdkCondVar {
  u32 key;
};

// EventType: a flag under a mutex and a condition variable.
struct SdkEvent {
  SdkMutex m;
  SdkCondVar cv;
  u32 signaled;
  u32 clear_mode;  // 0 manual, 1 automatic
};

// SystemEventType: a kernel event's two ends.
struct SdkSystemEvent {
  u32 readable;
  u32 writable;
  u32 clear_mode;
  u32 state;
};

constexpr u32 LOCK_WAITERS = 0x40000000u;

// The runtime stores at offset 0x1F8 of the thread-local region the address of its offset 0x200,
// where the SDK keeps its per-thread area; the current ThreadType sits in it.
constexpr u64 TLR_AREA_PTR = 0x1F8;
constexpr u64 AREA_THREAD = 0x10;
// The current thread's handle, kept in the area too (the SDK's audio lock reads it here).
constexpr u64 AREA_HANDLE = 0x1B0;

enum : u32 {
  SVC_CREATE_THREAD = 0x08,
  SVC_START_THREAD = 0x09,
  SVC_EXIT_THREAD = 0x0A,
  SVC_SLEEP = 0x0B,
  SVC_SIGNAL_EVENT = 0x11,
  SVC_CLEAR_EVENT = 0x12,
  SVC_CLOSE_HANDLE = 0x16,
  SVC_RESET_SIGNAL = 0x17,
  SVC_WAIT_SYNC = 0x18,
  SVC_LOCK_WAIT = 0x1A,
  SVC_LOCK_RELEASE = 0x1B,
  SVC_CV_WAIT = 0x1C,
  SVC_CV_SIGNAL = 0x1D,
  SVC_BREAK = 0x26,
  SVC_CREATE_EVENT = 0x45,
};

// The current thread's ThreadType slot, and its handle (the tag of the SDK's lock words).
u64 *sdk_current_slot(Cpu *c);
u32 sdk_current_tag(Cpu *c);
void sdk_set_current_handle(Cpu *c, u32 handle);
// A supervisor call issued inside the guest function fn; returns x0.
u64 sdk_svc(Cpu *c, u32 imm, u64 fn, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0);
