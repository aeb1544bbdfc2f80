// --probe-kernel: the platform's threads, condition time-outs and sleeps on the first thread,
// then the guest kernel as the game's translated code reaches it, on the guest main thread:
// supervisor calls, guest threads, lock hand-off, condition variables, the address arbiter and
// events (this file); cores, fibers, exits, the lifted tick and ExitProcess (kernel_probe_cores).
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_guest.h"
#include "platform/platform.h"
#include "probes/kernel_probe_int.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"

namespace kprobe {

// Guest addresses of the host functions and stubs the tests use. probe_kernel fills it before the
// guest main thread starts.
Addrs A;

namespace {

int g_failures;

constexpr u32 WAITERS = 0x40000000u;  // lock word: others wait
// All ones, the same 64 bits as the timeout of -1 in the job records.
constexpr u64 FOREVER = ~0ull;
const char kTick[] = "_ZN2vz2os13GetSystemTickEv";

// ---- records handed to guest threads in x0

struct LockJob {
  u32 *lock;
  u32 *key;
  // The thread's own handle. It exists only once the thread is created, so the tests fill it in
  // between create and start.
  u32 tag;
  u32 r;
  int idx;
  // 1 if the lock word named this thread when the condition wait returned.
  int held;
};

// The waiter writes r just before it exits, so the test reads it after join.
struct ArbJob {
  int type;
  int value;
  int idx;
  i64 timeout;
  u32 r;
};

struct EvJob {
  u32 h;
  u32 r;
  u32 idx;
  i64 timeout;
  // Nonzero makes the thread hold back from its wait until go is set.
  int delay;
  int go;
};

// Tests reset the count and not the slots, so a slot at or above the count may hold an older run's
// entry.
std::atomic<int> g_order_n;
int g_order[8];
u32 *g_arb;
u64 *w64;
u32 *g_lockw, *g_keyw;
// The key value cv_signaller read, or -1 if it did not get the lock.
std::atomic<int> g_seen_key;

PlatMutex g_pm;
PlatCond g_pc;
// Guarded by g_pm. It steps from 0 to 1 (worker running), 2 (first thread answered) and 3 (worker
// done).
int g_pv;

// fetch_add gives each caller its own slot. Entries past the eighth are dropped, though the count
// still grows.
void order_add(int idx) {
  int i = g_order_n.fetch_add(1);
  if (i < 8) __atomic_store_n(&g_order[i], idx, __ATOMIC_RELEASE);
}

// The recorded order as "1 3 4 0 2" in buf; true when it is exactly want.
bool order_is(const char *want, int n, char *buf) {
  // buf must hold 64 bytes. Join the recording threads first, because the count rises before the
  // slot is filled.
  int got = std::min(g_order_n.load(), 8);
  buf[0] = 0;
  size_t at = 0;
  for (int i = 0; i < got; ++i) {
    at += (size_t)snprintf(buf + at, 64 - at, i ? " %d" : "%d", __atomic_load_n(&g_order[i], __ATOMIC_ACQUIRE));
  }
  return got == n && strcmp(buf, want) == 0;
}

void user_lock(Cpu *c, u32 *word, u32 tag) { kern_guest_lock(c, word, tag); }
void user_unlock(Cpu *c, u32 *word, u32 tag) { kern_guest_unlock(c, word, tag); }

// ---- host functions that run as guest threads

void lock_waiter(Cpu *c) {
  LockJob *j = reinterpret_cast<LockJob *>(c->x[0]);
  user_lock(c, j->lock, j->tag);
  // Recorded while the lock is held, so the slots follow the order in which the waiters got it.
  order_add(j->idx);
  user_unlock(c, j->lock, j->tag);
  exit_thread(c);
}

// Takes the lock, gives it up in the condition wait and expects to own it again on return. The
// index is recorded before the unlock, so the recorded order is the order of ownership.
void cv_waiter(Cpu *c) {
  LockJob *j = reinterpret_cast<LockJob *>(c->x[0]);
  user_lock(c, j->lock, j->tag);
  j->r = sv(c, 0x1C, ga(j->lock), ga(j->key), j->tag, FOREVER);
  // The WAITERS bit is masked off, since other threads may be queued on the lock at this moment.
  j->held = (__atomic_load_n(j->lock, __ATOMIC_ACQUIRE) & ~WAITERS) == j->tag;
  order_add(j->idx);
  user_unlock(c, j->lock, j->tag);
  exit_thread(c);
}

// Waits at most 200 ms, so a lost wakeup ends as a time-out and not as a hang. It unlocks only
// after result 0, as a wait that timed out is taken not to own the lock.
void cv_order_waiter(Cpu *c) {
  LockJob *j = reinterpret_cast<LockJob *>(c->x[0]);
  user_lock(c, j->lock, j->tag);
  j->r = sv(c, 0x1C, ga(j->lock), ga(j->key), j->tag, 200000000);
  if (j->r == 0) user_unlock(c, j->lock, j->tag);
  exit_thread(c);
}

void arb_waiter(Cpu *c) {
  ArbJob *j = reinterpret_cast<ArbJob *>(c->x[0]);
  // The value is widened without its sign, so -1 would go in as 0xFFFFFFFF, while the timeout
  // keeps its sign and -1 becomes FOREVER.
  j->r = sv(c, 0x34, ga(g_arb), (u64)j->type, (u64)(u32)j->value, (u64)j->timeout);
  exit_thread(c);
}

void event_waiter(Cpu *c) {
  // With delay set the thread polls go first, which lets test_events cancel it before it has begun
  // to wait.
  EvJob *j = reinterpret_cast<EvJob *>(c->x[0]);
  while (j->delay && !__atomic_load_n(&j->go, __ATOMIC_ACQUIRE)) sv(c, 0x0B, 1000000);
  // The call takes the guest address of a handle list, so even a single handle goes into guest
  // memory.
  u32 *arr = galloc<u32>();
  *arr = j->h;
  j->r = sv(c, 0x18, 0, ga(arr), 1, (u64)j->timeout);
  // The call leaves the index of the signalled handle in x1.
  j->idx = (u32)c->x[1];
  exit_thread(c);
}

// ---- the platform case, on the process's first thread

void plat_worker(void *arg) {
  // Other half of the handshake in test_platform: publish 1, wait for 2, leave 3. The wait
  // releases g_pm, which lets the first thread make its step.
  plat_mutex_lock(&g_pm);
  g_pv = (int)(uintptr_t)arg;
  plat_cond_broadcast(&g_pc);
  while (g_pv != 2) plat_cond_wait(&g_pc, &g_pm);
  g_pv = 3;
  plat_mutex_unlock(&g_pm);
}

// One batch of 21 timed 1 ms sleeps; the median overshoot in ns, or -1 when one ended early.
i64 sleep_batch(double *median_ms, double *max_ms) {
  // An odd count, so after sorting over[10] is the true median and over[20] the maximum.
  u64 over[21];
  bool early = false;
  for (u64 &o : over) {
    u64 t0 = plat_now_ns();
    plat_sleep_ns(1000000);
    u64 el = plat_now_ns() - t0;
    if (el < 1000000) {
      fail("plat_sleep_ns(1 ms) returned after %llu ns", (unsigned long long)el);
      early = true;
    }
    // A sleep that ended early counts as 0; the unsigned subtraction would otherwise wrap to a
    // huge overshoot.
    o = el > 1000000 ? el - 1000000 : 0;
  }
  std::sort(over, over + 21);
  *median_ms = over[10] / 1e6;
  *max_ms = over[20] / 1e6;
  return early ? -1 : (i64)over[10];
}

void test_platform(void) {
  PlatThread *t = plat_thread_new(plat_worker, reinterpret_cast<void *>(uintptr_t{1}), "probe-kernel plat");
  if (!t) {
    fail("plat_thread_new");
  } else {
    plat_mutex_lock(&g_pm);
    while (g_pv != 1) {
      // A return of 0 means the time ran out. g_pv is looked at again, because the worker may have
      // set it just as the wait expired.
      if (!plat_cond_wait_ns(&g_pc, &g_pm, 5000000000ull) && g_pv != 1) {
        fail("plat thread did not start (%d)", g_pv);
        break;
      }
    }
    g_pv = 2;
    plat_cond_broadcast(&g_pc);
    plat_mutex_unlock(&g_pm);
    plat_thread_join(t);
    if (g_pv != 3) fail("plat thread did not finish (%d)", g_pv);
  }

  static PlatMutex m;
  static PlatCond cv;
  plat_mutex_lock(&m);
  u64 t0 = plat_now_ns();
  // Nothing signals cv, so the 2 ms wait must return 0. The elapsed time is checked against a
  // looser 1 ms.
  int r = plat_cond_wait_ns(&cv, &m, 2000000);
  if (r != 0 || plat_now_ns() - t0 < 1000000) fail("plat_cond_wait_ns timeout");
  plat_mutex_unlock(&m);
  // Must succeed now that the mutex has been unlocked after the timed wait.
  if (!plat_mutex_trylock(&m)) {
    fail("plat_mutex_trylock");
  } else {
    plat_mutex_unlock(&m);
  }

  // A loaded machine may delay one batch: up to three batches, each printed; one must hold.
  bool ok = false;
  for (int batch = 0; batch < 3 && !ok; ++batch) {
    double med, mx;
    i64 r2 = sleep_batch(&med, &mx);
    printf("  plat_sleep_ns(1 ms) overshoot: median %.3f ms, max %.3f ms\n", med, mx);
    // An early return was already reported by sleep_batch and is not put down to load, so no
    // further batch runs.
    if (r2 < 0) return;
    ok = r2 < 500000;
    if (!ok && batch == 2) fail("plat_sleep_ns(1 ms) median overshoot %.3f ms (want < 0.5)", med);
  }
}

// ---- guest groups of the synchronisation part

void test_main_thread(Cpu *c) {
  // Checks the state the guest main thread starts with: the same Cpu, sp at the very top of its
  // stack, and a word at TLR+0x1F8 that points to TLR+0x200.
  Cpu *again = nullptr;
  u32 h = kern_main_thread(&again);
  u64 base, size;
  kern_main_stack(&base, &size);
  u64 tlr = c->tpidrro;
  u64 self = *reinterpret_cast<const u64 *>(tlr + 0x1F8);
  printf("main thread %#x: prio 44 core 0, guest stack %#llx+%#llx, sp %#llx, TLR %#llx (+0x1F8 -> %#llx)\n", h,
         (unsigned long long)base, (unsigned long long)size, (unsigned long long)c->sp, (unsigned long long)tlr,
         (unsigned long long)self);
  if (again != c || c->sp != base + size || self != tlr + 0x200) fail("main thread set-up");
  u32 r = sv(c, 0x25, 0, KERN_CUR_THREAD);
  // The thread id comes back in x1; the main thread's must be 0x51.
  if (r != 0 || c->x[1] != 0x51) fail("GetThreadId(current) %#llx", (unsigned long long)c->x[1]);
}

// Compares with the count taken at the group's start, so failures of earlier groups do not mark
// this one.
const char *verdict(int before) { return failures() == before ? "ok" : "FAIL"; }

// The main thread takes the lock by writing its own handle into the word, queues five waiters and
// unlocks once; each waiter's own unlock then passes the lock on.
void test_lock(Cpu *c, u32 me) {
  *g_lockw = me;
  g_order_n.store(0);
  // A lower number goes first, and equal ones go in order of arrival: the 30s are threads 1 and 3,
  // the 35 is thread 4, the 40s are 0 and 2.
  const int prios[5] = {40, 30, 40, 30, 35};
  u32 h[5];
  for (int i = 0; i < 5; ++i) {
    LockJob *j = galloc<LockJob>();
    j->lock = g_lockw;
    j->idx = i;
    h[i] = create(c, A.lock_waiter, ga(j), prios[i]);
    j->tag = h[i];
    start(c, h[i]);
    // Each waiter must be in its wait before the next one starts, or the order of arrival would be
    // left to chance.
    wait_state(c, h[i], 1);
  }
  u32 w = __atomic_load_n(g_lockw, __ATOMIC_ACQUIRE);
  // The word must still name the holder, with the waiters bit added.
  if (w != (me | WAITERS)) fail("lock word %#x with 5 waiters", w);
  user_unlock(c, g_lockw, me);
  for (u32 t : h) join(c, t);
  char got[64];
  bool ok = order_is("1 3 4 0 2", 5, got);
  printf("lock handoff: priorities 40 30 40 30 35 registered in order, woken %s (expected 1 3 4 0 2): %s\n", got,
         ok ? "ok" : "FAIL");
  if (!ok) fail("lock handoff order");
  w = __atomic_load_n(g_lockw, __ATOMIC_ACQUIRE);
  // The last unlock finds nobody queued, so the owner and the waiters bit must both be gone.
  if (w != 0) fail("lock word %#x after the last unlock", w);
}

void test_cv_wake_order(Cpu *c) {
  *g_lockw = 0;
  *g_keyw = 0;
  g_order_n.store(0);
  // Lower numbers wake first, so 35, 40, 45 gives threads 1, 2, 0, although thread 0 began to wait
  // first.
  const int prios[3] = {45, 35, 40};
  LockJob *jobs[3];
  u32 h[3];
  for (int i = 0; i < 3; ++i) {
    jobs[i] = galloc<LockJob>();
    jobs[i]->lock = g_lockw;
    jobs[i]->key = g_keyw;
    jobs[i]->idx = i;
    h[i] = create(c, A.cv_waiter, ga(jobs[i]), prios[i]);
    jobs[i]->tag = h[i];
    start(c, h[i]);
    // State 2 is the condition wait here. With all three in it, the signals below cannot come too
    // early.
    wait_state(c, h[i], 2);
  }
  u32 key = __atomic_load_n(g_keyw, __ATOMIC_ACQUIRE);
  // The key word is 1 while threads wait on it, whatever their number.
  if (key != 1) fail("condvar key %u with 3 waiters", key);
  for (int i = 0; i < 3; ++i) {
    if (sv(c, 0x1D, ga(g_keyw), 1) != 0) fail("SignalProcessWideKey");
  }
  for (u32 t : h) join(c, t);
  char got[64];
  bool ok = order_is("1 2 0", 3, got);
  for (LockJob *j : jobs) ok = ok && j->r == 0 && j->held == 1;
  printf("condvar wake order: priorities 45 35 40, signalled one at a time, woken %s holding the lock (expected 1 2 "
         "0): %s\n",
         got, ok ? "ok" : "FAIL");
  if (!ok) fail("condvar wake order");
  key = __atomic_load_n(g_keyw, __ATOMIC_ACQUIRE);
  u32 lock = __atomic_load_n(g_lockw, __ATOMIC_ACQUIRE);
  // Once the last waiter has been woken the key must be back to 0.
  if (key != 0 || lock != 0) fail("key %u lock %#x after the last waiter", key, lock);
}

// Plays a signaller on another core inside the condition wait, under the kernel lock: guest
// words only, with atomic operations, and once.
void cv_signaller(void) {
  u32 free_word = 0;
  // Succeeds only if the wait has already released the lock, the moment a real signaller could
  // slip in. Otherwise g_seen_key stays -1.
  if (__atomic_compare_exchange_n(g_lockw, &free_word, 0x7777, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    g_seen_key.store((int)__atomic_load_n(g_keyw, __ATOMIC_SEQ_CST));
    __atomic_exchange_n(g_lockw, 0, __ATOMIC_SEQ_CST);
  }
  // Takes itself off the hook, so the later passes through the condition wait run without it.
  __atomic_store_n(&kern_test_cv_hook, nullptr, __ATOMIC_RELEASE);
}

// Runs one waiter against cv_signaller and returns its wait result. old = 1 makes the kernel
// release the lock before it sets the key.
u32 cv_order_case(Cpu *c, int old) {
  *g_lockw = 0;
  *g_keyw = 0;
  g_seen_key.store(-1);
  kern_test_cv_old_order = old;
  // Installed before the thread starts, so the hook is in place when the wait reaches it.
  __atomic_store_n(&kern_test_cv_hook, cv_signaller, __ATOMIC_RELEASE);
  LockJob *j = galloc<LockJob>();
  j->lock = g_lockw;
  j->key = g_keyw;
  u32 h = create(c, A.cv_order_waiter, ga(j), 44);
  j->tag = h;
  start(c, h);
  for (int i = 0; i < 5000; ++i) {
    int s = kern_thread_state(h);
    // An exited thread ends the loop too, since in the old order the waiter may already have timed
    // out.
    if (s == 2 || s == KERN_STATE_EXITED) break;
    sv(c, 0x0B, 1000000);
  }
  // Behaves as a guest signaller does: a key of 0 says that nobody waits, so no signal is sent. In
  // the old order that leaves the waiter to its 200 ms time-out.
  if (g_seen_key.load() != 0) sv(c, 0x1D, ga(g_keyw), 1);
  join(c, h);
  // Reset after the join, when the waiter can no longer read it, so that later tests run in the
  // normal order.
  kern_test_cv_old_order = 0;
  __atomic_store_n(&kern_test_cv_hook, nullptr, __ATOMIC_RELEASE);
  return j->r;
}

void test_cv_key_order(Cpu *c) {
  u32 r = cv_order_case(c, 0);
  int seen = g_seen_key.load();
  bool ok = seen == 1 && r == 0;
  printf("condvar key order: key set before the lock release; a signaller between release and wait saw key %d, "
         "waiter result %#x: %s\n",
         seen, r, ok ? "ok" : "FAIL");
  if (!ok) fail("condvar key order");
  // The same scene with the old order must lose the wakeup, which shows that the check above can
  // detect the fault.
  r = cv_order_case(c, 1);
  seen = g_seen_key.load();
  ok = seen == 0 && r == KERN_ERR_TIMEOUT;
  printf("condvar key order, negative control (release then set the key): signaller saw key %d, waiter result %#x: "
         "%s\n",
         seen, r, ok ? "lost wakeup, fails as expected" : "FAIL (the control did not fail)");
  if (!ok) fail("the old-order negative control did not lose the wakeup");
}

u32 arb_start(Cpu *c, ArbJob *j) {
  u32 h = create(c, A.arb_waiter, ga(j), 44);
  start(c, h);
  // Returns once the thread is in state 3, the arbiter wait, so a signal sent next finds it there.
  wait_state(c, h, 3);
  return h;
}

ArbJob *arb_job(int type, int value) {
  ArbJob *j = galloc<ArbJob>();
  j->type = type;
  j->value = value;
  j->timeout = -1;
  return j;
}

// Read as signed, so a word decremented from 0 shows as -1.
i32 arb_value(void) { return (i32)__atomic_load_n(g_arb, __ATOMIC_ACQUIRE); }

void test_arbiter(Cpu *c) {
  int before = failures();
  u64 arb = ga(g_arb);
  *g_arb = 0;
  // The word is 0 and 0 is not less than 0, so the wait is refused at once in spite of FOREVER.
  if (sv(c, 0x34, arb, 0, 0, FOREVER) != KERN_ERR_STATE) fail("wait type 0 with value not less");
  // 0 is less than 1, so the condition holds and the zero timeout ends the wait.
  if (sv(c, 0x34, arb, 0, 1, 0) != KERN_ERR_TIMEOUT) fail("wait type 0 with timeout 0");
  ArbJob *j0 = arb_job(0, 1);
  u32 h = arb_start(c, j0);
  if (sv(c, 0x35, arb, 0, 0, 1) != 0) fail("signal type 0");
  join(c, h);
  if (j0->r != 0) fail("wait type 0 woken by signal type 0: %#x", j0->r);

  *g_arb = 0;
  ArbJob *j1 = arb_job(1, 1);
  h = arb_start(c, j1);
  // Type 1 lowers the word as it begins to wait: 0 is less than 1, so it becomes -1.
  if (arb_value() != -1) fail("wait type 1 did not decrement (%d)", arb_value());
  // The signal expects 0 but the word is -1: it must be refused, with the word unchanged and the
  // thread still waiting.
  if (sv(c, 0x35, arb, 1, 0, 1) != KERN_ERR_STATE || arb_value() != -1 || kern_thread_state(h) != 3) {
    fail("signal type 1 with a different value");
  }
  // 0xFFFFFFFF matches the -1 in the word, so the signal raises it to 0 and wakes the thread.
  u32 r = sv(c, 0x35, arb, 1, 0xFFFFFFFFu, 1);
  if (r != 0 || arb_value() != 0) fail("signal type 1 did not increment (%d)", arb_value());
  join(c, h);
  if (j1->r != 0) fail("wait type 1 woken by signal type 1: %#x", j1->r);

  *g_arb = 5;
  if (sv(c, 0x34, arb, 2, 6, FOREVER) != KERN_ERR_STATE) fail("wait type 2 with a different value");
  ArbJob *ja = arb_job(2, 5), *jb = arb_job(2, 5);
  u32 ha = arb_start(c, ja), hb = arb_start(c, jb);
  // Signal type 2 changes the word by who is left. With two waiters and a count of 1 one stays
  // behind, so 5 stays 5.
  r = sv(c, 0x35, arb, 2, 5, 1);
  if (r != 0 || arb_value() != 5) fail("signal type 2, 2 waiters, count 1: value %d (want 5)", arb_value());
  // Both waiters have priority 44, so the one that began first must wake.
  bool a_ended = wait_state(c, ha, KERN_STATE_EXITED);
  if (!a_ended || kern_thread_state(hb) != 3) fail("signal type 2 woke more than one, or not the first");
  // The count now covers the only waiter, nobody is left, and the word drops from 5 to 4.
  r = sv(c, 0x35, arb, 2, 5, 1);
  join(c, ha);
  join(c, hb);
  if (r != 0 || arb_value() != 4) fail("signal type 2, 1 waiter, count 1: value %d (want 4)", arb_value());
  // With no waiter at all the word goes up instead, 4 to 5, and a count of 0 below raises it again
  // to 6.
  r = sv(c, 0x35, arb, 2, 4, 1);
  if (r != 0 || arb_value() != 5) fail("signal type 2, no waiter: value %d (want 5)", arb_value());
  r = sv(c, 0x35, arb, 2, 5, 0);
  if (r != 0 || arb_value() != 6) fail("signal type 2, no waiter, count 0: value %d (want 6)", arb_value());
  ArbJob *jc = arb_job(2, 6);
  u32 hc = arb_start(c, jc);
  // A count of -1 wakes every waiter, so the word drops from 6 to 5.
  r = sv(c, 0x35, arb, 2, 6, (u64)(u32)-1);
  join(c, hc);
  if (r != 0 || arb_value() != 5) fail("signal type 2, 1 waiter, count -1: value %d (want 5)", arb_value());
  if (ja->r || jb->r || jc->r) fail("wait type 2 results %#x %#x %#x", ja->r, jb->r, jc->r);
  if (sv(c, 0x35, arb, 2, 7, 1) != KERN_ERR_STATE) fail("signal type 2 with a different value");
  u64 t0 = kern_now_ns();
  r = sv(c, 0x34, arb, 2, 5, 5000000);
  double ms = (kern_now_ns() - t0) / 1e6;
  if (r != KERN_ERR_TIMEOUT || ms < 5.0) fail("wait type 2 with a 5 ms timeout: %#x after %.2f ms", r, ms);

  // Words with the top bit set are large, not negative.
  *g_arb = 0xFFFFFFFFu;
  // Read as signed the word would be -1, less than 0, and the wait would time out; unsigned it is
  // refused.
  if (sv(c, 0x34, arb, 0, 0, 0) != KERN_ERR_STATE) fail("wait type 0 took the word 0xffffffff for negative");
  *g_arb = 0x80000000u;
  // A signed comparison would find the word less than 1 and decrement it, so the word itself is
  // checked as well.
  r = sv(c, 0x34, arb, 1, 1, 0);
  if (r != KERN_ERR_STATE || *g_arb != 0x80000000u) {
    fail("wait type 1 took the word 0x80000000 for negative: %#x, word now %#x", r, *g_arb);
  }

  *w64 = 0x100000005ull;
  // The low half is 5 and equals the value; only the high half tells the two apart.
  if (sv(c, 0x34, ga(w64), 3, 5, 0) != KERN_ERR_STATE) fail("wait type 3 compared only the low half");
  if (sv(c, 0x34, ga(w64), 3, 0x100000005ull, 0) != KERN_ERR_TIMEOUT) fail("wait type 3 equal, timeout 0");
  // The 64-bit wait needs an address aligned to 8, and this one is aligned only to 4.
  if (sv(c, 0x34, ga(w64) + 4, 3, 0, 0) != KERN_ERR_ADDRESS) fail("wait type 3 on a 4-aligned address");
  if (sv(c, 0x34, arb, 4, 0, 0) != KERN_ERR_ENUM || sv(c, 0x35, arb, 3, 0, 0) != KERN_ERR_ENUM) fail("type 4 / signal 3");
  printf("address arbiter: wait types 0-3 (less, decrement-less, equal, equal 64-bit; unsigned), signal types 0-2 (wake, "
         "increment, modify by waiters), 5 ms timeout after %.2f ms: %s\n",
         ms, verdict(before));
}

EvJob *ev_job(u32 h, int delay) {
  EvJob *j = galloc<EvJob>();
  j->h = h;
  j->timeout = -1;
  j->delay = delay;
  return j;
}

// Waits on one handle; with ns = 0 it only asks whether the handle is signalled now.
u32 wait1(Cpu *c, u32 h, u64 ns) {
  u32 *arr = galloc<u32>();
  *arr = h;
  return sv(c, 0x18, 0, ga(arr), 1, ns);
}

void test_events(Cpu *c) {
  int before = failures();
  if (sv(c, 0x45) != 0) fail("CreateEvent");
  // The writable end is in x1 and the readable end in x2. Copy them at once, as the next call may
  // overwrite the registers.
  u32 w1 = (u32)c->x[1], r1 = (u32)c->x[2];
  u64 t0 = kern_now_ns();
  u32 r = wait1(c, r1, 10000000);
  double ms = (kern_now_ns() - t0) / 1e6;
  if (r != KERN_ERR_TIMEOUT || ms < 10.0) fail("wait with a 10 ms timeout: %#x after %.2f ms", r, ms);
  if (sv(c, 0x17, r1) != KERN_ERR_STATE) fail("ResetSignal of an unsignalled event");

  EvJob *j = ev_job(r1, 0);
  u32 h = create(c, A.event_waiter, ga(j), 44);
  start(c, h);
  wait_state(c, h, 4);
  if (sv(c, 0x11, w1) != 0) fail("SignalEvent");
  join(c, h);
  if (j->r != 0 || j->idx != 0) fail("waiter woken by SignalEvent: %#x index %u", j->r, j->idx);

  if (sv(c, 0x45) != 0) fail("CreateEvent");
  u32 w2 = (u32)c->x[1], r2 = (u32)c->x[2];
  u32 *two = galloc<u32>(8);
  two[0] = r2;
  two[1] = r1;
  // r1 is still signalled from the SignalEvent above, since a wait does not clear it. The index
  // must be 1, its place in the list.
  if (sv(c, 0x18, 0, ga(two), 2, 0) != 0 || c->x[1] != 1) fail("wait on two handles, the second signalled");
  if (wait1(c, w1, 0) != KERN_ERR_HANDLE) fail("wait on a writable event handle");
  if (sv(c, 0x12, r1) != 0 || wait1(c, r1, 0) != KERN_ERR_TIMEOUT) fail("ClearEvent");
  if (sv(c, 0x11, r1) != KERN_ERR_HANDLE) fail("SignalEvent on the readable end");
  // The first reset finds the signal and clears it, the second finds none. The event stays
  // unsignalled, as the cancel cases below need.
  if (sv(c, 0x11, w1) != 0 || sv(c, 0x17, r1) != 0 || sv(c, 0x17, r1) != KERN_ERR_STATE) fail("ResetSignal");

  j = ev_job(r1, 0);
  h = create(c, A.event_waiter, ga(j), 44);
  start(c, h);
  wait_state(c, h, 4);
  if (sv(c, 0x19, h) != 0) fail("CancelSynchronization");
  join(c, h);
  if (j->r != KERN_ERR_CANCELLED) fail("cancelled wait: %#x", j->r);

  // The thread is held back by delay, so the cancel comes before its wait and must be kept for it.
  // go is set only afterwards.
  j = ev_job(r1, 1);
  h = create(c, A.event_waiter, ga(j), 44);
  start(c, h);
  if (sv(c, 0x19, h) != 0) fail("CancelSynchronization before the wait");
  __atomic_store_n(&j->go, 1, __ATOMIC_RELEASE);
  join(c, h);
  if (j->r != KERN_ERR_CANCELLED) fail("wait after a cancel: %#x", j->r);

  // This event is made and signalled by direct kernel calls, and guest waits must see it all the
  // same.
  u32 ws = kern_event_new();
  u32 rs = kern_event_readable(ws);
  if (wait1(c, rs, 0) != KERN_ERR_TIMEOUT) fail("service event before the signal");
  kern_event_signal(ws);
  if (wait1(c, rs, 0) != 0) fail("service event after kern_event_signal");
  for (u32 x : {rs, ws, r2, w2, r1, w1}) {
    if (sv(c, 0x16, x) != 0) fail("CloseHandle %#x", x);
  }
  if (sv(c, 0x16, r1) != KERN_ERR_HANDLE) fail("CloseHandle twice");
  printf("events: signal, clear, reset, two handles, cancel while waiting and before, service events, 10 ms timeout "
         "after %.2f ms: %s\n",
         ms, verdict(before));
}

// Runs on the guest main thread. The shared words come first, because the groups use them, and the
// groups run one after another, because they reuse the same words. The ExitProcess group comes
// last.
void probe_main(Cpu *c) {
  g_arb = galloc<u32>();
  w64 = galloc<u64>();
  g_lockw = galloc<u32>();
  g_keyw = galloc<u32>();
  test_main_thread(c);
  Cpu *same;
  u32 me = kern_main_thread(&same);
  test_lock(c, me);
  test_cv_wake_order(c);
  test_cv_key_order(c);
  test_arbiter(c);
  test_events(c);
  test_cores(c);
  test_core_args(c);
  test_fibers(c);
  test_fiber_move(c);
  test_exit(c);
  test_lifted_ticks(c);
  test_exit_process(c);
}

u64 override_address(const char *name) {
  const RtHostEntry *e = hostfn_override(name);
  // e is used right after this, so the code relies on rt_fatal not returning.
  if (!e) rt_fatal("probe-kernel: no HOST_OVERRIDE for %s", name);
  return hostfn_register(name, e->fn);
}

}  // namespace

void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&g_failures, fmt, ap);
  va_end(ap);
}

