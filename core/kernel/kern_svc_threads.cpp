// The kernel's supervisor calls: threads, priorities, cores, events, handles, waits and
// arbitration. Arguments arrive in x0..x5 (32-bit ones in the low half); results go to x0 (the
// result code) and x1, x2 as each call lists.
#include <cstdlib>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_int.h"

// Serves the thread, event, handle, wait and arbitration calls. kern_svc picks a case by number,
// decodes registers, calls a helper or a kern_ function, and returns 1 once results are in c->x; 0
// passes the number back to svc_body. Handle lookups and changes to thread and event records here
// are made under G, while sleeping and starting a host thread happen after G is released. A caller
// that gives up its core with core_put asks for one again with core_take before it goes back to
// the guest.
std::atomic<u64> g_sync36, g_sync36_set;

namespace {

constexpr int PRIO_MIN = 28;
constexpr int PRIO_MAX = 59;
constexpr u64 TMEM_LIMIT = 0x8000000000ull;

RtThread *need_thread(Cpu *c, u32 imm) {
  if (!c->thread) rt_fatal("kernel: svc %#x on a host thread (no guest thread)", imm);
  return c->thread;
}

// Drops the high half before applying the sign, so a register holding 0x00000000FFFFFFFE reads as
// -2.
inline i32 w(const Cpu *c, int i) { return (i32)(u32)c->x[i]; }
inline u32 uw(const Cpu *c, int i) { return (u32)c->x[i]; }

void create_thread(Cpu *c) {
  u64 entry = c->x[1], arg = c->x[2], stack = c->x[3];
  int prio = w(c, 4), core = w(c, 5);
  if (!entry || !stack || prio < PRIO_MIN || prio > PRIO_MAX || core < -3 || core >= KERN_CORES) {
    c->x[0] = KERN_ERR_STATE;
    return;
  }
  // A negative core means no fixed choice: the thread prefers core 0 and may use the whole
  // KERN_CORE_MASK. Core 1 gives the mask 2, that core alone.
  RtThread *t = thr_new(prio, core >= 0 ? core : 0, core >= 0 ? 1ull << core : KERN_CORE_MASK);
  t->entry = entry;
  t->arg = arg;
  // Rounds down to the 16-byte stack alignment that AArch64 expects: 0x1238 becomes 0x1230.
  t->stack_top = stack & ~15ull;
  plat_mutex_lock(&G);
  thr_link(t);
  // The handle is copied while G is held, so nothing after thr_spawn has to read t, which may
  // already be running.
  u32 h = t->handle;
  plat_mutex_unlock(&G);
  thr_spawn(t);
  if (rt_trace & RT_TRACE_SVC) {
    char at[160];
    rt_log("CreateThread %#x entry %s stack %#llx prio %d core %d", h, ldr_describe(entry, at, sizeof at),
           (unsigned long long)stack, prio, core);
  }
  c->x[0] = KERN_OK;
  c->x[1] = h;
}

// Thread calls that only look a thread up and read or change it under G.
RtThread *thread_arg(Cpu *c, u32 h) REQUIRES(G) { return static_cast<RtThread *>(h_get(c->thread, h, O_THREAD)); }

void start_thread(Cpu *c) {
  plat_mutex_lock(&G);
  RtThread *t = thread_arg(c, uw(c, 0));
  if (t) {
    // The flag is set under G before the signal, so a thread that tests it under G before waiting
    // on cv cannot miss the start.
    t->started = 1;
    plat_cond_signal(&t->cv);
  }
  plat_mutex_unlock(&G);
  c->x[0] = t ? KERN_OK : KERN_ERR_HANDLE;
}

void sleep_call(RtThread *t, i64 ns) {
  plat_mutex_lock(&G);
  // Zero or negative is a yield, not a sleep. The core changes hands only if core_better_waiter
  // finds a candidate; otherwise the thread keeps its core and just gives way on the host.
  if (ns <= 0) {
    int c = t->cur_core;
    if (c >= 0 && core_better_waiter(c, prio_of(t), true)) {
      core_put(t);
      core_take(t);
      plat_mutex_unlock(&G);
    } else {
      plat_mutex_unlock(&G);
      plat_yield();
    }
    return;
  }
  // The core is released before sleeping so that another guest thread can run on it, and G must
  // not be held across sleep_ns or all other kernel calls would stall.
  core_put(t);
  acct(t, S_SLEEP);
  t->wobj = (u64)ns;
  ++t->nblk;
  plat_mutex_unlock(&G);
  u64 t0 = kern_now_ns();
  sleep_ns((u64)ns);
  u64 took = kern_now_ns() - t0;
  plat_mutex_lock(&G);
  ++t->sl_n;
  t->sl_req += (u64)ns;
  // took was measured before core_take, so time spent queueing for a core is not counted as sleep.
  t->sl_act += took;
  core_take(t);
  plat_mutex_unlock(&G);
}

u32 set_core_mask(RtThread *me, RtThread *t, int core, u64 mask) REQUIRES(G) {
  u32 err = KERN_OK;
  // -2 replaces the caller's mask with core 0 alone and skips the checks below.
  if (core == -2) {
    core = 0;
    mask = 1;
  } else {
    // -3 keeps the preferred core, so the new mask is tested against that one: a thread preferring
    // core 2 with mask 3 gets KERN_ERR_CORE. For -1 there is no core to test, and a non-zero mask
    // is enough.
    int check = core == -3 ? (t ? t->core : -1) : core;
    if (mask >= 64 || core < -3 || core >= KERN_CORES) {
      err = KERN_ERR_CORE_RANGE;
    } else if (mask == 0 || (check >= 0 && !((mask >> check) & 1))) {
      err = KERN_ERR_CORE;
    }
  }
  // A bad handle wins over a bad core or mask, and nothing in the record changes until both checks
  // have passed.
  if (!t) return KERN_ERR_HANDLE;
  if (err) return err;
  if (core >= 0) t->core = core;
  t->mask = mask;
  // Only the caller is moved at once, by queueing again under its new mask. For another thread
  // just the record changes here.
  if (t == me && t->cur_core >= 0 && !core_allowed(t, t->cur_core)) {
    core_put(t);
    core_take(t);
  }
  return KERN_OK;
}


void event_call(Cpu *c, u32 imm) {
  u32 h = uw(c, 0);
  plat_mutex_lock(&G);
  u32 r = KERN_OK;
  if (imm == 0x11) {
    if (Event *e = event_get(h, O_EVENT_W)) {
      e->signaled = 1;
      wake_sync_waiters();
    } else {
      r = KERN_ERR_HANDLE;
    }
  } else if (imm == 0x12) {
    // Clearing accepts either end of the event, while signalling above needs the writable handle.
    Event *e = event_get(h, O_EVENT_W);
    if (!e) e = event_get(h, O_EVENT_R);
    if (e) {
      e->signaled = 0;
    } else {
      r = KERN_ERR_HANDLE;
    }
  } else {
    HandleSlot *s = h_peek(h);
    if (Event *e = event_get(h, O_EVENT_R)) {
      // Tests and clears in one step under G: the first call on a signaled event returns KERN_OK,
      // and a second without a new signal returns KERN_ERR_STATE.
      r = e->signaled ? KERN_OK : KERN_ERR_STATE;
      e->signaled = 0;
    } else if (s && s->type == O_THREAD) {
      r = KERN_ERR_STATE;
    } else {
      r = KERN_ERR_HANDLE;
    }
  }
  plat_mutex_unlock(&G);
  if (r == KERN_ERR_HANDLE) rt_log("kernel: event svc %#x: invalid handle %#x", imm, h);
  c->x[0] = r;
}

void create_event(Cpu *c) {
  Event *e = static_cast<Event *>(calloc(1, sizeof(Event)));
  if (!e) rt_fatal("kernel: event allocation");
  // One reference for each of the two handles below, which share this Event.
  e->refs = 2;
  plat_mutex_lock(&G);
  u32 hw = h_new(O_EVENT_W, e);
  u32 hr = h_new(O_EVENT_R, e);
  plat_mutex_unlock(&G);
  c->x[0] = KERN_OK;
  c->x[1] = hw;
  c->x[2] = hr;
}

void transfer_memory(Cpu *c) {
  u64 a = c->x[1], n = c->x[2];
  // a + n < a catches wraparound: 0xFFFFFFFFFFFFF000 plus 0x2000 gives 0x1000. An end exactly at
  // the limit is allowed. Address errors are reported before size errors.
  if (a % 4096 != 0 || a + n < a || a + n > TMEM_LIMIT) {
    c->x[0] = KERN_ERR_ADDRESS;
    return;
  }
  if (n == 0 || n % 4096 != 0) {
    c->x[0] = KERN_ERR_SIZE;
    return;
  }
  KernTransferMemory *tm = static_cast<KernTransferMemory *>(calloc(1, sizeof(KernTransferMemory)));
  if (!tm) rt_fatal("svc: transfer memory allocation");
  *tm = {a, n, uw(c, 3)};
  c->x[0] = KERN_OK;
  c->x[1] = kern_handle_new(KERN_TMEM, tm);
}

// The thread record of a handle under G, with one value read from it.
template <typename F>
void thread_query(Cpu *c, u32 h, F read) {
  plat_mutex_lock(&G);
  RtThread *t = thread_arg(c, h);
  // read runs with G held, so it must not block or take G. It fills only x1 and x2, since x0 is
  // set afterwards; with a bad handle it is not called and those registers keep their values.
  if (t) read(t);
  plat_mutex_unlock(&G);
  c->x[0] = t ? KERN_OK : KERN_ERR_HANDLE;
}

}  // namespace

