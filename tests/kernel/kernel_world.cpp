#include "tests/kernel/kernel_world.h"
#include "tests/kernel/ap_spin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/memory/memory.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_guest.h"
#include "cpu/hostfn_int.h"

namespace {

u64 a_body, a_fiber, a_init, a_fin, a_switch, a_cur;

constexpr u64 MODULE_BASE = 0x80000000ull;

void run_body(Cpu *c) {
  const GuestBody *b = reinterpret_cast<const GuestBody *>(c->x[0]);
  (*b)(c);
}

void run_fiber(Cpu *c) {
  const FiberBody *b = reinterpret_cast<const FiberBody *>(c->x[0]);
  c->x[0] = (*b)(c);
}

// The test module's one translated function: the counter read as the game's code does it.
void lifted_tick_fn(Cpu *c) { c->x[0] = rt_ticks(); }

const u64 kModAddrs[] = {MODULE_BASE, MODULE_BASE + 4, MODULE_BASE + 8};
const GuestFn kModFns[] = {lifted_tick_fn, ap_spin, ap_spin_end};

void set_up_world(bool title, const std::function<void()> &before_seal) {
  if (title) setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
  mem_init();
  a_body = hostfn_register("test body", run_body);
  a_fiber = hostfn_register("test fiber", run_fiber);
  a_init = hostfn_register("_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi", kern_fiber_initialize);
  a_fin = hostfn_register("_ZN2vz2os13FinalizeFiberEPNS0_9FiberTypeE", kern_fiber_finalize);
  a_switch = hostfn_register("_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE", kern_fiber_switch);
  a_cur = hostfn_register("_ZN2vz2os15GetCurrentFiberEv", kern_fiber_current);
  if (title) {
    ldr_load(KZV_TITLE_DIR "/exefs");
    if (before_seal) before_seal();
    hostfn_seal();
    return;
  }
  RtModule m = {"test", MODULE_BASE, 0x1000, kModAddrs, kModFns, 3};
  hostfn_seal_modules(&m, 1);
}

const GuestBody *g_main_body;

void main_fn(Cpu *c) { (*g_main_body)(c); }

}  // namespace

namespace {

ChildResult run_world(const GuestBody &body, const std::vector<std::string> &env, int limit_s, bool title,
                      const std::function<void()> &before_seal = {}) {
  return run_in_child([&] {
    alarm((unsigned)limit_s);
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    set_up_world(title, before_seal);
    g_main_body = &body;
    kern_run_on_guest_main(main_fn);
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

}  // namespace

ChildResult guest_run(const GuestBody &body, const std::vector<std::string> &env, int limit_s) {
  return run_world(body, env, limit_s, false);
}

ChildResult title_run(const GuestBody &body, const std::vector<std::string> &env, int limit_s,
                      const std::function<void()> &before_seal) {
  return run_world(body, env, limit_s, true, before_seal);
}

void in_title(const GuestBody &body) {
  ChildResult r = run_world(body, {}, 60, true);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

void in_guest(const GuestBody &body, const std::vector<std::string> &env) {
  ChildResult r = guest_run(body, env);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

u64 svc(Cpu *c, u32 imm, u64 x0, u64 x1, u64 x2, u64 x3, u64 x4, u64 x5) {
  return kern_guest_svc(c, imm, x0, x1, x2, x3, x4, x5);
}

u32 create_guest(Cpu *c, std::function<void(Cpu *)> fn, int prio, int core) {
  // The body and its stack live as long as the process: threads may outlive the caller's frame.
  GuestBody *b = new GuestBody([fn](Cpu *tc) {
    fn(tc);
    exit_thread(tc);
  });
  u64 stack = (u64)(uintptr_t)mem_kernel_alloc(0x10000, 16) + 0x10000;
  u64 r = svc(c, 0x08, 0, a_body, (u64)(uintptr_t)b, stack, (u64)(u32)prio, (u64)(u32)core);
  if (r != 0) {
    ADD_FAILURE() << "CreateThread " << std::hex << r;
    return 0;
  }
  return (u32)c->x[1];
}

void start(Cpu *c, u32 h) { EXPECT_EQ(svc(c, 0x09, h), 0u) << "StartThread " << std::hex << h; }

u32 spawn(Cpu *c, std::function<void(Cpu *)> fn, int prio, int core) {
  u32 h = create_guest(c, std::move(fn), prio, core);
  start(c, h);
  return h;
}

void join(Cpu *c, u32 h) {
  u32 *arr = guest_alloc<u32>();
  *arr = h;
  u64 r = svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 10000000000ull);
  if (r != 0) {
    fprintf(stderr, "thread %#x did not end (%#llx)\n", h, (unsigned long long)r);
    fflush(stderr);
    _exit(3);
  }
  EXPECT_EQ(svc(c, 0x16, h), 0u) << "CloseHandle " << std::hex << h;
}

bool eventually(Cpu *c, const std::function<bool()> &pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    svc(c, 0x0B, 1000000);
  }
  return pred();
}

bool host_eventually(const std::function<bool()> &pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    plat_sleep_ns(1000000);
  }
  return pred();
}

int owned_now(void) {
  int owned, largest;
  kern_core_stats(&owned, &largest);
  return owned;
}

bool wait_state(Cpu *c, u32 h, int state) {
  return eventually(c, [h, state] { return kern_thread_state(h) == state; });
}

void exit_thread(Cpu *c) {
  svc(c, 0x0A);
  fprintf(stderr, "ExitThread returned\n");
  _exit(4);
}

u64 body_entry(void) { return a_body; }
u64 fiber_entry(void) { return a_fiber; }
u64 fib_init(void) { return a_init; }
u64 fib_fin(void) { return a_fin; }
u64 fib_switch(void) { return a_switch; }
u64 fib_cur(void) { return a_cur; }
u64 lifted_ticks(void) { return MODULE_BASE; }
u64 lifted_spin(void) { return MODULE_BASE + 4; }

void user_lock(Cpu *c, u32 *word, u32 tag) { kern_guest_lock(c, word, tag); }
void user_unlock(Cpu *c, u32 *word, u32 tag) { kern_guest_unlock(c, word, tag); }

u32 self_handle(Cpu *c) { return c->thread->handle; }