int failures(void) { return g_failures; }

// Returns the low 32 bits of the result. Further outputs are in c->x, so read them before the next
// call on the same Cpu.
u32 sv(Cpu *c, u32 n, u64 x0, u64 x1, u64 x2, u64 x3, u64 x4, u64 x5) {
  return (u32)kern_guest_svc(c, n, x0, x1, x2, x3, x4, x5);
}

u32 create(Cpu *c, u64 entry, u64 arg, int prio) {
  // The call takes the top of the 64 KiB stack, as stacks grow downwards.
  u64 top = ga(galloc<u8>(0x10000)) + 0x10000;
  u32 r = sv(c, 0x08, 0, entry, arg, top, (u64)(u32)prio, (u64)(u32)-2);
  // Fatal and not a counted failure, because the tests cannot go on without the thread.
  if (r != 0) rt_fatal("probe-kernel: CreateThread failed %#llx", (unsigned long long)r);
  return (u32)c->x[1];
}

void start(Cpu *c, u32 h) {
  if (sv(c, 0x09, h) != 0) fail("StartThread %#x", h);
}

// Polls up to 5000 times. A miss is counted and returned as false, but the caller keeps running.
bool wait_state(Cpu *c, u32 h, int state) {
  int now = kern_thread_state(h);
  for (int i = 0; i < 5000 && now != state; ++i) {
    sv(c, 0x0B, 1000000);
    now = kern_thread_state(h);
  }
  if (now != state) fail("thread %#x never reached state %d (now %d)", h, state, now);
  return now == state;
}

