// The graphics procedure table: a look-up by name (a binary search over the 717 rows, which the
// game does once per function) and the call accounting that every API call pays.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gfx/qgx/procs/qgx_proc_names.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void BM_qgx_proc_address_all_names(benchmark::State &state) {
  qgx_procs_register();
  for (auto _ : state) {
    for (const QgxProcName &p : qgx_proc_names) benchmark::DoNotOptimize(qgx_proc_address(p.name));
  }
  state.SetItemsProcessed(state.iterations() * QGX_NPROCS);
}

void BM_qgx_called(benchmark::State &state) {
  static uint8_t seen;
  for (auto _ : state) qgx_called(&seen, "qgxCommandBufferDrawElements");
}

}  // namespace

BENCHMARK(BM_qgx_proc_address_all_names);
BENCHMARK(BM_qgx_called)->Threads(1)->Threads(4);
