// Branch dispatch: an indirect branch of translated code through rt_dispatch, by the flat table
// and by the host hash (raw and through the host-function entry), against a plain indirect call
// of the same function. The rows with many targets cycle through 1024 functions, so the host's
// branch predictor sees the spread of a real game rather than one hot target.
#include <benchmark/benchmark.h>

#include <array>
#include <mutex>
#include <utility>

#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "cpu/hostfn_int.h"

namespace {

constexpr u64 kBase = 0x7000000000ull;
constexpr int kTargets = 1024;
constexpr u64 kHookAddr = 0x6000000000ull;  // a hook at a fixed game address, in the host hash

template <int K>
void target(Cpu *c) {
  c->x[0] += K + 1;
}

template <size_t... I>
constexpr std::array<GuestFn, sizeof...(I)> make_targets(std::index_sequence<I...>) {
  return {target<(int)I>...};
}

const std::array<GuestFn, kTargets> fns = make_targets(std::make_index_sequence<kTargets>());
u64 addrs[kTargets];
u64 host_fn_addr;

void setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kTargets; ++i) addrs[i] = kBase + 0x40 * (u64)i;
    host_fn_addr = hostfn_register("bench target", fns[0]);
    rt_register_host(kHookAddr, fns[0]);
    RtModule m{"bench", kBase, 0x40 * (u64)kTargets, addrs, fns.data(), kTargets};
    hostfn_seal_modules(&m, 1);
  });
}

const u64 flat_addr = kBase, hook_addr = kHookAddr;

// pc is read after the set-up, which is what gives the host function its address.
void run_dispatch(benchmark::State &state, const u64 *where) {
  setup();
  const u64 pc = *where;
  Cpu c{};
  for (auto _ : state) {
    c.pc = pc;
    rt_dispatch(&c);
    benchmark::DoNotOptimize(c.x[0]);
  }
}

void BM_dispatch_flat_table(benchmark::State &state) { run_dispatch(state, &flat_addr); }
void BM_dispatch_host_hash(benchmark::State &state) { run_dispatch(state, &hook_addr); }
void BM_dispatch_host_function(benchmark::State &state) { run_dispatch(state, &host_fn_addr); }

void BM_direct_indirect_call(benchmark::State &state) {
  Cpu c{};
  GuestFn fn = fns[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    fn(&c);
    benchmark::DoNotOptimize(c.x[0]);
  }
}

void BM_dispatch_flat_table_1024_targets(benchmark::State &state) {
  setup();
  Cpu c{};
  unsigned i = 0;
  for (auto _ : state) {
    c.pc = addrs[i++ % kTargets];
    rt_dispatch(&c);
    benchmark::DoNotOptimize(c.x[0]);
  }
}

void BM_direct_indirect_call_1024_targets(benchmark::State &state) {
  Cpu c{};
  unsigned i = 0;
  for (auto _ : state) {
    GuestFn fn = fns[i++ % kTargets];
    benchmark::DoNotOptimize(fn);
    fn(&c);
    benchmark::DoNotOptimize(c.x[0]);
  }
}

}  // namespace

BENCHMARK(BM_direct_indirect_call);
BENCHMARK(BM_dispatch_flat_table);
BENCHMARK(BM_dispatch_host_hash);
BENCHMARK(BM_dispatch_host_function);
BENCHMARK(BM_direct_indirect_call_1024_targets);
BENCHMARK(BM_dispatch_flat_table_1024_targets);
