/*
 * Checks the platform's thread calls against what the kernel reports about names, stacks,
 * affinity, processors, priority and CPU time. A test hands a context on its own stack to a thread
 * body, and the body writes there what it saw of itself. Where the test must act on the thread
 * first, the body waits on an event until that is done. Results are read after a join, an event
 * wait or an atomic store has put them in order. One test starts this same program again in a
 * child, which answers from a constructor before main.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "tests/platform/thread_test_util.h"
#include "tests/support/child.h"

namespace {

// Linux keeps a thread name in 16 bytes, the terminating zero included, so at most 15 bytes of
// text fit.
struct Seen {
  char name[16];
  size_t stack;
  int ran;
};

void record_self(void *p) {
  Seen *s = static_cast<Seen *>(p);
  pthread_getname_np(pthread_self(), s->name, sizeof s->name);
  pthread_attr_t a;
  pthread_getattr_np(pthread_self(), &a);
  pthread_attr_getstacksize(&a, &s->stack);
  pthread_attr_destroy(&a);
  s->ran = 1;
}

// The thread writes into s on this stack, so the join has to come before the return. If creation
// fails, s stays zeroed and ran is 0.
Seen run_and_join(const char *name, u64 stack) {
  Seen s{};
  PlatThread *t = plat_thread_new_ex(record_self, &s, name, stack);
  EXPECT_NE(t, nullptr);
  if (t) plat_thread_join(t);
  return s;
}

// The long name keeps its first 15 bytes. The last case has 14 letters and a two-byte character,
// 16 bytes in all: a plain cut at 15 would leave half a character, so only the 14 letters stay.
struct NameCase {
  const char *given;
  const char *kept;
};

TEST(Thread, NameIsSetBeforeTheFunctionRunsAndCutAtACharacter) {
  const NameCase cases[] = {
      {"vk replay", "vk replay"},
      {"shader prewarm", "shader prewarm"},
      {"a-very-long-thread-name", "a-very-long-thr"},
      {"abcdefghijklmn\xC3\xA4", "abcdefghijklmn"},  // a two-byte character across byte 15
  };
  for (const NameCase &c : cases) {
    Seen s = run_and_join(c.given, 0);
    EXPECT_EQ(s.ran, 1);
    EXPECT_STREQ(s.name, c.kept) << c.given;
  }
}

TEST(Thread, StackReservationIsTheAskedSizeOrSixteenMiB) {
  const struct {
    u64 asked, at_least;
  } cases[] = {{0, 16ull << 20}, {256ull << 20, 256ull << 20}, {1ull << 20, 1ull << 20}};
  for (const auto &c : cases) {
    Seen s = run_and_join("stack", c.asked);
    EXPECT_GE(s.stack, c.at_least) << c.asked;
    // The reported size may exceed the request by less than 1 MiB: for 256 MiB asked, 257 MiB
    // already fails.
    EXPECT_LT(s.stack, c.at_least + (1ull << 20)) << c.asked;
  }
}

void wait_event(void *p) { plat_event_wait(static_cast<PlatEvent *>(p)); }

TEST(Thread, TimedJoinKeepsARunningThreadAndReapsAnEndedOne) {
  PlatEvent go;
  plat_event_init(&go, 1, 0);
  PlatThread *t = plat_thread_new(wait_event, &go, "joiner");
  ASSERT_NE(t, nullptr);
  // The event is not set yet, so the thread cannot have ended and both short waits must time out.
  // A result of 0 leaves the handle valid for another join; after the 1 below it must not be used
  // again.
  EXPECT_EQ(plat_thread_join_ns(t, 1), 0);
  EXPECT_EQ(plat_thread_join_ns(t, 0), 0);
  plat_event_set(&go);
  EXPECT_EQ(plat_thread_join_ns(t, 60000000000ull), 1);
}

struct SpawnCtx {
  PlatEvent done;
  std::atomic<int> value;
};

void spawned(void *p) {
  SpawnCtx *c = static_cast<SpawnCtx *>(p);
  // Stored before the event is set, so whoever returns from the wait finds 42.
  c->value.store(42);
  plat_event_set(&c->done);
}

TEST(Thread, SpawnedAndDetachedThreadsRunToTheirEnd) {
  SpawnCtx c;
  plat_event_init(&c.done, 0, 0);
  c.value = 0;
  // A spawned thread gives no handle to join, so the event is the only sign that it ran.
  ASSERT_EQ(plat_thread_spawn(spawned, &c, "spawned", 0), 1);
  EXPECT_NE(plat_event_wait_ns(&c.done, 60000000000ull), 0);
  EXPECT_EQ(c.value.load(), 42);

  // Only the value is cleared. The event is not reset by hand, so the second half relies on the
  // first wait having used up its signal.
  c.value = 0;
  PlatThread *t = plat_thread_new(spawned, &c, "detached");
  ASSERT_NE(t, nullptr);
  plat_thread_detach(t);
  EXPECT_NE(plat_event_wait_ns(&c.done, 60000000000ull), 0);
  EXPECT_EQ(c.value.load(), 42);
}

TEST(Thread, CoresAreCountedWithinTheProcessMask) {
  u64 all = 0, first = 0;
  int cores = plat_cpu_cores(&all, &first);
  ASSERT_GT(cores, 0);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof set, &set), 0);
  for (int i = 0; i < 64; i++) EXPECT_EQ((all >> i) & 1, CPU_ISSET(i, &set) ? 1u : 0u) << i;
  // The second mask picks one processor per core, so it lies within the first and has as many bits
  // set as there are cores.
  EXPECT_EQ(first & ~all, 0u);
  EXPECT_EQ(__builtin_popcountll(first), cores);
  EXPECT_LE(cores, plat_cpu_count());
  EXPECT_GE(plat_cpu_count(), 1);
}

// Started by ProcessorsAreThoseTheProgramMayUse in a fresh program on fewer processors, this runs
// before any test: it prints what the program counts and ends the process.
__attribute__((constructor)) void report_cpu_count_as_child() {
  if (!getenv("KZV_TEST_CPU_COUNT")) return;
  printf("\ncpus=%d\n", plat_cpu_count());
  // _exit does not flush stdio, so without this the line would be lost when the output is a pipe.
  fflush(stdout);
  _exit(0);
}

// Takes the processor in out[0] and returns the count in out[1]. A failed pin gives -1, which no
// real count equals.
void count_on_pinned_thread(void *p) {
  int *out = static_cast<int *>(p);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(out[0], &set);
  out[1] = sched_setaffinity(0, sizeof set, &set) == 0 ? plat_cpu_count() : -1;
}

// Pools size themselves from the count: a program started on one processor counts one, and a
// thread pinned to one core later still counts all that the program was given.
TEST(Thread, ProcessorsAreThoseTheProgramMayUse) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(plat_cpu_count(), CPU_COUNT(&set));
  // Processor 0 may be outside the mask, so take the lowest allowed one.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) cpu++;
  int pinned[2] = {cpu, 0};
  PlatThread *t = plat_thread_new(count_on_pinned_thread, pinned, "pinned");
  ASSERT_NE(t, nullptr);
  plat_thread_join(t);
  EXPECT_EQ(pinned[1], CPU_COUNT(&set));

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero; the size passed above left room for it.
  exe[n] = 0;
  // The affinity mask survives exec, so the new program starts with a single processor. Codes 3
  // and 4 tell a failed pin from a failed exec.
  ChildResult r = run_in_child([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(3);
    setenv("KZV_TEST_CPU_COUNT", "1", 1);
    execl(exe, exe, (char *)nullptr);
    _exit(4);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\ncpus=1\n"), std::string::npos) << r.output;
}

struct AffinityCtx {
  PlatEvent go;
  u64 mask;
};

void read_own_mask(void *p) {
  AffinityCtx *c = static_cast<AffinityCtx *>(p);
  plat_event_wait(&c->go);
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  c->mask = 0;
  for (int i = 0; i < 64; i++)
    if (CPU_ISSET(i, &set)) c->mask |= 1ull << i;
}

TEST(Thread, AffinityOfAnotherThreadReturnsThePreviousMask) {
  u64 all = 0, first = 0;
  ASSERT_GT(plat_cpu_cores(&all, &first), 0);
  // Keeps the lowest set bit: for 1100 in binary, the complement plus one ends in 0100, and the
  // result is 0100.
  u64 lowest = all & (~all + 1);
  AffinityCtx c;
  plat_event_init(&c.go, 1, 0);
  PlatThread *t = plat_thread_new(read_own_mask, &c, "affinity");
  ASSERT_NE(t, nullptr);
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  // A new thread starts with its creator's mask, so the test's own mask is the previous one
  // expected below.
  u64 inherited = 0;
  for (int i = 0; i < 64; i++)
    if (CPU_ISSET(i, &mine)) inherited |= 1ull << i;
  EXPECT_EQ(plat_thread_affinity(t, lowest), inherited);
  plat_event_set(&c.go);
  plat_thread_join(t);
  EXPECT_EQ(c.mask, lowest);
  EXPECT_EQ(plat_thread_affinity(nullptr, 0), 0u) << "an empty mask is refused";
}

struct PrioCtx {
  int set_here;  // PRIO to set on the thread itself, or INT_MIN
  PlatEvent go;
  int got;
};

void prio_body(void *p) {
  PrioCtx *c = static_cast<PrioCtx *>(p);
  plat_event_wait(&c->go);
  if (c->set_here != INT32_MIN) plat_thread_priority(c->set_here);
  c->got = plat_thread_priority_get();
}

// Lowering needs no privilege; each case runs on a fresh thread.
TEST(Thread, PriorityRoundTripsOnTheThreadAndFromOutside) {
  const int base = plat_thread_priority_get();
  const int lower[] = {PLAT_PRIO_NORMAL, PLAT_PRIO_BELOW_NORMAL, PLAT_PRIO_LOWEST, PLAT_PRIO_IDLE};
  for (int p : lower) {
    // Going above the starting priority may need a privilege the test lacks.
    if (p > base) continue;
    for (int outside = 0; outside < 2; outside++) {
      PrioCtx c;
      c.set_here = outside ? INT32_MIN : p;
      c.got = 99;
      plat_event_init(&c.go, 1, 0);
      PlatThread *t = plat_thread_new(prio_body, &c, "prio");
      ASSERT_NE(t, nullptr);
      // The body is still held at the event, so it reads its priority only after this call.
      if (outside) plat_thread_set_priority(t, p);  // possibly before the thread has its id
      plat_event_set(&c.go);
      plat_thread_join(t);
      EXPECT_EQ(c.got, p) << "priority " << p << (outside ? " set from outside" : "");
    }
  }
}

struct CpuCtx {
  std::atomic<u32> tid;
  PlatEvent done;
  u64 own;
};

void burn_cpu(void *p) {
  CpuCtx *c = static_cast<CpuCtx *>(p);
  while (plat_self_cpu_ns() < 5000000) {
  }
  c->own = plat_self_cpu_ns();
  // Published last: a nonzero tid tells the test that own is written. The wait that follows keeps
  // the thread alive while it is measured.
  c->tid.store(test_tid());
  plat_event_wait(&c->done);
}

TEST(Thread, CpuTimeOfAThreadAndOfTheCaller) {
  CpuCtx c;
  c.tid = 0;
  plat_event_init(&c.done, 1, 0);
  PlatThread *t = plat_thread_new(burn_cpu, &c, "burn");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(eventually([&] { return c.tid.load() != 0; }));
  // A thread's CPU time never goes down, so this later reading is at least the one the thread took
  // itself.
  EXPECT_GE(plat_thread_cpu_ns(c.tid.load()), c.own);
  EXPECT_GE(c.own, 5000000u);
  plat_event_set(&c.done);
  plat_thread_join(t);
  // Far above the largest thread id Linux hands out, so no such thread exists.
  EXPECT_EQ(plat_thread_cpu_ns(0x7FFFFFF0u), 0u);
  EXPECT_EQ(plat_thread_cpu_ns(0), 0u);
}

}  // namespace
