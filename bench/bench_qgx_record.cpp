// Recording and submitting as the game reaches the graphics API: a DrawArrays call through the
// branch dispatcher (window address to entry point, call accounting, one 32-byte record), and the
// submit of one small recording to the null back end (preparation, replay, fence).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>

#include "bench/bench_guest.h"
#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"

namespace {

void nothing(Cpu *) {}

// The dispatcher needs a sealed window, with this benchmark's module among the others; the
// procedure table is registered before main.
const u64 kAddrs[] = {bench_module_base(2)};
const GuestFn kFns[] = {nothing};
const RtModule kModule{"bench record", kAddrs[0], 0x40, kAddrs, kFns, 1};
const int module_added = bench_add_module(&kModule);

void setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_seal();
    // The front end reads the game's arrays only from guest memory once guest memory exists,
    // and another row of the run may have made it: so it exists here too.
    mem_init();
    rt_config()->gpu = "null";
  });
}

// A game object of n bytes.
template <int N>
struct Obj {
  alignas(16) u8 b[N] = {};
  u64 a() { return (u64)(uintptr_t)b; }
};

// Calls the entry of name through the dispatcher with x0.. = args; x0 afterwards.
u64 call(Cpu &c, const char *name, std::initializer_list<u64> args) {
  int i = 0;
  for (u64 a : args) c.x[i++] = a;
  c.pc = qgx_proc_address(name);
  rt_dispatch(&c);
  return c.x[0];
}

// True when one of the names has no implementation yet; the benchmark is then skipped with it.
bool missing(benchmark::State &state, std::initializer_list<const char *> names) {
  for (const char *n : names) {
    if (qgx_proc_entry(n) == qgx_default_entry) {
      state.SkipWithError((std::string(n) + " has no implementation yet").c_str());
      return true;
    }
  }
  return false;
}

void BM_qgx_draw_arrays_dispatch(benchmark::State &state) {
  setup();
  if (missing(state, {"qgxCommandBufferDrawArrays"})) return;
  Obj<160> cmd;
  cmd_t *o = (cmd_t *)cmd.b;
  o->magic = QGX_CMD_MAGIC;
  const u64 draw = qgx_proc_address("qgxCommandBufferDrawArrays");
  Cpu c{};
  for (auto _ : state) {
    c.x[0] = cmd.a();
    c.x[1] = 4;
    c.x[2] = 0;
    c.x[3] = 3;
    c.pc = draw;
    rt_dispatch(&c);
    // Start the stream over now and then, so that the host buffer stays small and warm.
    if (o->cur - o->seg >= 0x8000) o->cur = o->seg;
  }
  state.SetItemsProcessed(state.iterations());
  free(o->seg);
}

void BM_qgx_submit_null(benchmark::State &state) {
  setup();
  if (missing(state, {"qgxCommandBufferInitialize", "qgxCommandBufferAddControlMemory",
                      "qgxCommandBufferBeginRecording", "qgxCommandBufferEndRecording", "qgxQueueBuilderSetDefaults",
                      "qgxQueueInitialize", "qgxQueueSubmitCommands", "qgxCommandBufferBarrier",
                      "qgxCommandBufferDrawArrays"}))
    return;
  static Obj<12288> dev;
  static Obj<64> queueb;
  static Obj<8192> queue;
  static Obj<160> cmd;
  static Obj<4096> control;
  static u64 *handle;  // in guest memory: the submit reads the game's handle array from there
  Cpu c{};
  if (!handle) {
    handle = (u64 *)mem_kernel_alloc(sizeof(u64), 8);
    call(c, "qgxQueueBuilderSetDevice", {queueb.a(), dev.a()});
    call(c, "qgxQueueBuilderSetDefaults", {queueb.a()});
    call(c, "qgxQueueInitialize", {queue.a(), queueb.a()});
    call(c, "qgxCommandBufferInitialize", {cmd.a(), dev.a()});
    call(c, "qgxCommandBufferAddControlMemory", {cmd.a(), control.a(), sizeof control.b});
    call(c, "qgxCommandBufferBeginRecording", {cmd.a()});
    call(c, "qgxCommandBufferBarrier", {cmd.a(), 1});
    call(c, "qgxCommandBufferDrawArrays", {cmd.a(), 4, 0, 3});
    *handle = call(c, "qgxCommandBufferEndRecording", {cmd.a()});
  }
  const u64 submit = qgx_proc_address("qgxQueueSubmitCommands");
  for (auto _ : state) {
    c.x[0] = queue.a();
    c.x[1] = 1;
    c.x[2] = (u64)(uintptr_t)handle;
    c.pc = submit;
    rt_dispatch(&c);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_qgx_draw_arrays_dispatch);
BENCHMARK(BM_qgx_submit_null);
