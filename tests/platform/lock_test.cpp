/*
 * Runs the platform's mutexes, recursive mutexes, conditions, events and once calls from several
 * threads and checks the counts and return values they leave behind. The threads of a test share
 * one context, and Workers starts groups of them and joins them within a time limit. Where order
 * matters, a test first waits until another thread has reached a known point, such as being asleep
 * in a lock. The check for system calls runs in a child process, because a seccomp filter cannot
 * be taken off again.
 */
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "tests/support/child.h"
#include "tests/platform/thread_test_util.h"

// These tests drive the locks through states that the lock analysis rejects on purpose: a try
// that must fail while the lock is held, shared and exclusive holds in one scope, releases on
// another thread's behalf.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace {

constexpr u64 LIMIT_NS = 60000000000ull;  // a hang is a failure, not a stuck test

// start may be called several times before one join_all. Its assertion leaves only start itself,
// so after a failed thread creation the test goes on with fewer workers.
struct Workers {
  std::vector<PlatThread *> t;
  void start(int n, PlatThreadFn fn, void *arg) {
    for (int i = 0; i < n; i++) {
      PlatThread *p = plat_thread_new(fn, arg, "worker");
      ASSERT_NE(p, nullptr);
      t.push_back(p);
    }
  }
  void join_all() {
    for (PlatThread *p : t) EXPECT_EQ(plat_thread_join_ns(p, LIMIT_NS), 1) << "a worker hung";
    t.clear();
  }
};

// Zero-filled: no init call anywhere.
PlatMutex zero_mutex;
// Deliberately a plain long guarded by zero_mutex: if two threads got in together, updates could
// be lost and the total would fall short of 4 * 20000.
long counted;

void count_up(void *) {
  for (int i = 0; i < 20000; i++) {
    plat_mutex_lock(&zero_mutex);
    counted++;
    plat_mutex_unlock(&zero_mutex);
  }
}

TEST(Mutex, ZeroFilledMutexExcludes) {
  counted = 0;
  Workers w;
  w.start(4, count_up, nullptr);
  w.join_all();
  EXPECT_EQ(counted, 80000);
}

// a and b are equal whenever no writer holds m. The counters are atomic because several readers
// update them at once under shared holds.
struct Pair {
  PlatMutex m;
  long a, b;
  std::atomic<long> torn, reads;
};

// Every third hold is taken by polling the try variant.
void take(PlatMutex *m, int i, bool shared) {
  // Both routes end with the lock held in the mode asked for, so the caller releases it the same
  // way either way.
  if (i % 3 == 0) {
    while (!(shared ? plat_mutex_trylock_shared(m) : plat_mutex_trylock(m))) plat_yield();
  } else if (shared) {
    plat_mutex_lock_shared(m);
  } else {
    plat_mutex_lock(m);
  }
}

void rw_writer(void *p) {
  Pair *s = static_cast<Pair *>(p);
  for (int i = 0; i < 10000; i++) {
    take(&s->m, i, false);
    s->a++;
    // Yields between the two increments, while a is one ahead of b, to give readers a chance to
    // run at the worst moment. It happens at i = 0, 64, up to 9984, which is 157 times per writer.
    if (i % 64 == 0) plat_yield();
    s->b++;
    plat_mutex_unlock(&s->m);
  }
}

void rw_reader(void *p) {
  Pair *s = static_cast<Pair *>(p);
  for (int i = 0; i < 20000; i++) {
    take(&s->m, i, true);
    if (s->a != s->b) s->torn++;
    s->reads++;
    plat_mutex_unlock_shared(&s->m);
  }
}

TEST(Mutex, SharedHoldersNeverSeeAHalfDoneWrite) {
  Pair s{};
  Workers w;
  w.start(3, rw_writer, &s);
  w.start(4, rw_reader, &s);
  w.join_all();
  EXPECT_EQ(s.torn.load(), 0);
  EXPECT_EQ(s.reads.load(), 4 * 20000);
  EXPECT_EQ(s.a, 3 * 10000);
  EXPECT_EQ(s.b, s.a);
}

