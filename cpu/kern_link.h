// What the CPU bridge needs of the guest kernel. The kernel's thread record RtThread begins with
// its two words preempt and host_depth (in that order, both int), which the dispatcher, the
// host-function entry and the setjmp owners read without including the kernel.
#pragma once

#include "platform/plat_types.h"

struct RtThread;

struct RtThreadHead {
  int preempt;     // set when a better waiter asked this thread to give its core up
  int host_depth;  // nesting of host calls while host tracking is on
};

inline RtThreadHead *rt_thread_head(RtThread *t) { return reinterpret_cast<RtThreadHead *>(t); }

// Yields the calling guest thread's virtual core when a request stands.
void kern_checkpoint(void);
// Releases the caller's virtual core around a blocking call: 1 when one was given up.
int kern_core_away(void);
// Takes a core again when *away is 1, then sets it to 0.
void kern_core_back(int *away);
// Set when host calls are tracked (core diagnostics, asynchronous preemption).
extern int kern_host_track;
// An owner that was asked to yield has left its outermost host call.
void kern_host_left(RtThread *t);
// The operating-system thread id of the game's render thread; 0 until the first present.
extern u32 prof_render_tid;
