// Inside the guest kernel: the thread record, the handle table, the kernel lock and the internal
// operations shared by the kernel's sources. Everything here that is not atomic is guarded by the
// kernel lock G unless its comment says otherwise.
#pragma once

#include <atomic>
#include <csetjmp>

#include "core/kernel/kern_hooks_int.h"
#include "core/kernel/kern.h"
#include "platform/platform.h"

// Wait kinds.
enum : int { W_NONE = 0, W_LOCK = 1, W_CONDVAR = 2, W_ADDRESS = 3, W_SYNC = 4 };
// Accounting states.
enum : int { S_OFF, S_RUN, S_CORE, S_HOST, S_SLEEP, S_SYNC, S_CV, S_LOCK, S_ADDR, S_N };
// Handle slot types.
enum : int { O_FREE = 0, O_THREAD = 1, O_EVENT_R = 2, O_EVENT_W = 3, O_TMEM = 5 };

constexpr int KERN_CORES = 6;
constexpr u64 KERN_CORE_MASK = 0x3F;
constexpr int KERN_HANDLES = 4096;
constexpr u32 KERN_LOCK_WAITERS = 0x40000000u;  // lock word: other threads wait
constexpr u64 KERN_GUEST_STACK = 0x10000000ull;  // host stack reservation of guest threads
constexpr u64 KERN_MAIN_STACK = 0x100000ull;
constexpr int KERN_MAIN_PRIO = 44;

struct Fiber;

// A latency counter of the scheduling diagnostics: total, count and worst of one kind of delay.
struct KernLatency {
  u64 ns, n, max;
};

inline void lat_add(KernLatency *l, u64 d) {
  l->ns += d;
  ++l->n;
  if (d > l->max) l->max = d;
}

// Core-wait diagnostics: how an owner that gave its core up had been asked to, carried from
// core_put to the thread granted the core.
struct DgRel {
  u64 kick, host_end, pc, lr;
  int host, pre, prio;
  u32 h;
};

struct RtThread {
  int preempt;     // atomic: a better waiter asked for this thread's core
  int host_depth;  // nesting of host calls while host tracking is on
  u32 handle;
  u64 id;
  Cpu *cpu;  // the thread's own register file
  Cpu *cur;  // the register file running now (its own or a fiber's)
  u64 entry, arg, stack_top;
  int prio;   // 28..59, lower is more urgent
  int core;   // preferred core
  u64 mask;   // allowed cores
  int started, exited, closed, cancel, is_main;
  PlatCond cv;  // this thread sleeps here, with G or its address-queue lock
  int wkind;    // atomic: wait kind; read by kern_thread_state under G while an address queue owns it
  int woke;
  u64 waddr, wkey;
  u32 wtag, wres;
  u64 wseq;
  RtThread *next;  // wait list or address queue
  RtThread *all;   // list of all threads
  int cur_core;    // held core, -1 for none
  u64 cseq;
  RtThread *cnext;  // core queue
  u8 *tlr;          // guest thread-local region (1536 bytes, kernel region)
  u8 *tls;          // guest thread-pointer block (8192 bytes, kernel region)
  jmp_buf exit_jmp;
  PlatFiber *base_fiber;
  Fiber *fiber;    // guest fiber running now, null on the thread's own context
  Fiber *leaving;  // fiber just left, released after the switch
  int exit_pending;
  u32 tid;
  int st;  // accounting state
  u64 st_since, st_ns[S_N], cpu_last;  // scheduling trace: entry of st, ns per state, CPU ns at the last report
  u64 nblk, npre, pre_since;
  u64 wobj;
  u32 waker;
  u64 wake_at, grant_at;
  KernLatency lw;  // from a wake to the woken thread running
  KernLatency lg;  // from a core grant to the granted thread running
  u64 sl_n, sl_req, sl_act;
  u64 sp_n, sp_ho, sp_site;
  RtThread *target;  // the owner this queued thread asked to yield
  // Asynchronous preemption: the interruption handle (null: never interrupted), the interrupted
  // instruction (atomic), when the last interrupt was sent, and whether one is on its way.
  PlatIntr *hthr;
  u64 ap_rip, ap_last;
  int ap_pending;
  // Core-wait diagnostics (atomic where another thread reads them): start and first class of the
  // current core wait, whether its owner sample was taken; as an owner, when it was asked to
  // yield, whether it was in host code then and when it left it, where it last gave the core up,
  // its last supervisor call; the release that granted this thread its core.
  u64 dg_since, dg_kick, dg_host_end, dg_pc, dg_lr;
  int dg_cls, dg_sampled, dg_host_kick;
  u32 dg_svc;
  DgRel dg_rel;
};

// The CPU bridge reads the first two words through RtThreadHead without including the kernel.
static_assert(__builtin_offsetof(RtThread, preempt) == __builtin_offsetof(RtThreadHead, preempt) &&
                  __builtin_offsetof(RtThread, host_depth) == __builtin_offsetof(RtThreadHead, host_depth),
              "RtThread must begin with the words of RtThreadHead");

struct HandleSlot {
  int type;
  void *obj;
};

struct Event {
  int signaled;
  int refs;  // handle slots that point here
};

// ---- globals under G