TEST(Mutex, TryLocksFollowTheHolder) {
  enum Held { FREE, EXCLUSIVE, SHARED };
  const struct {
    // Each row gives the state the lock is in, then the expected results of an exclusive and a
    // shared try. A shared hold refuses the first and allows the second.
    Held held;
    int excl, shared;
  } cases[] = {{FREE, 1, 1}, {EXCLUSIVE, 0, 0}, {SHARED, 0, 1}};
  for (const auto &c : cases) {
    PlatMutex m{};
    if (c.held == EXCLUSIVE) plat_mutex_lock(&m);
    if (c.held == SHARED) plat_mutex_lock_shared(&m);
    int excl = plat_mutex_trylock(&m);
    // A successful try is undone at once, so that the shared try meets only the hold set up by the
    // row.
    if (excl) plat_mutex_unlock(&m);
    int shared = plat_mutex_trylock_shared(&m);
    if (shared) plat_mutex_unlock_shared(&m);
    EXPECT_EQ(excl, c.excl) << c.held;
    EXPECT_EQ(shared, c.shared) << c.held;
    if (c.held == EXCLUSIVE) plat_mutex_unlock(&m);
    if (c.held == SHARED) plat_mutex_unlock_shared(&m);
    // An exclusive try succeeds only on a lock with no holds left, so a miscounted release shows
    // up here.
    EXPECT_EQ(plat_mutex_trylock(&m), 1) << "left free";
    plat_mutex_unlock(&m);
  }
}

struct WriterCtx {
  PlatMutex m;
  std::atomic<u32> tid;
  std::atomic<int> got;
};

void blocking_writer(void *p) {
  WriterCtx *c = static_cast<WriterCtx *>(p);
  // Published before the lock is taken, so the test can watch this thread fall asleep in it.
  c->tid.store(test_tid());
  plat_mutex_lock(&c->m);
  c->got.store(1);
  plat_mutex_unlock(&c->m);
}

TEST(Mutex, AWaitingWriterHoldsBackNewReaders) {
  WriterCtx c{};
  plat_mutex_lock_shared(&c.m);
  PlatThread *t = plat_thread_new(blocking_writer, &c, "writer");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(eventually([&] { return c.tid.load() != 0; }));
  // Until the writer sleeps in the lock, a new reader could still get in rightly, so the try below
  // must not come earlier.
  ASSERT_TRUE(eventually_asleep(c.tid.load()));
  EXPECT_EQ(c.got.load(), 0);
  // The lock is held only shared, which by itself would let this try succeed; the waiting writer
  // is what makes it fail.
  EXPECT_EQ(plat_mutex_trylock_shared(&c.m), 0);
  plat_mutex_unlock_shared(&c.m);
  EXPECT_EQ(plat_thread_join_ns(t, LIMIT_NS), 1);
  EXPECT_EQ(c.got.load(), 1);
}

struct RCtx {
  PlatRMutex *m;
  int got;
};

void rtry(void *p) {
  RCtx *c = static_cast<RCtx *>(p);
  c->got = plat_rmutex_trylock(c->m);
  if (c->got) plat_rmutex_unlock(c->m);
}

// Returns 1 or 0 as the try went, or -1 if no thread could be made. The join has no time limit, so
// the context on this stack outlives the thread.
int try_from_other_thread(PlatRMutex *m) {
  RCtx c{m, -1};
  PlatThread *t = plat_thread_new(rtry, &c, "rtry");
  if (!t) return -1;
  plat_thread_join(t);
  return c.got;
}

TEST(RMutex, NestedHoldsAreReleasedByTheLastUnlock) {
  PlatRMutex m;
  memset(static_cast<void *>(&m), 0, sizeof m);
  plat_rmutex_lock(&m);
  plat_rmutex_lock(&m);
  EXPECT_EQ(plat_rmutex_trylock(&m), 1) << "the owner may take it again";
  plat_rmutex_unlock(&m);
  plat_rmutex_unlock(&m);
  // Three holds less two unlocks leave one, so another thread must still be refused.
  EXPECT_EQ(try_from_other_thread(&m), 0);
  plat_rmutex_unlock(&m);
  EXPECT_EQ(m.owner.load(), 0u);
  EXPECT_EQ(try_from_other_thread(&m), 1);
}