int kern_svc(Cpu *c, u32 imm) {
  switch (imm) {
    case 0x08:
      create_thread(c);
      return 1;
    case 0x09:
      start_thread(c);
      return 1;
    case 0x0A: {
      RtThread *t = need_thread(c, imm);
      if (t->fiber) kern_exit_from_fiber(t);
      // Must not come back: a return would fall through into the sleep call.
      exit_now(t);
    }
    case 0x0B:
      sleep_call(need_thread(c, imm), (i64)c->x[0]);
      return 1;
    case 0x0C:
      // Reports the stored prio, not prio_of(t), which the yield decisions use.
      thread_query(c, uw(c, 1), [c](RtThread *t) { c->x[1] = (u64)(u32)t->prio; });
      return 1;
    case 0x0D: {
      int prio = w(c, 1);
      if (prio < PRIO_MIN || prio > PRIO_MAX) {
        c->x[0] = KERN_ERR_STATE;
        return 1;
      }
      thread_query(c, uw(c, 0), [prio](RtThread *t) { t->prio = prio; });
      return 1;
    }
    case 0x0E:
      thread_query(c, uw(c, 2), [c](RtThread *t) {
        c->x[1] = (u32)t->core;
        c->x[2] = t->mask;
      });
      return 1;
    case 0x0F: {
      plat_mutex_lock(&G);
      RtThread *t = thread_arg(c, uw(c, 0));
      c->x[0] = set_core_mask(c->thread, t, w(c, 1), c->x[2]);
      plat_mutex_unlock(&G);
      return 1;
    }
    case 0x10: {
      RtThread *t = need_thread(c, imm);
      plat_mutex_lock(&G);
      // A caller without a core first tries to get one, so the answer is where it really runs; the
      // preferred core is only the fallback.
      if (t->cur_core < 0) core_take_num(t);
      c->x[0] = (u64)(t->cur_core >= 0 ? t->cur_core : t->core);
      plat_mutex_unlock(&G);
      return 1;
    }
    case 0x11:
    case 0x12:
    case 0x17:
      event_call(c, imm);
      return 1;
    case 0x15:
      transfer_memory(c);
      return 1;
    case 0x16:
      plat_mutex_lock(&G);
      c->x[0] = handle_close(uw(c, 0));
      plat_mutex_unlock(&G);
      return 1;
    case 0x18: {
      RtThread *t = need_thread(c, imm);
      u64 index;
      c->x[0] = kern_wait_sync(t, reinterpret_cast<const u32 *>(c->x[1]), w(c, 2), (i64)c->x[3], &index);
      c->x[1] = index;
      return 1;
    }
    case 0x19:
      c->x[0] = kern_cancel_sync(c->thread, uw(c, 0));
      return 1;
    case 0x1A:
      c->x[0] = kern_lock_wait(need_thread(c, imm), uw(c, 0), c->x[1], uw(c, 2));
      return 1;
    case 0x1B:
      c->x[0] = kern_lock_release(c->x[0]);
      return 1;
    case 0x1C:
      c->x[0] = kern_cv_wait(need_thread(c, imm), c->x[0], c->x[1], uw(c, 2), (i64)c->x[3]);
      return 1;
    case 0x1D:
      c->x[0] = kern_cv_signal(c->x[0], w(c, 1));
      return 1;
    case 0x25:
      thread_query(c, uw(c, 1), [c](RtThread *t) { c->x[1] = t->id; });
      return 1;
    case 0x34: {
      RtThread *t = need_thread(c, imm);
      u32 type = uw(c, 1);
      // Only type 3 compares 64 bits. For other types 0x100000005 in x2 becomes 5.
      u64 value = type == 3 ? c->x[2] : uw(c, 2);
      c->x[0] = kern_arb_wait(t, c->x[0], type, value, (i64)c->x[3]);
      return 1;
    }
    case 0x35:
      c->x[0] = kern_arb_signal(c->x[0], uw(c, 1), uw(c, 2), w(c, 3));
      return 1;
    case 0x36: {
      RtThread *t = need_thread(c, imm);
      g_sync36.fetch_add(1, std::memory_order_relaxed);
      // The game enabled preemption again: clear the wanted word and yield to a better waiter.
      if (__atomic_exchange_n(reinterpret_cast<u16 *>(t->tlr + 0x102), (u16)0, __ATOMIC_RELAXED)) {
        // Offset 0x102 is the halfword ap_defer sets, one u16 past the disable word at 0x100. A
        // non-zero old value means an interruption was put off while preemption was disabled.
        g_sync36_set.fetch_add(1, std::memory_order_relaxed);
      }
      // ap_sync locks G itself, so it is called without G. It runs even when the word was clear,
      // because a better waiter may be queued anyway.
      ap_sync(t);
      c->x[0] = KERN_OK;
      return 1;
    }
    case 0x45:
      create_event(c);
      return 1;
    default:
      return 0;
  }
}
