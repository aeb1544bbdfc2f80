// --probe-qgx: the graphics front end on the null back end, without the game and without a GPU.
// This file holds the flow: the child runs of fatal stubs, the groups on the guest main thread
// (qgx_probe_objects, qgx_probe_record, qgx_probe_submit), the procedure table and the summary.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_proc_names.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "platform/platform.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {

int failures, checks, n_objects, n_ops, n_effects;
Cpu cpu;
Objects O;

bool check(bool ok, const char *fmt, ...) {
  ++checks;
  if (ok) return true;
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&failures, fmt, ap);
  va_end(ap);
  return false;
}

u64 call(const char *name, std::initializer_list<u64> args, std::initializer_list<float> floats) {
  GuestFn fn = qgx_proc_entry(name);
  if (!fn) rt_fatal("probe-qgx: no proc %s", name);
  u64 lr = cpu.x[30];
  memset(cpu.x, 0, sizeof cpu.x);
  memset(cpu.v, 0, sizeof cpu.v);
  cpu.x[30] = lr;
  int i = 0;
  for (u64 a : args) cpu.x[i++] = a;
  i = 0;
  for (float f : floats) memcpy(&cpu.v[i++], &f, sizeof f);
  // The entry sees the address it was reached at, as through the dispatcher.
  cpu.pc = qgx_proc_address(name);
  fn(&cpu);
  return cpu.x[0];
}

bool implemented(const char *name) {
  GuestFn fn = qgx_proc_entry(name);
  return fn && fn != qgx_default_entry;
}

bool make_pool(Obj<256> &pool, u64 storage, u64 size, u32 flags) {
  call("qgxMemoryPoolBuilderSetDefaults", {O.poolb.a()});
  call("qgxMemoryPoolBuilderSetDevice", {O.poolb.a(), O.dev.a()});
  call("qgxMemoryPoolBuilderSetStorage", {O.poolb.a(), storage, size});
  call("qgxMemoryPoolBuilderSetFlags", {O.poolb.a(), flags});
  return call_b("qgxMemoryPoolInitialize", {pool.a(), O.poolb.a()});
}

u64 G(const void *p, u64 n) {
  void *g = mem_kernel_alloc(n ? n : 1, 16);
  if (!g) rt_fatal("probe-qgx: allocation");
  memcpy(g, p, n);
  return A(g);
}

namespace {

// The procedure table of the probe: the first-generation names, in byte order, then the three
// platform-sync names.
constexpr int kProcs = QGX_NPROCS_FIRST;
// The two names whose default bodies are run in child processes.
const char *const fatal_procs[] = {"qgxSyncGetNvRmSyncNVX", "qgxTextureGetNvRmSurfaceNVX"};
constexpr int kFatal = 2;

char out[16384];

// Runs the groups in order. A group whose entry points have no implementation is a failure: the
// calls would end the run in their default bodies.
void run_groups(const Group *g, int n) {
  for (int i = 0; i < n; ++i) {
    const char *missing = nullptr;
    for (const char *const *k = g[i].needs; *k && !missing; ++k)
      if (!implemented(*k)) missing = *k;
    if (!check(!missing, "group %s: %s has no implementation", g[i].name, missing ? missing : "")) continue;
    g[i].run();
  }
}

void probe_main(Cpu *) {
  O.pmem = (u8 *)mem_kernel_alloc(0x40000, 4096);
  O.gmem = (u8 *)mem_kernel_alloc(0x20000, 4096);
  O.ctlmem1 = (u8 *)mem_kernel_alloc(4096, 16);
  O.ctlmem2 = (u8 *)mem_kernel_alloc(4096, 16);
  O.ctlmem3 = (u8 *)mem_kernel_alloc(4096, 16);
  O.pkg = (u8 *)mem_kernel_alloc(PKG_BYTES, 16);
  if (!O.pmem || !O.gmem || !O.ctlmem1 || !O.ctlmem2 || !O.ctlmem3 || !O.pkg) rt_fatal("probe-qgx: allocation");
  run_groups(object_groups, n_object_groups);
  run_groups(command_groups, n_command_groups);
  call("qgxQueueFinalize", {O.queue.a()});
  call("qgxDeviceFinalize", {O.dev.a()});
}

void probe_proc_table(void) {
  static u64 addr[kProcs];
  char want[160];
  for (int i = 0; i < kProcs; ++i) {
    const char *name = qgx_proc_names[i].name;
    addr[i] = qgx_proc_address(name);
    const char *got = addr[i] ? hostfn_name(addr[i]) : nullptr;
    snprintf(want, sizeof want, "qgx:%s", name);
    check(addr[i] && got && strcmp(got, want) == 0, "proc %s resolves to %s", name, got ? got : "nothing");
  }
  int shared = 0;
  for (int i = 0; i < kProcs; ++i)
    for (int j = i + 1; j < kProcs; ++j) shared += addr[i] && addr[i] == addr[j];
  check(shared == 0, "%d procs share a synthetic address", shared);
  check(!qgx_proc_address("qgxNoSuchProc") && !qgx_proc_address("") && !qgx_proc_address(nullptr),
        "an unknown name returns NULL");
  u64 want_addr = qgx_proc_address("qgxBufferGetSize");
  u64 got = call("qgxDeviceGetProcAddress", {O.dev.a(), A("qgxBufferGetSize")});
  u64 none = call("qgxDeviceGetProcAddress", {O.dev.a(), A("qgxNoSuchProc")});
  check(want_addr && got == want_addr && none == 0, "qgxDeviceGetProcAddress");
}

void probe_children(void) {
  for (const char *name : fatal_procs) {
    int code = plat_run_self("KZV_PROBE_QGX_CHILD", name, out, sizeof out, 0);
    if (code < 0) rt_fatal("probe-qgx: cannot start the %s child", name);
    char want[160];
    snprintf(want, sizeof want, "QGX %s is not implemented", name);
    const char *fatal = strstr(out, "FATAL: ");
    check(code == 70 && fatal && strstr(out, want), "child %s: exit %u, output: %s", name, (unsigned)code, out);
    int len = fatal ? (int)strcspn(fatal, "\r\n") : 0;
    if (fatal)
      printf("fatal stub %-30s child exit %u: %.*s\n", name, (unsigned)code, len, fatal);
    else
      printf("fatal stub %-30s child exit %u: %s\n", name, (unsigned)code, "(no FATAL line)");
  }
}

// The child of a fatal-stub case: calls the named row's entry and says so if it returns.
int run_child(const char *name) {
  int row = -1;
  for (int i = 0; i < kProcs && row < 0; ++i)
    if (strcmp(qgx_proc_names[i].name, name) == 0) row = i;
  if (row < 0) rt_fatal("probe-qgx: no proc %s", name);
  call(name);
  printf("child %s: the call returned\n", name);
  return 0;
}

}  // namespace
}  // namespace qprobe

using namespace qprobe;

int probe_qgx(void) {
  const char *child = getenv("KZV_PROBE_QGX_CHILD");
  if (child && *child) return run_child(child);
  rt_config()->gpu = "null";
  qgx_procs_register();
  kern_run_on_guest_main(probe_main);
  probe_proc_table();
  probe_children();
  if (failures) {
    printf("probe-qgx: FAILED (%d of %d checks)\n", failures, checks);
    return 1;
  }
  printf("probe-qgx: passed (%d checks: %d object cases, %d op kinds recorded and parsed, %d procs resolved, %d side "
         "effects on the %s back end, %d fatal stubs in child processes)\n",
         checks, n_objects, n_ops, kProcs, n_effects, gfx_backend()->name, kFatal);
  return 0;
}