// In a child whose gettid fails once the filter is on (as any system call made per lock would be
// seen): a thread's locks after its first one find its id without asking the kernel, and a forked
// child's thread gets its own id, not its parent's.
TEST(RMutex, TakesMakeNoSystemCallAfterTheThreadsFirst) {
  PlatRMutex warm{};
  plat_rmutex_lock(&warm);  // the parent's thread learns its id before the fork
  plat_rmutex_unlock(&warm);
  ChildResult r = run_in_child([] {
    // Asks the kernel directly, to have an id that does not depend on the platform layer. If the
    // child still used the id its parent learned, the owner check below would end with 3.
    const u32 me = (u32)syscall(SYS_gettid);
    PlatRMutex m{};
    plat_rmutex_lock(&m);
    if (m.owner.load() != me) {
      fprintf(stderr, "owner %u, child thread %u\n", m.owner.load(), me);
      _exit(3);
    }
    plat_rmutex_unlock(&m);
    // Loads the system call number. If it is gettid, the next instruction returns EPERM; otherwise
    // the jump skips one instruction and the call is allowed.
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_gettid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {(unsigned short)(sizeof f / sizeof f[0]), f};
    // Without extra privileges, the kernel accepts a filter only after no-new-privileges is set,
    // so the order of the two calls matters.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      fprintf(stderr, "no seccomp filter: %s\n", strerror(errno));
      _exit(4);
    }
    if (syscall(SYS_gettid) != -1) _exit(5);  // the filter is on
    for (int i = 0; i < 3; i++) {
      plat_rmutex_lock(&m);
      // The try adds a second hold by the same thread, which is why two unlocks follow.
      if (m.owner.load() != me || !plat_rmutex_trylock(&m)) {
        fprintf(stderr, "take %d: owner %u, thread %u\n", i, m.owner.load(), me);
        _exit(6);
      }
      plat_rmutex_unlock(&m);
      plat_rmutex_unlock(&m);
    }
    if (plat_thread_id() != me) _exit(7);
  });
  // The exit codes 3 to 7 tell which step in the child failed.
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A bounded queue with one condition per direction, always woken with signal: a lost wake-up
// leaves a thread asleep for good and the bounded join fails.
struct Queue {
  // A ring of four slots guarded by m: head is the oldest item and the next free slot is (head +
  // count) % 4. With head 3 and count 2, that is slot 1.
  PlatMutex m;
  PlatCond not_full, not_empty;
  int buf[4];
  int head, count;
  long sum;
  int consumed;
};

constexpr int PRODUCERS = 3, CONSUMERS = 3, ITEMS = 3000;

void produce(void *p) {
  Queue *q = static_cast<Queue *>(p);
  for (int i = 1; i <= ITEMS; i++) {
    plat_mutex_lock(&q->m);
    while (q->count == 4) plat_cond_wait(&q->not_full, &q->m);
    q->buf[(q->head + q->count++) % 4] = i;
    plat_cond_signal(&q->not_empty);
    plat_mutex_unlock(&q->m);
  }
}

void consume(void *p) {
  Queue *q = static_cast<Queue *>(p);
  for (;;) {
    plat_mutex_lock(&q->m);
    while (q->count == 0) plat_cond_wait(&q->not_empty, &q->m);
    int v = q->buf[q->head];
    q->head = (q->head + 1) % 4;
    q->count--;
    // Sent for end marks too, since the test thread may itself be waiting for room to put in the
    // next one.
    plat_cond_signal(&q->not_full);
    if (v > 0) {
      q->sum += v;
      q->consumed++;
    }
    plat_mutex_unlock(&q->m);
    if (v < 0) return;
  }
}

TEST(Cond, NoWakeUpIsLostInABoundedQueue) {
  Queue q{};
  Workers producers, consumers;
  consumers.start(CONSUMERS, consume, &q);
  producers.start(PRODUCERS, produce, &q);
  producers.join_all();
  // The marks go in after the producers have been joined, so every item is ahead of them in the
  // queue and no consumer leaves while items remain.
  for (int i = 0; i < CONSUMERS; i++) {  // one end mark per consumer
    plat_mutex_lock(&q.m);
    while (q.count == 4) plat_cond_wait(&q.not_full, &q.m);
    q.buf[(q.head + q.count++) % 4] = -1;
    plat_cond_signal(&q.not_empty);
    plat_mutex_unlock(&q.m);
  }
  consumers.join_all();
  EXPECT_EQ(q.consumed, PRODUCERS * ITEMS);
  // Each producer adds 1 to 3000, or 4501500, which makes 13504500 for three.
  EXPECT_EQ(q.sum, (long)PRODUCERS * ITEMS * (ITEMS + 1) / 2);
}

PlatMutex cond_mutex;

void try_lock_once(void *p) {
  int *got = static_cast<int *>(p);
  *got = plat_mutex_trylock(&cond_mutex);
  if (*got) plat_mutex_unlock(&cond_mutex);
}

