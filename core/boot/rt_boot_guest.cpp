// The guest side of the boot: the SDK's start function on the guest main thread, the three
// callbacks that stand for the console's run-time loader, and the boot-test events.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "cpu/hostfn.h"
#include "platform/platform.h"

namespace {

// The mangled name stands for a function of two unsigned longs and three void() function pointers,
// which are the five arguments that boot_guest_main passes.
const char kStart[] = "_ZN2vz4init5StartEmmPFvvES2_S2_";

// Set by boot_register_callbacks from what hostfn_register returns and handed to the start
// function by boot_guest_main, so registration has to come first.
u64 a_ready, a_inits, a_finis;
// inits_asked turns away a second constructor request. inits_done is stored with release once
// every module has passed its checks, and rt_boot_event loads it with acquire.
std::atomic<u32> inits_asked, inits_done, checkpoint_seen;

// The guest call site that reached a host function: its return address less one instruction.
const char *caller(Cpu *c, char *buf, size_t n) { return ldr_describe(c->x[30] - 4, buf, n); }

const RtLoaded *loaded(const char *name) {
  for (int i = 0; i < ldr_count(); ++i) {
    const RtLoaded *m = ldr_module(i);
    if (strcmp(m->name, name) == 0) return m;
  }
  rt_fatal("boot: module %s is not loaded", name);
}

// Only logs: rt_boot has ldr_load link the modules before the guest main thread runs, so no
// linking is left to do here.
void cb_loader_ready(Cpu *) { rt_log("boot: rtld callback: modules linked"); }

// Every module's constructors, in the order of the game version's table, each checked.
void cb_module_inits(Cpu *c) {
  if (inits_asked.exchange(1)) rt_fatal("boot: module constructors requested twice");
  const RtVersion *v = rt_version();
  int rows = 0;
  for (const RtInitCount &row : v->inits) {
    if (!row.name) break;
    ++rows;
    const RtLoaded *m = loaded(row.name);
    if (!m->init) rt_fatal("boot: %s has no DT_INIT", m->name);
    // Without its flag a module's constructors cannot be checked, and the game's always have one.
    if (!m->ctor_flag) rt_fatal("boot: %s has no constructor flag that the loader recognises", m->name);
    // The size is in bytes and an entry is an 8-byte pointer, so 24 bytes are 3 entries.
    u64 entries = m->init_array_size / 8;
    rt_log("boot: ENTER %s DT_INIT (%llu init_array entries)", m->name, (unsigned long long)entries);
    rt_call(c, m->init, 0);
    u32 flag = __atomic_load_n(reinterpret_cast<const u32 *>(m->ctor_flag), __ATOMIC_ACQUIRE);
    rt_logf("boot: DT_INIT %s state=%u (%llu)\n", m->name, flag, (unsigned long long)entries);
    if (flag != 2) rt_fatal("boot: %s DT_INIT left its constructor flag at %u, not 2", m->name, flag);
    if (entries != row.entries) {
      rt_fatal("boot: %s has %llu init_array entries, this game version has %llu", m->name,
               (unsigned long long)entries, (unsigned long long)row.entries);
    }
  }
  // The loop checks only modules that have a row. Comparing the counts catches a loaded module
  // without one: five modules against four matching rows would pass the loop but stop here.
  if (rows != ldr_count()) rt_fatal("boot: %d modules loaded, game version %s has %d", ldr_count(), v->display, rows);
  inits_done.store(1, std::memory_order_release);
}

void cb_module_finis(Cpu *c) {
  char from[160];
  rt_fatal("boot: the game asked for module finalizers (from %s): the guest exited", caller(c, from, sizeof from));
}

void stats_line(void) {
  RtStats s;
  rt_stats(&s);
  rt_logf("boot: passed (%llu SVCs, %llu threads, %llu host calls)\n", (unsigned long long)s.svcs,
          (unsigned long long)s.threads, (unsigned long long)s.host_calls);
}

}  // namespace

void boot_register_callbacks(void) {
  a_ready = hostfn_register("<rtld loader_ready>", cb_loader_ready);
  a_inits = hostfn_register("<rtld module_inits>", cb_module_inits);
  a_finis = hostfn_register("<rtld module_finis>", cb_module_finis);
}

// Makes the call on the Cpu that kern_main_thread supplies, not on the parameter c. The start
// function is not expected to return, so coming back from it is fatal.
void boot_guest_main(Cpu *c) {
  Cpu *cpu;
  u32 h = kern_main_thread(&cpu);
  u64 start = ldr_symbol(kStart);
  if (!start) rt_fatal("boot: %s is not exported", kStart);
  char at[160];
  rt_log("boot: ENTER vz::init::Start at %s, main thread %#x", ldr_describe(start, at, sizeof at), h);
  rt_call(cpu, start, 5, h, 0, a_ready, a_inits, a_finis);
  rt_fatal("boot: vz::init::Start returned");
}

void rt_boot_event(const char *what, Cpu *cpu, const char *detail) {
  const RtLoaded *main_mod = loaded("main");
  char from[160];
  caller(cpu, from, sizeof from);
  if (strcmp(what, "checkpoint") == 0) {
    if (!inits_done.load(std::memory_order_acquire)) rt_fatal("boot: checkpoint %s before DT_INIT", detail);
    checkpoint_seen.store(1, std::memory_order_release);
    rt_logf("boot: checkpoint %s from %s\n", detail, from);
    return;
  }
  if (strcmp(what, "qgx") != 0) rt_fatal("boot: unknown boot event %s (%s) from %s", what, detail, from);
  u64 want = rt_version()->qgx_ret;
  // qgx_ret is the offset in main of the return address, not of the call itself. The text in from
  // names the call, one instruction earlier: with qgx_ret at 0x1000, x30 must be the base plus
  // 0x1000, while from describes the base plus 0xFFC.
  if (cpu->x[30] != main_mod->base + want) {
    rt_fatal("boot: first QGX call %s(\"%s\") from %s, expected main+%#llx", "qgxBootstrapLoader", detail, from,
             (unsigned long long)want);
  }
  if (!inits_done.load(std::memory_order_acquire)) rt_fatal("boot: first QGX call before DT_INIT");
  rt_logf("boot: first QGX call qgxBootstrapLoader(\"%s\") from main+%#llx\n", detail, (unsigned long long)want);
  // With a nonzero seconds value the game runs on past this event; with 0 the process ends below
  // with status 0.
  if (rt_config()->seconds != 0) return;
  if (rt_trace & RT_TRACE_HOSTCALL) hostfn_report();
  stats_line();
  fflush(stdout);
  fflush(stderr);
  plat_exit(0);
}
