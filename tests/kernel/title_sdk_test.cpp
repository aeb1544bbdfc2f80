// The test title's SDK in guest code on the kernel: threads, mutexes, condition variables, events
// and system events, reached by their mangled names as the game reaches them; the SDK's fibers
// bound to the kernel's overrides.
#include <gtest/gtest.h>

#include <atomic>

#include "core/boot/ldr.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "tests/kernel/kernel_world.h"

namespace {

u64 A(const void *p) { return (u64)(uintptr_t)p; }

u64 sym(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

const char kInit[] = "vzosInitialize";
const char kCreate[] = "_ZN2vz2os12CreateThreadEPNS0_10ThreadTypeEPFvPvES3_S3_mi";
const char kStart[] = "_ZN2vz2os11StartThreadEPNS0_10ThreadTypeE";
const char kDestroy[] = "_ZN2vz2os13DestroyThreadEPNS0_10ThreadTypeE";
const char kInitMutex[] = "_ZN2vz2os15InitializeMutexEPNS0_9MutexTypeEbi";
const char kLock[] = "_ZN2vz2os9LockMutexEPNS0_9MutexTypeE";
const char kUnlock[] = "_ZN2vz2os11UnlockMutexEPNS0_9MutexTypeE";
const char kWaitCv[] = "_ZN2vz2os21WaitConditionVariableEPNS0_21ConditionVariableTypeEPNS0_9MutexTypeE";
const char kTimedWaitCv[] =
    "_ZN2vz2os26TimedWaitConditionVariableEPNS0_21ConditionVariableTypeEPNS0_9MutexTypeENS_8TimeSpanE";
const char kBroadcast[] = "_ZN2vz2os26BroadcastConditionVariableEPNS0_21ConditionVariableTypeE";
const char kInitEvent[] = "_ZN2vz2os15InitializeEventEPNS0_9EventTypeEbNS0_14EventClearModeE";
const char kSignalEvent[] = "_ZN2vz2os11SignalEventEPNS0_9EventTypeE";
const char kWaitEvent[] = "_ZN2vz2os9WaitEventEPNS0_9EventTypeE";
const char kTryWaitEvent[] = "_ZN2vz2os12TryWaitEventEPNS0_9EventTypeE";
const char kWaitSystemEvent[] = "_ZN2vz2os15WaitSystemEventEPNS0_15SystemEventTypeE";
const char kTryWaitSystemEvent[] = "_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE";

// The main thread joins the SDK as vz::init::Start would have it.
void sdk_main(Cpu *c) { rt_call(c, sym(kInit), 1, self_handle(c)); }

// An SDK thread running fn, created and started; returns its ThreadType.
u8 *sdk_thread(Cpu *c, std::function<void(Cpu *)> fn) {
  u8 *t = guest_alloc<u8>(0x40);
  GuestBody *b = new GuestBody(std::move(fn));
  u64 stack = A(guest_alloc<u8>(0x10000));
  EXPECT_EQ(rt_call(c, sym(kCreate), 6, A(t), body_entry(), A(b), stack, 0x10000, 16), 0u);
  rt_call(c, sym(kStart), 1, A(t));
  return t;
}

TEST(TitleSdk, ThreadsCountUnderAMutexAfterABroadcast) {
  in_title([](Cpu *c) {
    sdk_main(c);
    static u8 *mutex, *cv;
    static int go, counter, timed_out;
    mutex = guest_alloc<u8>(16);
    cv = guest_alloc<u8>(4);
    rt_call(c, sym(kInitMutex), 3, A(mutex), 0, 0);
    u8 *threads[4];
    for (u8 *&t : threads) {
      t = sdk_thread(c, [](Cpu *tc) {
        rt_call(tc, sym(kLock), 1, A(mutex));
        while (!go) rt_call(tc, sym(kWaitCv), 2, A(cv), A(mutex));
        rt_call(tc, sym(kUnlock), 1, A(mutex));
        for (int i = 0; i < 500; ++i) {
          rt_call(tc, sym(kLock), 1, A(mutex));
          ++counter;
          rt_call(tc, sym(kUnlock), 1, A(mutex));
        }
      });
    }
    rt_call(c, sym(kLock), 1, A(mutex));
    timed_out = (int)rt_call(c, sym(kTimedWaitCv), 3, A(cv), A(mutex), 2000000);
    go = 1;
    rt_call(c, sym(kBroadcast), 1, A(cv));
    rt_call(c, sym(kUnlock), 1, A(mutex));
    for (u8 *t : threads) rt_call(c, sym(kDestroy), 1, A(t));
    EXPECT_EQ(counter, 2000);
    EXPECT_EQ(timed_out, 1) << "nobody signalled the main thread's own wait";
    EXPECT_EQ(*reinterpret_cast<u32 *>(mutex), 0u);
  });
}

TEST(TitleSdk, AnAutomaticEventWakesOneWaiterPerSignal) {
  in_title([](Cpu *c) {
    sdk_main(c);
    static u8 *ev;
    static std::atomic<int> woke;
    ev = guest_alloc<u8>(0x20);
    rt_call(c, sym(kInitEvent), 3, A(ev), 0, 1);
    u8 *threads[2];
    for (u8 *&t : threads) {
      t = sdk_thread(c, [](Cpu *tc) {
        rt_call(tc, sym(kWaitEvent), 1, A(ev));
        woke.fetch_add(1);
      });
    }
    rt_call(c, sym(kSignalEvent), 1, A(ev));
    EXPECT_TRUE(eventually(c, [] { return woke.load() == 1; }));
    svc(c, 0x0B, 5000000);
    EXPECT_EQ(woke.load(), 1) << "one signal, one waiter";
    rt_call(c, sym(kSignalEvent), 1, A(ev));
    for (u8 *t : threads) rt_call(c, sym(kDestroy), 1, A(t));
    EXPECT_EQ(woke.load(), 2);
    EXPECT_EQ(rt_call(c, sym(kTryWaitEvent), 1, A(ev)), 0u) << "each signal was taken";
  });
}

TEST(TitleSdk, SystemEventsAreBoundOnceAndSignalledFromTheHost) {
  in_title([](Cpu *c) {
    sdk_main(c);
    u32 *creates = reinterpret_cast<u32 *>(sym("kzt_sdk_system_event_creates"));
    // Threads that bind one object at the same moment create it once.
    static std::atomic<int> ready;
    static u64 ev;
    constexpr int kRounds = 8, kBinders = 4;
    for (int round = 0; round < kRounds; ++round) {
      ev = A(guest_alloc<u8>(16));
      ready.store(0);
      u8 *t[kBinders];
      for (u8 *&x : t) {
        x = sdk_thread(c, [](Cpu *tc) {
          ready.fetch_add(1);
          while (ready.load() < kBinders) {
          }
          kern_bind_system_event(tc, ev, 1);
        });
      }
      for (u8 *x : t) rt_call(c, sym(kDestroy), 1, A(x));
    }
    EXPECT_EQ(*creates, (u32)kRounds) << "a second thread binding the same object created it again";

    // A guest waiter, woken by a host thread that is no guest thread at all.
    static std::atomic<int> woke;
    u8 *waiter = sdk_thread(c, [](Cpu *tc) {
      rt_call(tc, sym(kWaitSystemEvent), 1, ev);
      woke.store(1);
    });
    PlatThread *host = plat_thread_new([](void *) { kern_signal_system_event(ev); }, nullptr, "test signaller");
    plat_thread_join(host);
    rt_call(c, sym(kDestroy), 1, A(waiter));
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(rt_call(c, sym(kTryWaitSystemEvent), 1, ev), 0u) << "the automatic event was reset by its waiter";
    EXPECT_EQ(*creates, (u32)kRounds) << "signalling a bound event binds nothing";
  });
}

TEST(TitleSdk, TheGamesFiberCallsReachTheKernel) {
  in_title([](Cpu *c) {
    u64 stub = ldr_plt_stub("main", "_ZN2vz2os15GetCurrentFiberEv");
    ASSERT_NE(stub, 0u);
    EXPECT_EQ(rt_call(c, stub, 0), 0u) << "the kernel answers: the thread's own context";
  });
}

// The program-builder functions are the game's own: the graphics look-up answers them from the
// SDK's sorted table of API functions, and their guest code runs.
TEST(TitleSdk, ProgramBuilderFunctionsComeFromTheSdksOwnTable) {
  in_title([](Cpu *c) {
    struct Row {
      const char *name;
      u64 result;
    };
    const Row rows[] = {{"qgxProgramBuilderInitialize", 0x5b1},
                        {"qgxProgramBuilderSetDefaults", 0x5b2},
                        {"qgxProgramBuilderSetShaders", 0x5b3}};
    for (const Row &r : rows) {
      u64 a = qgx_proc_address(r.name);
      EXPECT_EQ(a, sym(r.name)) << r.name;
      if (a) EXPECT_EQ(rt_call(c, a, 0), r.result) << r.name;
    }
    // Names the table lacks, before, between and after its rows, and the bare prefix.
    for (const char *n : {"qgxProgramBuilderA", "qgxProgramBuilderSetE", "qgxProgramBuilderZ", "qgxProgramBuilder",
                          "qgxProgramBuilderSetShaders2"})
      EXPECT_EQ(qgx_proc_address(n), 0u) << n;
    // The procedure table's own names never reach the SDK.
    EXPECT_NE(qgx_proc_address("qgxProgramInitialize"), sym("qgxProgramBuilderInitialize"));
  });
}

}  // namespace