TEST(Cond, TimedWaitTimesOutWithTheMutexHeld) {
  PlatCond c{};
  for (u64 ns : {0ull, 2000000ull}) {
    plat_mutex_lock(&cond_mutex);
    // Nobody signals c, so 0 here means the time ran out, also when the time given is zero.
    EXPECT_EQ(plat_cond_wait_ns(&c, &cond_mutex, ns), 0) << ns;
    int got = -1;
    PlatThread *t = plat_thread_new(try_lock_once, &got, "trylock");
    ASSERT_NE(t, nullptr);
    plat_thread_join(t);
    EXPECT_EQ(got, 0) << "the mutex is held again after the wait";
    plat_mutex_unlock(&cond_mutex);
  }
}

TEST(Event, TimedWaitsOnEachKindOfEvent) {
  const struct {
    // An automatic event that starts set satisfies the first wait and is cleared by it, so the
    // second times out. A manual one satisfies both.
    int manual, initially, first, second;
  } cases[] = {{0, 1, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 0, 0, 0}};
  for (const auto &c : cases) {
    PlatEvent e;
    plat_event_init(&e, c.manual, c.initially);
    EXPECT_EQ(plat_event_wait_ns(&e, 0) != 0, c.first != 0) << c.manual << c.initially;
    EXPECT_EQ(plat_event_wait_ns(&e, 1000000) != 0, c.second != 0) << c.manual << c.initially;
  }
}

struct Gate {
  PlatEvent e;
  std::atomic<int> passed;
};

void pass_gate(void *p) {
  Gate *g = static_cast<Gate *>(p);
  plat_event_wait(&g->e);
  g->passed++;
}

// Four threads waiting on an unset event of the given kind.
void start_gate(Gate *g, int manual, Workers *w) {
  // The event has to be ready before the workers start, as they wait on it at once.
  plat_event_init(&g->e, manual, 0);
  g->passed = 0;
  w->start(4, pass_gate, g);
}

TEST(Event, AutomaticResetLetsOneWaiterThroughPerSet) {
  Gate g;
  Workers w;
  start_gate(&g, 0, &w);
  for (int i = 1; i <= 4; i++) {
    plat_event_set(&g.e);
    // Each set waits for its thread to get through before the next one, since two sets in a row
    // could count as one. The wait accepts more than i, so the exact comparison after it can catch
    // an extra thread.
    ASSERT_TRUE(eventually([&] { return g.passed.load() >= i; }));
    EXPECT_EQ(g.passed.load(), i);
  }
  w.join_all();
  EXPECT_EQ(plat_event_wait_ns(&g.e, 0), 0) << "the last waiter cleared it";
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  Gate g;
  Workers w;
  start_gate(&g, 1, &w);
  plat_event_set(&g.e);
  w.join_all();
  EXPECT_EQ(g.passed.load(), 4);
  EXPECT_NE(plat_event_wait_ns(&g.e, 0), 0);
}

struct OnceCtx {
  PlatOnce once;
  PlatEvent start;
  std::atomic<int> runs, done, saw_unfinished;
};

void once_body(void *p) {
  OnceCtx *c = static_cast<OnceCtx *>(p);
  c->runs++;
  plat_sleep_ms(20);  // keeps the others waiting inside plat_once
  // Set only after the sleep, so a caller that returned from plat_once too early finds it still 0
  // and counts itself in saw_unfinished.
  c->done = 1;
}

void once_caller(void *p) {
  OnceCtx *c = static_cast<OnceCtx *>(p);
  plat_event_wait(&c->start);
  plat_once(&c->once, once_body, c);
  if (!c->done.load()) c->saw_unfinished++;
}

TEST(Once, RunsOnceAndEveryCallerWaitsForIt) {
  for (int round = 0; round < 3; round++) {
    OnceCtx c;
    memset(static_cast<void *>(&c.once), 0, sizeof c.once);
    // A manual event, so one set lets all eight callers go at the same time and they meet inside
    // plat_once.
    plat_event_init(&c.start, 1, 0);
    c.runs = 0;
    c.done = 0;
    c.saw_unfinished = 0;
    Workers w;
    w.start(8, once_caller, &c);
    plat_event_set(&c.start);
    w.join_all();
    EXPECT_EQ(c.runs.load(), 1);
    EXPECT_EQ(c.saw_unfinished.load(), 0);
    EXPECT_EQ(c.once.state.load(), 2);
  }
}

}  // namespace
