// --selftest: checks, without running game code, that this machine and the runtime's fixed
// address plan fit the game code library: the CPU level of the translated code, the modules'
// link addresses against the reserved window, the guest regions, the dispatch table for every
// translated function, host-function dispatch, and the guest memory calls.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/boot/gamelib.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "platform/platform.h"
#include "probes/probes.h"
#include "probes/selftest_int.h"
#include "probes/probe_fail.h"

namespace {

// Runs the self test's checks one after another and turns a shared failure count into the exit
// code. selftest() fills linked and nlinked first, because the dispatch check and the lookup
// timing walk them. check_dispatch registers a host function, seals the registry and hands the
// function's guest address on to check_host_dispatch, which calls through it. A failed check is
// counted through selftest_fail and the run goes on, so one run can report several failures.
int failures;
std::atomic<int> host_probe_hits;
RtModule linked[16];
int nlinked;

// Returns 42 through x[0], a number that differs from the 1 and 7 passed to rt_call, so
// check_host_dispatch cannot mistake a value handed straight back for the function's result.
void host_probe(Cpu *c) {
  host_probe_hits.fetch_add(1);
  c->x[0] = 42;
}

void check_cpu() {
  __builtin_cpu_init();
  bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
  printf("cpu: x86-64-v3 (AVX2, FMA, BMI2) %s\n", ok ? "present" : "MISSING");
  if (!ok) selftest_fail("the lifted code is built for x86-64-v3");
}

void check_layout(const RtGame *g) {
  printf("layout: %d modules\n", g->nmodules);
  for (int i = 0; i < g->nmodules; ++i) {
    const RtGameModule &m = g->modules[i];
    u64 end = m.base + m.size;
    printf("  %-8s base %#llx  size %#10llx  end %#llx\n", m.name, (unsigned long long)m.base,
           (unsigned long long)m.size, (unsigned long long)end);
    if (m.size == 0) selftest_fail("%s has size 0", m.name);
    if (m.base % 0x10000) selftest_fail("%s base is not 64 KiB aligned", m.name);
    if (end > MEM_KERNEL_BASE) selftest_fail("%s reaches into the kernel region", m.name);
    // Comparing neighbours is enough: if each module starts at or after the end of the one before,
    // no two in the list overlap. check_regions also relies on this order when it takes modules[0]
    // as the lowest.
    if (i > 0) {
      const RtGameModule &p = g->modules[i - 1];
      if (m.base <= p.base) selftest_fail("%s base is not above %s", m.name, p.name);
      if (p.base + p.size > m.base) selftest_fail("%s overlaps %s", p.name, m.name);
    }
    u64 stretch_end;
    if (plat_mem_state(m.base, m.base + 1, &stretch_end) != PLAT_MEM_RESERVED) {
      selftest_fail("%s is not inside the reserved module window", m.name);
    }
  }
}

void check_regions(const RtGame *g) {
  const RtGuestLayout &L = *mem_layout();
  printf("guest memory: aslr %#llx+%#llx stack %#llx heap %#llx alias %#llx+%#llx kernel %#llx host functions %#llx\n",
         (unsigned long long)L.aslr.base, (unsigned long long)L.aslr.size, (unsigned long long)L.stack.base,
         (unsigned long long)L.heap.base, (unsigned long long)L.alias.base, (unsigned long long)L.alias.size,
         (unsigned long long)L.kernel.base, (unsigned long long)L.hostfn.base);
  // Without modules the kernel region is the upper limit for the alias region instead. Ends are
  // exclusive, so regions that merely touch pass.
  u64 first = g->nmodules ? g->modules[0].base : MEM_KERNEL_BASE;
  if (L.alias.base + L.alias.size > first || L.heap.base + L.heap.size > L.alias.base) {
    selftest_fail("guest regions overlap");
  }
}

const RtGameModule *game_module(const RtGame *g, const char *name) {
  for (int i = 0; i < g->nmodules; ++i) {
    if (strcmp(g->modules[i].name, name) == 0) return &g->modules[i];
  }
  return nullptr;
}

// Tests the table both ways: each listed start must give its own function, and addresses next to
// the starts must give none. The count saved in before lets the closing line judge this module
// alone.
void check_module_table(const RtGame *g, const RtModule &m) {
  int before = failures;
  const RtGameModule *gm = game_module(g, m.name);
  if (!gm || gm->base != m.base || gm->size != m.size) selftest_fail("%s: linked base/size differ from the layout", m.name);
  u64 misses = 0;
  for (u64 k = 0; k < m.count; ++k) {
    if (rt_dispatch_lookup(m.addrs[k]) == m.fns[k]) continue;
    // Prints the first five misses but counts them all; together they add a single failure below,
    // so one broken module does not swamp the total.
    if (++misses <= 5) {
      printf("  FAIL: %s_fn_addrs[%llu] %#llx does not dispatch to its function\n", m.name, (unsigned long long)k,
             (unsigned long long)m.addrs[k]);
    }
  }
  if (misses) ++failures;
  u64 wrong = rt_dispatch_lookup(m.base - 4) ? 1 : 0;
  for (u64 k = 0; k < m.count; ++k) {
    u64 a = m.addrs[k];
    // Functions can be a single 4-byte instruction long. With starts 0x1000 and 0x1004, a hit at
    // 0x1004 is correct and must not be counted for the first, while 0x1002 must still find
    // nothing. This needs addrs in ascending order.
    bool next_is_start = k + 1 < m.count && m.addrs[k + 1] == a + 4;
    if ((!next_is_start && rt_dispatch_lookup(a + 4)) || rt_dispatch_lookup(a + 2)) ++wrong;
  }
  if (wrong) {
    selftest_fail("%s: %llu addresses that are not function starts dispatch to a function", m.name,
                  (unsigned long long)wrong);
  }
  printf("  %-8s %8llu functions, first %#llx, last %#llx: %s\n", m.name, (unsigned long long)m.count,
         (unsigned long long)(m.count ? m.addrs[0] : 0), (unsigned long long)(m.count ? m.addrs[m.count - 1] : 0),
         failures == before ? "ok" : "FAIL");
}

u64 check_dispatch(const RtGame *g) {
  // Registration has to come before hostfn_seal. The time around the seal is what the report gives
  // as the table's build time, and the statistics are read after it.
  u64 probe = hostfn_register("<selftest probe>", host_probe);
  u64 t0 = plat_now_ns();
  hostfn_seal();
  double ms = (double)(plat_now_ns() - t0) / 1e6;
  RtDispatchStats s = rt_dispatch_stats();
  printf("dispatch: %d modules linked, table covers %#llx-%#llx: %llu slots, %.1f MiB reserved, built in %.0f ms\n",
         nlinked, (unsigned long long)s.lo, (unsigned long long)s.hi, (unsigned long long)s.slots,
         (double)s.table_bytes / (1 << 20), ms);
  u64 total = 0;
  for (int i = 0; i < nlinked; ++i) {
    check_module_table(g, linked[i]);
    total += linked[i].count;
  }
  printf("  total    %8llu functions\n", (unsigned long long)total);
  if (s.functions == 0) selftest_fail("no functions linked");
  return probe;
}

void check_host_dispatch(u64 probe) {
  alignas(64) static unsigned char cpu_mem[1024];
  static_assert(sizeof(Cpu) <= sizeof cpu_mem);
  Cpu *c = new (cpu_mem) Cpu{};
  bool found = rt_dispatch_lookup(probe) != nullptr;
  u64 r = rt_call(c, probe, 1, 7);
  // The hit count shows that the function ran exactly once, and x[30] must read 0 afterwards, so
  // the call may leave no return address behind.
  if (!found || r != 42 || host_probe_hits.load() != 1 || c->x[30] != 0) {
    selftest_fail("a registered host function does not dispatch through rt_call");
  }
  // Walks the window in steps of 16 bytes to the first address without a name, which must then
  // have no dispatch entry either.
  u64 a = HOSTFN_WINDOW;
  while (hostfn_name(a)) a += 16;
  if (rt_dispatch_lookup(a)) selftest_fail("an unregistered host-function address dispatches");
  if (!rt_dispatch_lookup(HOSTFN_RETURN)) selftest_fail("the rt_call return sentinel is not registered");
}

void time_lookups() {
  u64 n = 0;
  u64 t0 = plat_now_ns();
  for (int i = 0; i < nlinked; ++i) {
    for (u64 k = 0; k < linked[i].count; ++k) {
      GuestFn f = rt_dispatch_lookup(linked[i].addrs[k]);
      // An empty statement that takes f as input: it adds no instruction, but keeps the compiler
      // from dropping a lookup whose result is otherwise unused.
      __asm__ volatile("" : : "r"(f));
      ++n;
    }
  }
  u64 dt = plat_now_ns() - t0;
  if (n) printf("lookup: %.1f ns per function start (address order)\n", (double)dt / (double)n);
}

void check_kernel_region() {
  u64 a = reinterpret_cast<u64>(mem_kernel_alloc(512, 16));
  u64 b = reinterpret_cast<u64>(mem_kernel_alloc(8192, 4096));
  // The subtraction is unsigned, so an address below the region, null included, wraps to a huge
  // value and fails the same comparison as one past the end.
  if (a - MEM_KERNEL_BASE >= MEM_KERNEL_SIZE || b % 4096 != 0 || a == b) selftest_fail("kernel-region allocation");
  mem_kernel_free(reinterpret_cast<void *>(a), 512);
  // The same size and alignment are asked for again, so the block just freed has to come back
  // although b was allocated after it.
  u64 again = reinterpret_cast<u64>(mem_kernel_alloc(512, 16));
  if (again != a) selftest_fail("a freed kernel-region block is not reused");
}

}  // namespace

void selftest_fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&failures, fmt, ap);
  va_end(ap);
}

int selftest(void) {
  failures = 0;
  const RtGame *g = rt_game();
  nlinked = rt_linked_modules(linked, 16);
  check_cpu();
  check_layout(g);
  check_regions(g);
  u64 probe = check_dispatch(g);
  check_host_dispatch(probe);
  time_lookups();
  check_kernel_region();
  selftest_memory_calls();
  // proc keeps its -1 unless plat_mem_info fills it in, and the working set line is then left out.
  float used = 0, total = 0, proc = -1;
  plat_mem_info(&used, &total, &proc);
  if (proc >= 0) printf("process: working set %.0f MiB\n", (double)proc);
  printf("selftest: %s (%d failures)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}
