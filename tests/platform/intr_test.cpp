/*
 * Tests stopping a running thread from outside, looking at its instruction and stack pointers, and
 * resuming it either where it was or at another address. A target thread publishes its own handle
 * from plat_intr_self through an atomic, and the test waits for it before calling stop. Each
 * successful stop is paired with one resume. The shared state lives on the test's stack, so the
 * thread is joined before the test ends, and the handle is freed after that.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>

#include "platform/platform.h"
#include "tests/platform/thread_test_util.h"

namespace {

// Sixty seconds: a thread that never finishes makes the join fail instead of hanging the test.
constexpr u64 LIMIT_NS = 60000000000ull;

struct Target {
  std::atomic<PlatIntr *> h;
  std::atomic<u64> spins;
  std::atomic<int> quit, landed;
  u64 stack_lo, stack_hi;
  jmp_buf jb;
};

// landing() is entered by address and gets no argument, so it finds its state here. It must be set
// before a stopped thread is redirected.
Target *landing_target;

// Must run on the target thread, as it asks for the stack of pthread_self(). The range includes
// stack_lo and excludes stack_hi.
void note_stack(Target *t) {
  pthread_attr_t a;
  void *lo = nullptr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &a);
  pthread_attr_getstack(&a, &lo, &size);
  pthread_attr_destroy(&a);
  t->stack_lo = (u64)(uintptr_t)lo;
  t->stack_hi = t->stack_lo + size;
}

void spin(void *p) {
  Target *t = static_cast<Target *>(p);
  note_stack(t);
  // The handle is stored after the stack bounds, so whoever loads it also sees them.
  t->h.store(plat_intr_self());
  // setjmp first returns 0 and the loop runs. The longjmp in landing() makes it return 1, which
  // skips the loop and lets the thread end normally so that it can be joined.
  if (setjmp(t->jb) == 0) {
    while (!t->quit.load(std::memory_order_relaxed)) t->spins.fetch_add(1, std::memory_order_relaxed);
  }
}

// Entered by redirection, at whatever stack alignment the spinning loop had.
[[noreturn]] __attribute__((noinline, force_align_arg_pointer)) void landing() {
  // There is no caller to return to, so landed is set first and longjmp then goes back into
  // spin(), whose frame is still alive.
  landing_target->landed.store(1);
  longjmp(landing_target->jb, 1);
}

// The target needs the processor to reach its handler; on a loaded machine that can take a
// few tries.
bool stop(PlatIntr *h, u64 *rip, u64 *rsp) {
  // Trying again is possible because a failed stop leaves the target running and its handle
  // usable.
  for (int i = 0; i < 100; i++)
    if (plat_intr_stop(h, rip, rsp)) return true;
  return false;
}

PlatThread *start_spinner(Target *t) {
  PlatThread *th = plat_thread_new(spin, t, "spinner");
  if (!th) return nullptr;
  // A spin count above 0 proves that the handle is published and that setjmp has filled jb.
  // Redirecting any earlier would jump through an unset buffer.
  EXPECT_TRUE(eventually([t] { return t->spins.load() > 0; }));
  EXPECT_NE(t->h.load(), nullptr);
  return th;
}

TEST(Intr, RedirectsAStoppedSpinningThread) {
  Target t{};
  landing_target = &t;
  PlatThread *th = start_spinner(&t);
  ASSERT_NE(th, nullptr);
  u64 rip = 0, rsp = 0;
  ASSERT_TRUE(stop(t.h, &rip, &rsp));
  EXPECT_NE(rip, 0u);
  EXPECT_GE(rsp, t.stack_lo);
  EXPECT_LT(rsp, t.stack_hi);
  // Sampled after the stop has succeeded, so any later change means that the thread still runs.
  u64 before = t.spins.load();
  plat_sleep_ms(10);
  EXPECT_EQ(t.spins.load(), before) << "a stopped thread does not run";
  EXPECT_EQ(plat_intr_resume(t.h, (u64)(uintptr_t)&landing), 1);
  EXPECT_EQ(plat_thread_join_ns(th, LIMIT_NS), 1) << "the thread never reached the landing";
  EXPECT_EQ(t.landed.load(), 1);
  plat_intr_free(t.h);
}

TEST(Intr, ResumingWithoutANewAddressGoesOnWhereItStopped) {
  Target t{};
  landing_target = &t;
  PlatThread *th = start_spinner(&t);
  ASSERT_NE(th, nullptr);
  for (int round = 0; round < 20; round++) {
    u64 rip = 0, rsp = 0;
    ASSERT_TRUE(stop(t.h, &rip, &rsp)) << round;
    u64 before = t.spins.load();
    // An address of 0 means go on at the old place; landed staying 0 confirms that no redirection
    // took place.
    EXPECT_EQ(plat_intr_resume(t.h, 0), 1);
    EXPECT_TRUE(eventually([&] { return t.spins.load() > before; })) << round;
  }
  t.quit = 1;
  EXPECT_EQ(plat_thread_join_ns(th, LIMIT_NS), 1);
  EXPECT_EQ(t.landed.load(), 0);
  plat_intr_free(t.h);
}

// elapsed is not atomic: it is written before slept is set and read only after slept was seen.
struct Sleeper {
  std::atomic<PlatIntr *> h;
  PlatEvent ev;
  std::atomic<int> done, slept;
  u64 elapsed;
};

void sleeper(void *p) {
  Sleeper *s = static_cast<Sleeper *>(p);
  s->h.store(plat_intr_self());
  u64 t0 = plat_now_ns();
  plat_sleep_ns(50000000);
  s->elapsed = plat_now_ns() - t0;
  s->slept = 1;
  plat_event_wait(&s->ev);
  s->done = 1;
}

// Stops must stay invisible to blocking calls. The sleep has to last its full 50 ms, and the event
// wait may end only once the event is set.
TEST(Intr, StopsInterruptNeitherSleepsNorWaits) {
  Sleeper s{};
  plat_event_init(&s.ev, 0, 0);
  PlatThread *th = plat_thread_new(sleeper, &s, "sleeper");
  ASSERT_NE(th, nullptr);
  ASSERT_TRUE(eventually([&] { return s.h.load() != nullptr; }));
  for (int i = 0; i < 5; i++) {  // most land inside the sleep
    u64 rip, rsp;
    ASSERT_TRUE(stop(s.h, &rip, &rsp));
    EXPECT_EQ(plat_intr_resume(s.h, 0), 1);
  }
  ASSERT_TRUE(eventually([&] { return s.slept.load() != 0; }));
  EXPECT_GE(s.elapsed, 50000000u) << "the sleep was cut short";
  for (int i = 0; i < 5; i++) {  // these land inside the event wait
    u64 rip, rsp;
    ASSERT_TRUE(stop(s.h, &rip, &rsp));
    EXPECT_EQ(plat_intr_resume(s.h, 0), 1);
  }
  EXPECT_EQ(s.done.load(), 0) << "the event wait returned without the event";
  plat_event_set(&s.ev);
  EXPECT_EQ(plat_thread_join_ns(th, LIMIT_NS), 1);
  EXPECT_EQ(s.done.load(), 1);
  plat_intr_free(s.h);
}

struct Deaf {
  std::atomic<PlatIntr *> h;
  std::atomic<int> listen, quit;
  std::atomic<u64> spins;
};

// Spins with every signal blocked until told to listen, then spins on with them open.
void deaf(void *p) {
  Deaf *d = static_cast<Deaf *>(p);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  d->h.store(plat_intr_self());
  while (!d->listen.load()) d->spins++;
  // Signals are still blocked during these 20 ms, so the next stop can begin while the signal of
  // the abandoned one is pending. Restoring the mask then lets it in.
  plat_sleep_ms(20);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  while (!d->quit.load()) d->spins++;
}

TEST(Intr, AStopThatCannotReachItsTargetFailsAndTheHandleStillWorks) {
  Deaf d{};
  PlatThread *th = plat_thread_new(deaf, &d, "deaf");
  ASSERT_NE(th, nullptr);
  ASSERT_TRUE(eventually([&] { return d.h.load() != nullptr && d.spins.load() > 0; }));
  u64 rip = 0, rsp = 0;
  EXPECT_EQ(plat_intr_stop(d.h, &rip, &rsp), 0) << "signals are blocked there";
  // The failed stop was withdrawn, so the resume has nothing to act on and returns 0.
  EXPECT_EQ(plat_intr_resume(d.h, 0), 0) << "nothing to resume";
  u64 before = d.spins.load();
  EXPECT_TRUE(eventually([&] { return d.spins.load() > before; })) << "it runs on";
  d.listen = 1;  // the abandoned stop's signal arrives now, before or during the next stop
  ASSERT_TRUE(stop(d.h, &rip, &rsp));
  EXPECT_EQ(plat_intr_resume(d.h, 0), 1);
  // A second round shows that the late signal has not left the handle out of step.
  ASSERT_TRUE(stop(d.h, &rip, &rsp));
  EXPECT_EQ(plat_intr_resume(d.h, 0), 1);
  d.quit = 1;
  EXPECT_EQ(plat_thread_join_ns(th, LIMIT_NS), 1);
  plat_intr_free(d.h);
}

// A thread stopping itself could never go on to resume, so the call fails at once and leaves no
// stop behind. Freeing null is allowed.
TEST(Intr, AThreadCannotStopItselfAndResumeNeedsAStop) {
  plat_intr_free(nullptr);
  PlatIntr *h = plat_intr_self();
  ASSERT_NE(h, nullptr);
  u64 rip = 0, rsp = 0;
  EXPECT_EQ(plat_intr_stop(h, &rip, &rsp), 0);
  EXPECT_EQ(plat_intr_resume(h, 0), 0);
  plat_intr_free(h);
}

}  // namespace