// Also closes the handle, so h must not be used afterwards. A thread that has not ended within 10
// s is fatal, since it could still touch words that the next groups reuse.
void join(Cpu *c, u32 h) {
  u32 *arr = galloc<u32>();
  *arr = h;
  u32 r = sv(c, 0x18, 0, ga(arr), 1, 10000000000ull);
  if (r != 0) rt_fatal("probe-kernel: thread %#x did not end (wait result %#x)", h, r);
  if (sv(c, 0x16, h) != 0) fail("CloseHandle(thread %#x)", h);
}

// A host function run as a guest thread ends here and does not return to its caller.
void exit_thread(Cpu *c) {
  sv(c, 0x0A);
  rt_fatal("probe-kernel: ExitThread returned");
}

}  // namespace kprobe

using namespace kprobe;

int probe_kernel(void) {
  // Every registration has to come before hostfn_seal below.
  A.lock_waiter = hostfn_register("probe-kernel lock waiter", lock_waiter);
  A.cv_waiter = hostfn_register("probe-kernel condvar waiter", cv_waiter);
  A.cv_order_waiter = hostfn_register("probe-kernel condvar order waiter", cv_order_waiter);
  A.arb_waiter = hostfn_register("probe-kernel arbiter waiter", arb_waiter);
  A.event_waiter = hostfn_register("probe-kernel event waiter", event_waiter);
  register_later();
  A.fib_init = override_address("_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi");
  A.fib_fin = override_address("_ZN2vz2os13FinalizeFiberEPNS0_9FiberTypeE");
  A.fib_switch = override_address("_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE");
  A.fib_cur = override_address("_ZN2vz2os15GetCurrentFiberEv");

  ldr_load(rt_config()->exefs);
  hostfn_seal();
  // Needs the modules loaded by ldr_load. Both the stub in main and the symbol behind it must
  // exist, or the lifted tick test has nothing to call.
  A.tick_stub = ldr_plt_stub("main", kTick);
  if (!A.tick_stub || !ldr_symbol(kTick)) {
    printf("probe-kernel: FAILED (no PLT stub for %s in main)\n", kTick);
    return 1;
  }
  // Runs on the process's first thread, before any guest thread exists.
  test_platform();
  kern_run_on_guest_main(probe_main);
  RtStats s;
  rt_stats(&s);
  printf("stats: %llu SVCs, %llu threads, %llu host calls\n", (unsigned long long)s.svcs,
         (unsigned long long)s.threads, (unsigned long long)s.host_calls);
  if (failures() == 0) {
    printf("probe-kernel: passed\n");
    return 0;
  }
  printf("probe-kernel: FAILED (%d failures)\n", failures());
  return 1;
}
