// --probe-kernel, later groups: the six virtual cores and the core-mask arguments, fibers (with
// their registers, and one moving between threads), ExitThread from nested host calls and from a
// fiber, the game's lifted system tick, and ExitProcess through the kernel's exit hook.
#include <atomic>
#include <cstdio>

#include "core/base/cfg.h"
#include "core/boot/ldr.h"
#include "platform/platform.h"
#include "probes/kernel_probe_int.h"

namespace kprobe {

namespace {

// Two more workers than there are virtual cores, so at full load cores have to change hands
// between threads.
constexpr int WORKERS = 8;
constexpr int PASSES = 300;
constexpr int CORE_ROUNDS = 8;
constexpr u64 SPIN_MAX_NS = 2000000;
// Even, so strict alternation gives each of the two fibers exactly 5000 turns.
constexpr int SWITCHES = 10000;
constexpr int TICK_THREADS = 4;
constexpr int TICK_CALLS = 1000;
const char kTick[] = "_ZN2vz2os13GetSystemTickEv";

// Holds guest addresses of the two fiber objects. The id must be 1 or 2: it indexes g_runs, and 3
// - id names the partner.
struct FiberJob {
  u64 self;
  u64 other;
  int id;
};

// Shared by the moving fiber and the two threads that carry it in turn; a clean run ends with
// steps at 2 and bad at 0.
struct MoverJob {
  u64 fiber;
  u64 ender;
  int steps;
  int bad;
};

// stage records how far the thread got. bad stays 0 unless code placed after an exit runs; each
// such place stores its own number, and a later one overwrites an earlier one. fiber and stack are
// filled in just for the fiber case.
struct ExitJob {
  int stage;
  int depth;
  int bad;
  u64 fiber;
  u64 stack;
};

struct TickJob {
  u64 first, last;
  long bad;
};

// g_core_use[n] counts the workers now inside the measured stretch on core n, so it should never
// pass 1. g_core_clash also counts core numbers outside 0 to 5.
std::atomic<int> g_core_use[6], g_core_clash, g_running, g_run_max;
std::atomic<u64> g_spin_ns{20000};
int g_switches, g_runs[3], g_last_fiber;
long g_fiber_turns, g_fiber_bad;
// Starts at a value other than the expected 0, so a hook that never ran cannot look like a
// successful exit.
unsigned exit_code = 99;
int exit_calls;

// ---- virtual cores

void core_worker(Cpu *c) {
  for (int pass = 0; pass < PASSES; ++pass) {
    u32 n = sv(c, 0x10);
    // Guards the array index below; an out-of-range number is counted as a clash and skips both
    // the increment and the matching decrement.
    bool counted = n <= 5;
    // fetch_add returns the old value, so anything but 0 means another worker was already on this
    // core number.
    if (!counted || g_core_use[n].fetch_add(1) != 0) g_core_clash.fetch_add(1);
    int now = g_running.fetch_add(1) + 1;
    int most = g_run_max.load();
    // Raises the maximum without losing a concurrent update: a failed exchange reloads most, and
    // the loop stops once another worker has stored a value at least as high.
    while (now > most && !g_run_max.compare_exchange_weak(most, now)) {
    }
    u64 t0 = kern_now_ns(), spin = g_spin_ns.load();
    // Busy-waits instead of sleeping, because a sleep would give up the core and the stretches
    // would no longer compete for it.
    while (kern_now_ns() - t0 < spin) {
    }
    g_running.fetch_sub(1);
    // Both counts must drop before the sleep below. The next thread may take this core as soon as
    // the sleep releases it, and would otherwise be reported as a clash.
    if (counted) g_core_use[n].fetch_sub(1);
    // Passes 7, 15, 23 and so on sleep 50 us; the others pass 0, which just yields.
    sv(c, 0x0B, pass % 8 == 7 ? 50000 : 0);
  }
  exit_thread(c);
}

// One round of eight workers; returns the most cores held at once as the kernel counts them.
int core_round(Cpu *c) {
  // The counters can be reset here because the previous round joined all its workers.
  g_run_max.store(0);
  g_running.store(0);
  kern_core_stats_reset();
  u32 h[WORKERS];
  // All threads are created before the first is started, so that their runs overlap as much as
  // possible.
  for (u32 &t : h) t = create(c, A.core_worker, 0, 44);
  for (u32 t : h) start(c, t);
  for (u32 t : h) join(c, t);
  int owned, largest;
  kern_core_stats(&owned, &largest);
  return largest;
}

// ---- fibers

void set_regs(Cpu *c, u64 b) {
  // Fills x19-x28 and v8-v15, the registers a callee must preserve, though for v8-v15 the standard
  // covers the low halves and this probe uses both. Each low half differs by register: with b = 1,
  // v8 gets 31 + 8 = 39 and v9 gets 40. The multiplication wraps modulo 2^64.
  for (int i = 0; i < 10; ++i) c->x[19 + i] = b * 0x9E3779B97F4A7C15ull + 19 + (u64)i;
  for (int i = 0; i < 8; ++i) {
    c->v[8 + i][0] = 31 * b + 8 + (u64)i;
    c->v[8 + i][1] = b ^ 0xABCD;
  }
}

// Recomputes the patterns of set_regs from the same b; the two formulas must be changed together.
bool same_regs(const Cpu *c, u64 b) {
  for (int i = 0; i < 10; ++i) {
    if (c->x[19 + i] != b * 0x9E3779B97F4A7C15ull + 19 + (u64)i) return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (c->v[8 + i][0] != 31 * b + 8 + (u64)i || c->v[8 + i][1] != (b ^ 0xABCD)) return false;
  }
  return true;
}

// Returns when something switches back to the calling context; fiber 0 stands for the thread's own
// context.
void switch_to(Cpu *c, u64 fiber) { rt_call(c, A.fib_switch, 1, fiber); }
u64 current(Cpu *c) { return rt_call(c, A.fib_cur, 0); }
// stack is the low address of a block that must hold the 0x10000 bytes passed here as its size.
void init_fiber(Cpu *c, u64 obj, u64 fn, u64 arg, u64 stack) {
  rt_call(c, A.fib_init, 6, obj, fn, arg, stack, 0x10000, 0);
}
void finalize(Cpu *c, u64 obj) { rt_call(c, A.fib_fin, 1, obj); }

void fiber_fn(Cpu *c) {
  FiberJob *j = reinterpret_cast<FiberJob *>(c->x[0]);
  while (g_switches < SWITCHES) {
    // Gives every turn its own pattern: fiber 1 uses 1, 5, 9 and so on, fiber 2 uses 4, 8, 12. A
    // register left over from the partner or from an earlier turn therefore shows up as a
    // mismatch.
    u64 b = (u64)j->id + 2 * (u64)g_switches;
    ++g_switches;
    ++g_runs[j->id];
    set_regs(c, b);
    u64 sp = c->sp, tpidr = c->tpidr, tpidrro = c->tpidrro;
    g_last_fiber = j->id;
    switch_to(c, j->other);
    // The partner stores its id just before switching back, so fiber 1 expects 2 here (3 - 1) and
    // fiber 2 expects 1.
    if (g_last_fiber != 3 - j->id) ++g_fiber_turns;
    if (!same_regs(c, b) || c->sp != sp || c->tpidr != tpidr || c->tpidrro != tpidrro) ++g_fiber_bad;
    if (current(c) != j->self) ++g_fiber_bad;
  }
  // Fiber 2 makes the 10000th switch, so fiber 1 leaves the loop and returns here, which resumes
  // test_fibers. Fiber 2 stays suspended inside switch_to.
  c->x[0] = 0;
}

void mover_fn(Cpu *c) {
  MoverJob *j = reinterpret_cast<MoverJob *>(c->x[0]);
  ++j->steps;
  // The ending fiber returns at once, which puts the first thread back in mover_thread while this
  // fiber stays suspended here. The second thread resumes it at the next line.
  switch_to(c, j->ender);
  ++j->steps;
  if (current(c) != j->fiber) ++j->bad;
  switch_to(c, 0);
  // Reached only if the switch to 0 comes back, since no later thread resumes this fiber.
  ++j->bad;
  c->x[0] = 0;
}

void mover_thread(Cpu *c) {
  MoverJob *j = reinterpret_cast<MoverJob *>(c->x[0]);
  switch_to(c, j->fiber);
  // Back in the thread's own context, no fiber may be current any more.
  if (current(c) != 0) ++j->bad;
  exit_thread(c);
}

void ender_fn(Cpu *c) { c->x[0] = 0; }

// ---- exits

void exit_nested(Cpu *c) {
  ExitJob *j = reinterpret_cast<ExitJob *>(c->x[0]);
  // Depth runs 0, 1, 2 on entry, so the third nested call is the one that exits, leaving depth at
  // 3 with two outer calls and exit_entry still on the stack.
  if (j->depth++ == 2) {
    j->stage = 2;
    sv(c, 0x0A);
    j->bad = 2;
    return;
  }
  rt_call(c, A.exit_nested, 1, ga(j));
  j->bad = 1;
}

void exit_entry(Cpu *c) {
  ExitJob *j = reinterpret_cast<ExitJob *>(c->x[0]);
  j->stage = 1;
  rt_call(c, A.exit_nested, 1, ga(j));
  j->bad = 3;
  // Ends the thread even when the unwinding failed, so that join does not wait for its full
  // timeout.
  exit_thread(c);
}

void fiber_exit_fn(Cpu *c) {
  ExitJob *j = reinterpret_cast<ExitJob *>(c->x[0]);
  j->stage = 3;
  // Called on the fiber's stack, this has to end the thread underneath; control must not return to
  // fiber_exit_thread.
  sv(c, 0x0A);
  j->bad = 4;
}

void fiber_exit_thread(Cpu *c) {
  ExitJob *j = reinterpret_cast<ExitJob *>(c->x[0]);
  init_fiber(c, j->fiber, A.fiber_exit_fn, ga(j), j->stack);
  switch_to(c, j->fiber);
  j->bad = 5;
  exit_thread(c);
}

// ---- the lifted tick

void tick_worker(Cpu *c) {
  TickJob *j = reinterpret_cast<TickJob *>(c->x[0]);
  u64 prev = 0;
  for (int i = 0; i < TICK_CALLS; ++i) {
    u64 v = rt_call(c, A.tick_stub, 0);
    // Equal neighbouring values are accepted, because two calls can fall within one tick; zero or
    // a step back is not.
    if (v == 0 || v < prev) ++j->bad;
    if (i == 0) j->first = v;
    prev = v;
  }
  j->last = prev;
  exit_thread(c);
}

void exit_hook(int code) {
  exit_code = (unsigned)code;
  ++exit_calls;
}

}  // namespace

void register_later(void) {
  // These addresses must be filled in before a test passes them to create, init_fiber or rt_call.
  A.core_worker = hostfn_register("probe-kernel core worker", core_worker);
  A.exit_entry = hostfn_register("probe-kernel exit entry", exit_entry);
  A.exit_nested = hostfn_register("probe-kernel exit nested", exit_nested);
  A.fiber_fn = hostfn_register("probe-kernel fiber", fiber_fn);
  A.fiber_exit_thread = hostfn_register("probe-kernel fiber exit thread", fiber_exit_thread);
  A.fiber_exit_fn = hostfn_register("probe-kernel fiber exit", fiber_exit_fn);
  A.tick_worker = hostfn_register("probe-kernel tick worker", tick_worker);
  A.mover_fn = hostfn_register("probe-kernel moving fiber", mover_fn);
  A.mover_thread = hostfn_register("probe-kernel moving fiber thread", mover_thread);
  A.ender_fn = hostfn_register("probe-kernel ending fiber", ender_fn);
}

void test_cores(Cpu *c) {
  g_core_clash.store(0);
  bool free_cores = cfg_bool("KZV_FREE_CORES");
  // The processors this process may run on: a machine with more may still give it fewer.
  u64 usable = 0, first = 0;
  plat_cpu_cores(&usable, &first);
  // An empty mask means the usable set is unknown, so the plain CPU count is taken instead.
  int cpus = usable ? __builtin_popcountll(usable) : plat_cpu_count();
  // Six 20 us stretches of guest code overlap only when the host runs six workers at the same
  // moment while cores change hands. On a busy machine a round that does not get there is
  // reported and run again with stretches twice as long; every round counts for the limits.
  int largest = 0, most = 0, rounds = 0;
  g_spin_ns.store(20000);
  for (;;) {
    int kernel_count = core_round(c);
    ++rounds;
    largest = kernel_count > largest ? kernel_count : largest;
    most = g_run_max.load() > most ? g_run_max.load() : most;
    // With six host CPUs or fewer, six overlapping workers are not demanded and one round is
    // enough.
    if (free_cores || cpus <= 6 || most >= 6 || rounds == CORE_ROUNDS) break;
    printf("virtual cores: round %d with %llu us of guest code per run reached %d threads at once on %d host CPUs; "
           "running again\n",
           rounds, (unsigned long long)(g_spin_ns.load() / 1000), g_run_max.load(), cpus);
    // Doubles from 20 us up to 1280 us in round 7; round 8 would need 2560 us and is held at 2000
    // us.
    u64 next = g_spin_ns.load() * 2;
    g_spin_ns.store(next < SPIN_MAX_NS ? next : SPIN_MAX_NS);
  }
  const char *v;
  // More than six is a failure on any host, but reaching six is required only with more than six
  // CPUs: a peak of 4 passes on 4 CPUs and fails on 8.
  bool bad = most > 6 || largest > 6 || g_core_clash.load() != 0 || (cpus > 6 && most != 6);
  if (free_cores) {
    v = "not checked (KZV_FREE_CORES is set)";
  } else {
    v = bad ? "FAIL" : "ok";
  }
  printf("virtual cores: %d threads x %d runs on %u host CPUs: at most %d running guest code at once, at most %d "
         "core holders (kernel count), %d core-number clashes: %s\n",
         WORKERS, PASSES, (unsigned)cpus, most, largest, g_core_clash.load(), v);
  if (!free_cores && bad) fail("virtual cores");
}

void test_core_args(Cpu *c) {
  int before = failures();
  // CreateThread takes the top of the stack, since it grows downwards. Both calls below can share
  // it because neither thread is ever started.
  u64 top = ga(galloc<u8>(0x10000)) + 0x10000;
  u32 r = sv(c, 0x08, 0, A.core_worker, 0, top, 44, 5);
  // The new handle comes back in x1 and must be saved before the next supervisor call overwrites
  // it.
  u32 t = (u32)c->x[1];
  if (r != 0) fail("CreateThread on core %d", 5);
  if (sv(c, 0x08, 0, A.core_worker, 0, top, 44, 6) == 0) fail("CreateThread on core %d accepted", 6);
  // Mask 0x18 allows cores 3 and 4, so core 4 is a valid ideal core.
  if (sv(c, 0x0F, t, 4, 0x18) != 0) fail("SetThreadCoreMask(core 4, mask 0x18)");
  auto get = [&](u64 *core, u64 *mask) {
    u32 g = sv(c, 0x0E, 0, 0, t);
    *core = c->x[1];
    *mask = c->x[2];
    return g;
  };
  u64 core, mask;
  if (get(&core, &mask) != 0 || core != 4 || mask != 0x18) {
    fail("GetThreadCoreMask after it: core %llu mask %#llx", (unsigned long long)core, (unsigned long long)mask);
  }
  if (sv(c, 0x0F, t, 3, 0x10) == 0) fail("SetThreadCoreMask with the core outside the mask accepted");
  // 0x41 has bits 0 and 6 set; the ideal core 0 is fine, but core 6 is not one of the six.
  if (sv(c, 0x0F, t, 0, 0x41) == 0) fail("SetThreadCoreMask with a core outside the process accepted");
  if (sv(c, 0x0F, t, 6, 0x40) == 0) fail("SetThreadCoreMask on core 6 accepted");
  if (sv(c, 0x0F, t, (u32)-1, 0) == 0) fail("SetThreadCoreMask with an empty mask accepted");
  // -3 keeps the present ideal core, which is 4 here, while mask 0x2 allows only core 1.
  if (sv(c, 0x0F, t, (u32)-3, 0x2) == 0) fail("SetThreadCoreMask(-3) with the ideal core outside the new mask accepted");
  // Checks that the five refused calls left core 4 and mask 0x18 untouched.
  if (get(&core, &mask) != 0 || core != 4 || mask != 0x18) fail("a refused SetThreadCoreMask changed the thread");
  if (sv(c, 0x0F, t, (u32)-1, 0x3F) != 0 || get(&core, &mask) != 0 || mask != 0x3F) {
    fail("SetThreadCoreMask(-1, 0x3f): mask %#llx (want 0x3f)", (unsigned long long)mask);
  }
  // With -2 the mask argument is ignored and the process's default core supplies both values,
  // hence 0 is passed and 0x1 expected.
  if (sv(c, 0x0F, t, (u32)-2, 0) != 0 || get(&core, &mask) != 0 || mask != 0x1) {
    fail("SetThreadCoreMask(-2): mask %#llx (want 0x1, the process's ideal core)", (unsigned long long)mask);
  }
  if (sv(c, 0x16, t) != 0) fail("CloseHandle(thread %#x)", t);
  printf("core arguments: cores 0-%d accepted, %d and masks outside refused: %s\n", 5, 6,
         failures() == before ? "ok" : "FAIL");
}

void test_fibers(Cpu *c) {
  u8 *e = galloc<u8>(256), *f = galloc<u8>(256);
  FiberJob *je = galloc<FiberJob>(), *jf = galloc<FiberJob>();
  *je = {ga(e), ga(f), 1};
  *jf = {ga(f), ga(e), 2};
  init_fiber(c, ga(e), A.fiber_fn, ga(je), ga(galloc<u8>(0x10000)));
  init_fiber(c, ga(f), A.fiber_fn, ga(jf), ga(galloc<u8>(0x10000)));
  g_runs[1] = g_runs[2] = g_switches = 0;
  g_fiber_turns = g_fiber_bad = 0;
  // 0x5555 is 21845, above the largest fiber pattern of 20000, so no fiber's values can pass for
  // the thread's own.
  set_regs(c, 0x5555);
  u64 sp = c->sp, tpidr = c->tpidr;
  u64 t0 = kern_now_ns();
  switch_to(c, ga(e));
  double ms = (kern_now_ns() - t0) / 1e6;
  bool kept = same_regs(c, 0x5555) && c->sp == sp && c->tpidr == tpidr && current(c) == 0;
  finalize(c, ga(e));
  finalize(c, ga(f));
  bool ok = g_switches == SWITCHES && g_runs[1] == SWITCHES / 2 && g_runs[2] == SWITCHES / 2 && g_fiber_turns == 0 &&
            g_fiber_bad == 0 && kept;
  printf("fibers: %d switches (fiber 1 %d, fiber 2 %d, %ld out of turn) in %.1f ms (%.3f us each), %ld register "
         "mismatches, thread context %s: %s\n",
         g_switches, g_runs[1], g_runs[2], g_fiber_turns, ms, ms * 1000.0 / (g_switches ? g_switches : 1), g_fiber_bad,
         kept ? "preserved" : "CHANGED", ok ? "ok" : "FAIL");
  if (!ok) fail("fiber ping-pong");
}

void test_fiber_move(Cpu *c) {
  u8 *m = galloc<u8>(256), *n = galloc<u8>(256);
  MoverJob *j = galloc<MoverJob>();
  *j = {ga(m), ga(n), 0, 0};
  init_fiber(c, ga(m), A.mover_fn, ga(j), ga(galloc<u8>(0x10000)));
  init_fiber(c, ga(n), A.ender_fn, 0, ga(galloc<u8>(0x10000)));
  for (int k = 0; k < 2; ++k) {
    u32 h = create(c, A.mover_thread, ga(j), 44);
    start(c, h);
    // The first thread must be gone before the second starts: the point is to resume a fiber whose
    // earlier thread has ended.
    join(c, h);
  }
  finalize(c, ga(m));
  finalize(c, ga(n));
  bool ok = j->steps == 2 && j->bad == 0;
  printf("fiber moved between threads: started on one that ended, resumed on another and left by SwitchToFiber(0) "
         "(%d steps, %d mismatches): %s\n",
         j->steps, j->bad, ok ? "ok" : "FAIL");
  if (!ok) fail("fiber moved between threads");
}

void test_exit(Cpu *c) {
  ExitJob *a = galloc<ExitJob>();
  u32 h = create(c, A.exit_entry, ga(a), 44);
  start(c, h);
  join(c, h);
  u32 *arr = galloc<u32>();
  *arr = h;
  // join has closed the handle, so the wait must report a bad handle; timeout 0 keeps it from
  // blocking if the handle were still accepted.
  if (sv(c, 0x18, 0, ga(arr), 1, 0) != KERN_ERR_HANDLE) fail("wait on a closed thread handle");
  ExitJob *b = galloc<ExitJob>();
  b->fiber = ga(galloc<u8>(256));
  b->stack = ga(galloc<u8>(0x10000));
  h = create(c, A.fiber_exit_thread, ga(b), 44);
  start(c, h);
  join(c, h);
  finalize(c, b->fiber);
  bool ok = a->stage == 2 && a->depth == 3 && a->bad == 0 && b->stage == 3 && b->bad == 0;
  if (ok) {
    printf("ExitThread: unwound from %d nested host calls (stage %d) and from a fiber (stage %d), nothing ran after "
           "it: %s\n",
           3, 2, 3, "ok");
  } else {
    printf("ExitThread: unwound from %d nested host calls (stage %d) and from a fiber (stage %d), nothing ran after "
           "it: %s\n",
           a->depth, a->stage, b->stage, "FAIL");
    fail("ExitThread unwinding (bad %d %d)", a->bad, b->bad);
  }
}

void test_lifted_ticks(Cpu *c) {
  TickJob *jobs[TICK_THREADS];
  u32 h[TICK_THREADS];
  // Taken before the threads are created, so that their entries are counted too.
  u64 calls0 = hostfn_calls();
  u64 t0 = rt_ticks();
  for (int i = 0; i < TICK_THREADS; ++i) {
    jobs[i] = galloc<TickJob>();
    h[i] = create(c, A.tick_worker, ga(jobs[i]), 44);
  }
  for (u32 t : h) start(c, t);
  for (u32 t : h) join(c, t);
  u64 t1 = rt_ticks();
  u64 calls = hostfn_calls() - calls0;
  char stub[128], fn[128];
  printf("lifted GetSystemTick: %d guest threads x %d calls of %s -> %s:\n", TICK_THREADS, TICK_CALLS,
         ldr_describe(A.tick_stub, stub, sizeof stub), ldr_describe(ldr_symbol(kTick), fn, sizeof fn));
  bool ok = true, mono = true;
  for (int i = 0; i < TICK_THREADS; ++i) {
    const TickJob &j = *jobs[i];
    // Requires the ticks to share the host's time base and to advance at least once over the 1000
    // calls.
    bool inside = t0 <= j.first && j.first < j.last && j.last <= t1;
    printf("  thread %d: ticks %llu .. %llu, %ld out of order, inside the host's rt_ticks window: %s\n", i,
           (unsigned long long)j.first, (unsigned long long)j.last, j.bad, inside ? "yes" : "NO");
    ok = ok && inside;
    mono = mono && j.bad == 0;
  }
  // Each thread entry is one host-function call, so exactly 4 are expected; a tick served by a
  // host function would add to that.
  bool lifted = calls == TICK_THREADS;
  printf("  monotonic per thread: %s; host-function calls meanwhile %llu (the %d thread entries): %s\n",
         mono ? "ok" : "FAIL", (unsigned long long)calls, TICK_THREADS, lifted ? "all ticks came from lifted code" : "FAIL");
  if (!ok || !mono || !lifted) fail("lifted GetSystemTick");
}

void test_exit_process(Cpu *c) {
  // The hook returns instead of ending the process, so the probe can go on and check the code; it
  // is removed again right after the call.
  svc_test_exit_hook = exit_hook;
  sv(c, 0x07);
  svc_test_exit_hook = nullptr;
  if (exit_calls != 1 || exit_code != 0) fail("ExitProcess reached the exit %d times with code %u", exit_calls, exit_code);
  printf("ExitProcess: exit path reached once with code %u\n", exit_code);
}

}  // namespace kprobe