extern PlatMutex G;
// Tells the lock analysis that G is held where it holds by a run-time fact the analysis cannot
// see (a lock pointer that was found equal to &G).
inline void g_held(void) ASSERT_CAPABILITY(G) {}
extern HandleSlot g_h[KERN_HANDLES] GUARDED_BY(G);
extern RtThread *g_all GUARDED_BY(G);
extern RtThread *g_wait GUARDED_BY(G);
extern RtThread *g_main;
extern u64 g_wseq GUARDED_BY(G);
extern u64 g_created GUARDED_BY(G);
extern u64 g_main_stack;
extern u64 g_next_id GUARDED_BY(G);
extern std::atomic<u64> g_svcs;

// The calling host thread's guest thread, or null. Read afresh on every call: after a fiber
// switch the same code may run on another host thread.
RtThread *tcur(void);
void tcur_set(RtThread *t);

inline int load_i(const int *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store_i(int *p, int v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline u32 *guest_u32(u64 a) { return reinterpret_cast<u32 *>(a); }
inline u64 *guest_u64(u64 a) { return reinterpret_cast<u64 *>(a); }
inline u32 word_load(u64 a) { return __atomic_load_n(guest_u32(a), __ATOMIC_SEQ_CST); }
inline u32 word_xchg(u64 a, u32 v) { return __atomic_exchange_n(guest_u32(a), v, __ATOMIC_SEQ_CST); }
inline bool word_cas(u64 a, u32 *expect, u32 v) {
  return __atomic_compare_exchange_n(guest_u32(a), expect, v, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

// ---- handles (G held)

u32 h_new(int type, void *obj) REQUIRES(G);
HandleSlot *h_peek(u32 h) REQUIRES(G);
// The object of that type, logging "kernel: invalid handle ..." on a miss. KERN_CUR_THREAD names
// the calling thread t (null on a host thread).
void *h_get(RtThread *t, u32 h, int type) REQUIRES(G);
u32 handle_close(u32 h) REQUIRES(G);
// The event behind handle h when the slot is of that kind (O_EVENT_R or O_EVENT_W), else null.
Event *event_get(u32 h, int type) REQUIRES(G);

// ---- threads

RtThread *thr_new(int prio, int core, u64 mask);
// Tells the early-read watch which touches of guest memory are guest code's and where that code
// was called from; each new guest thread repeats it (two stores), so it holds before the first
// guest code runs.
void kern_touch_hooks(void);
void thr_link(RtThread *t) REQUIRES(G);
// Unlinks a thread that has exited and been closed and frees it (G held).
void thr_free(RtThread *t) REQUIRES(G);
// Starts the host thread of a created guest thread; fatal when it cannot.
void thr_spawn(RtThread *t);
[[noreturn]] void exit_now(RtThread *t);
// ExitThread while a guest fiber runs on t: resumes the thread's own context, which ends it.
[[noreturn]] void kern_exit_from_fiber(RtThread *t);
void sleep_ns(u64 ns);
void acct(RtThread *t, int st);
int st_of(int kind);

// ---- virtual cores (G held unless noted)

int cores_enabled(void);  // any lock state
int core_allowed(const RtThread *t, int c);
int prio_of(const RtThread *t);
void core_take(RtThread *t) REQUIRES(G);
void core_take_num(RtThread *t) REQUIRES(G);
int core_take_gated(RtThread *t) REQUIRES(G);
void core_put(RtThread *t) REQUIRES(G);
// A queued thread that may use core c with prio_of below (or, with or_equal, at most) limit.
RtThread *core_better_waiter(int c, int limit, bool or_equal) REQUIRES(G);
// The checkpoint of a thread that was asked to yield (takes G).
void checkpoint_on(RtThread *t) EXCLUDES(G);

// ---- waits (the named list's lock held)

u32 block(RtThread *t, int kind, i64 ns) REQUIRES(G);
u32 wait_woken(RtThread *t, i64 ns, PlatMutex *m, RtThread **list) REQUIRES(m);
void wake_in(RtThread **list, RtThread *t, u32 res);
void wake(RtThread *t, u32 res) REQUIRES(G);
void wake_sync_waiters(void) REQUIRES(G);
RtThread *pick_in(RtThread *list, int kind, u64 a);

// ---- the kernel's supervisor calls

// Lock words, condition variables and address arbitration: results as the calls return them.
u32 kern_lock_wait(RtThread *t, u32 owner, u64 addr, u32 tag);
u32 kern_lock_release(u64 addr);
u32 kern_cv_wait(RtThread *t, u64 mutex, u64 key, u32 tag, i64 ns);
u32 kern_cv_signal(u64 key, int count);
u32 kern_arb_wait(RtThread *t, u64 addr, u32 type, u64 value, i64 ns);
u32 kern_arb_signal(u64 addr, u32 type, u32 value, i32 count);
// WaitSynchronization: the result and, in *index, the signalled handle's index.
u32 kern_wait_sync(RtThread *t, const u32 *handles, i32 count, i64 ns, u64 *index);
u32 kern_cancel_sync(RtThread *t, u32 h);

// Handles the kernel's calls; 0 when imm is not one of them.
int kern_svc(Cpu *c, u32 imm);
[[noreturn]] void svc_fatal(Cpu *c, u32 imm, u64 pc, const char *why);
// The name of a call number for messages ("unknown" for most).
const char *svc_name(u32 imm);
// The guest frame walk shared by the traps: up to max frames.
void frame_walk(Cpu *c, int max);
