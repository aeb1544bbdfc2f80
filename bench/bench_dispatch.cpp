// Branch dispatch: an indirect branch of translated code through rt_dispatch, by the flat table
// and by the host hash (raw and through the host-function entry), against a plain indirect call
// of the same function. The rows with many targets cycle through 1024 functions, so the host's
// branch predictor sees the spread of a real game rather than one hot target.
#include <benchmark/benchmark.h>

#include <array>
#include <utility>

#include "bench/bench_guest.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"

namespace {

constexpr u64 kBase = bench_module_base(0);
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

constexpr std::array<u64, kTargets> make_addrs() {
  std::array<u64, kTargets> a{};
  for (int i = 0; i < kTargets; ++i) a[(size_t)i] = kBase + 0x40 * (u64)i;
  return a;
}

const std::array<GuestFn, kTargets> fns = make_targets(std::make_index_sequence<kTargets>());
constexpr std::array<u64, kTargets> addrs = make_addrs();

// Registered before main, as everything the seal takes in must be.
const u64 host_fn_addr = hostfn_register("bench target", fns[0]);
const int hook_registered = (rt_register_host(kHookAddr, fns[0]), 0);
const RtModule kModule{"bench", kBase, 0x40 * (u64)kTargets, addrs.data(), fns.data(), kTargets};
const int module_added = bench_add_module(&kModule);

void setup() { bench_seal(); }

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
