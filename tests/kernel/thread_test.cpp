// Guest threads, the main thread, handles and thread states.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tests/kernel/kernel_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

int host_threads(void) {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(Thread, MainThreadIsTheFirstHandleAndId) {
  in_guest([](Cpu *c) {
    Cpu *again = nullptr;
    u32 h = kern_main_thread(&again);
    EXPECT_EQ(h, 0x1001u);
    EXPECT_EQ(again, c);
    u64 base, size;
    kern_main_stack(&base, &size);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(c->sp, base + size);
    const RtGuestLayout *L = mem_layout();
    EXPECT_EQ(base + size, L->stack.base + L->stack.size) << "the top 1 MiB of the stack region";
    u64 tlr = c->tpidrro;
    EXPECT_EQ(*reinterpret_cast<u64 *>(tlr + 0x1F8), tlr + 0x200);
    EXPECT_EQ(svc(c, 0x25, 0, KERN_CUR_THREAD), 0u);
    EXPECT_EQ(c->x[1], 0x51u);
    EXPECT_EQ(kern_thread_state(KERN_CUR_THREAD), 0) << "running: no wait kind";
    u32 t = create_guest(c, [](Cpu *) {});
    EXPECT_EQ(svc(c, 0x25, 0, t), 0u);
    EXPECT_EQ(c->x[1], 0x52u) << "ids count on from the main thread's";
    EXPECT_EQ(svc(c, 0x16, t), 0u);
  });
}

TEST(Thread, ClosedHandlesAreReusedAndInvalid) {
  in_guest([](Cpu *c) {
    u32 w = kern_event_new();
    EXPECT_EQ(w, 0x1002u);
    EXPECT_EQ(svc(c, 0x16, w), 0u);
    EXPECT_EQ(svc(c, 0x16, w), KERN_ERR_HANDLE) << "closing twice";
    EXPECT_EQ(kern_event_new(), 0x1002u) << "the first free slot again";
    EXPECT_EQ(svc(c, 0x16, 0x1000), KERN_ERR_HANDLE);
    EXPECT_EQ(svc(c, 0x16, 0x2000), KERN_ERR_HANDLE);
    u32 r = kern_event_readable(0x1002);
    EXPECT_EQ(kern_thread_state(r), -1) << "an event is no thread";
  });
}

struct CreateCase {
  int prio, core;
  u32 result;
  u64 mask;  // GetThreadCoreMask afterwards when created
  u32 ideal;
};

TEST(Thread, CreateThreadChecksPriorityAndCore) {
  static const CreateCase cases[] = {
      {27, 0, KERN_ERR_STATE, 0, 0},    {60, 0, KERN_ERR_STATE, 0, 0},  {44, 6, KERN_ERR_STATE, 0, 0},
      {44, -4, KERN_ERR_STATE, 0, 0},   {28, -1, 0, 0x3F, 0},            {59, 5, 0, 0x20, 5},
      {44, -2, 0, 0x3F, 0},             {44, -3, 0, 0x3F, 0},
  };
  in_guest([](Cpu *c) {
    u64 stack = (u64)(uintptr_t)guest_alloc(0x1000) + 0x1000;
    for (const CreateCase &k : cases) {
      u64 r = svc(c, 0x08, 0, body_entry(), 0, stack, (u32)k.prio, (u32)k.core);
      EXPECT_EQ(r, k.result) << "prio " << k.prio << " core " << k.core;
      if (r != 0) continue;
      u32 h = (u32)c->x[1];
      EXPECT_EQ(svc(c, 0x0E, 0, 0, h), 0u);
      EXPECT_EQ(c->x[1], k.ideal) << "core " << k.core;
      EXPECT_EQ(c->x[2], k.mask) << "core " << k.core;
      EXPECT_EQ(svc(c, 0x0C, 0, h), 0u);
      EXPECT_EQ(c->x[1], (u64)k.prio);
      EXPECT_EQ(svc(c, 0x16, h), 0u);
    }
    EXPECT_EQ(svc(c, 0x08, 0, 0, 0, stack, 44, 0), KERN_ERR_STATE) << "no entry";
    EXPECT_EQ(svc(c, 0x08, 0, body_entry(), 0, 0, 44, 0), KERN_ERR_STATE) << "no stack";
  });
}

TEST(Thread, ClosingARunningThreadLetsItRunOn) {
  in_guest([](Cpu *c) {
    static std::atomic<int> stage;
    u32 h = spawn(c, [](Cpu *tc) {
      while (stage.load() == 0) svc(tc, 0x0B, 100000);
      stage.store(2);
    });
    EXPECT_EQ(svc(c, 0x16, h), 0u);
    stage.store(1);
    EXPECT_TRUE(eventually(c, [] { return stage.load() == 2; }));
    EXPECT_EQ(kern_thread_state(h), -1) << "the handle is gone, the thread is not";
  });
}

TEST(Thread, ClosingANeverStartedThreadEndsItsHostThread) {
  in_guest([](Cpu *c) {
    int before = host_threads();
    u32 h = create_guest(c, [](Cpu *) {});
    EXPECT_TRUE(eventually(c, [&] { return host_threads() == before + 1; }));
    EXPECT_EQ(svc(c, 0x16, h), 0u);
    EXPECT_TRUE(eventually(c, [&] { return host_threads() == before; }))
        << "a thread nobody can start any more must not wait forever";
  });
}

TEST(Thread, PriorityCanBeChanged) {
  in_guest([](Cpu *c) {
    u32 h = create_guest(c, [](Cpu *) {});
    EXPECT_EQ(svc(c, 0x0D, h, 30), 0u);
    EXPECT_EQ(svc(c, 0x0C, 0, h), 0u);
    EXPECT_EQ(c->x[1], 30u);
    EXPECT_EQ(svc(c, 0x0D, h, 60), KERN_ERR_STATE);
    EXPECT_EQ(svc(c, 0x0D, 0x1FFF, 30), KERN_ERR_HANDLE);
    EXPECT_EQ(svc(c, 0x16, h), 0u);
  });
}

TEST(ThreadFatal, AnEntryThatReturnsEndsTheProcess) {
  ChildResult r = guest_run([](Cpu *c) {
    u64 stack = (u64)(uintptr_t)guest_alloc(0x10000) + 0x10000;
    static GuestBody returns = [](Cpu *) {};
    svc(c, 0x08, 0, body_entry(), (u64)(uintptr_t)&returns, stack, 44, (u32)-2);
    u32 h = (u32)c->x[1];
    svc(c, 0x09, h);
    svc(c, 0x0B, 2000000000);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_TRUE(has(r.output, "returned (Meridel threads end with ExitThread)")) << r.output;
}

TEST(ThreadFatal, CallsThatNeedAGuestThreadRefuseAHostThread) {
  ChildResult r = run_in_child([] {
    mem_init();
    static Cpu host;
    host.x[0] = 1000;
    rt_svc(&host, 0x0B, 0);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_TRUE(has(r.output, "kernel: svc 0xb on a host thread (no guest thread)")) << r.output;
}

TEST(ThreadFatal, SystemEventOnAHostThreadIsFatal) {
  ChildResult r = run_in_child([] { kern_signal_system_event(0x1234000); });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_TRUE(has(r.output, "kern_bind_system_event(0x1234000) on a host thread")) << r.output;
}

}  // namespace
